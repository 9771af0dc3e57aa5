/*
 * Loads the library for each test, registers the record, callbacks and local block with it, and
 * logs what the callbacks report. Answer and Serve play the host's side of an exchange:
 * ComCommunication hands out a frame, then DataCom takes the answer to it. The log is shared by
 * the whole process, so SetUp and Reload empty it before they register the callbacks.
 */
#include "host_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

// Guards events. Both are static because the callbacks are static functions without an object.
std::mutex CallbackLog::mutex;
std::vector<CallbackEvent> CallbackLog::events;

// Lets GoogleTest print events readably when a comparison fails.
std::ostream& operator<<(std::ostream& os, const CallbackEvent& e) {
  if (e.type == CallbackEvent::kOnceRead)
    return os << "onceRead(" << e.a << ", " << e.hostWord0 << ", " << e.b
              << ", " << e.status << ")";
  return os << "notice(list of " << e.a << ", " << e.hostWord0 << ", " << e.b
            << ")";
}

CallbackEvent OnceReadEvent(int context, int hostWord0, int hostWord1,
                            int status) {
  return {CallbackEvent::kOnceRead, context, hostWord0, hostWord1, status};
}

// Expects an empty list and a third argument of 1. Notice logs a null list as size -1, so that
// never compares equal to this.
CallbackEvent NoticeEvent(int hostWord0) {
  return {CallbackEvent::kNotice, 0, hostWord0, 1, 0};
}

void CallbackLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  events.clear();
}

// Returns a copy made under the lock, so a test can walk it while callbacks still arrive.
std::vector<CallbackEvent> CallbackLog::Events() {
  std::lock_guard<std::mutex> lock(mutex);
  return events;
}

std::vector<CallbackEvent> CallbackLog::OnceReads() {
  std::vector<CallbackEvent> out;
  // Events() does the locking; holding the mutex here as well would deadlock, as std::mutex is not
  // recursive.
  for (const CallbackEvent& e : Events())
    if (e.type == CallbackEvent::kOnceRead) out.push_back(e);
  return out;
}

void CallbackLog::OnceRead(int context, int hostWord0, int hostWord1,
                           int status) {
  std::lock_guard<std::mutex> lock(mutex);
  events.push_back(OnceReadEvent(context, hostWord0, hostWord1, status));
}

// Keeps only the list's size, not the pointer.
void CallbackLog::Notice(QList<VarInfo>* list, int hostWord0, int one) {
  std::lock_guard<std::mutex> lock(mutex);
  events.push_back(
      {CallbackEvent::kNotice, list ? list->size() : -1, hostWord0, one, 0});
}

void HostTest::SetUp() {
  const std::string error = lib.Load();
  ASSERT_EQ(error, "");
  CallbackLog::Clear();
  info.maxRegisters = 10;
  info.stationNo = 1;
  info.retryLimit = 0;
  info.multiStation = 0;
  info.binaryProtocol = 0;
  info.ownTag = kOwnTag;
  info.writeMode = ZUMIK_WRITE_MODE_DEVICE;
  info.callbackContext = 99;
  lib.SetComInfo(&info);
  lib.RegistCallBackFuncIntf(&CallbackLog::OnceRead, &CallbackLog::Notice);
  lib.FlashLocalRegister(0, &local, 0);
}

// info is not reset, so fields a test has changed carry over. A failed ASSERT leaves only this
// function; the calling test runs on.
void HostTest::Reload() {
  ASSERT_TRUE(lib.Unload());
  ASSERT_EQ(lib.Load(), "");
  CallbackLog::Clear();
  lib.SetComInfo(&info);
  lib.RegistCallBackFuncIntf(&CallbackLog::OnceRead, &CallbackLog::Notice);
  lib.FlashLocalRegister(0, &local, 0);
}

void HostTest::TearDown() {
  EXPECT_TRUE(lib.Unload()) << "the library stayed loaded";
}

int HostTest::Answer(const QByteArray& answer) {
  return Answer(answer, answer.size());
}

// `received` is passed apart from the bytes, so a test can report a length that differs from the
// answer's size.
int HostTest::Answer(const QByteArray& answer, int received) {
  if (lib.ComCommunication() == nullptr) return -1;
  // DataCom takes a non-const pointer; the copy leaves the caller's bytes alone.
  QByteArray copy = answer;
  return lib.DataCom(&copy, received)->resultCode;
}

std::vector<VarInfo> HostTest::Serve(int max, InstrumentModel* model) {
  std::vector<VarInfo> served;
  for (int i = 0; i < max; ++i) {
    const ComFrame* f = lib.ComCommunication();
    if (f == nullptr) break;
    // Copied before DataCom runs, so the returned list does not depend on what happens to the
    // frame afterwards.
    served.push_back(f->request);
    QByteArray answer = model ? model->Answer(f->frame) : QByteArray();
    lib.DataCom(&answer, answer.size());
  }
  return served;
}

// The address travels as decimal text, 30 as "30".
QByteArray HostTest::Read(int station, int address, int count, int area) {
  QString name;
  QString text = QString::number(address);
  QByteArray data;
  lib.GetRegisterData(&name, area, &text, station, &data, count);
  return data;
}
