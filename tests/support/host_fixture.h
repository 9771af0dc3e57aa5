// A fresh library per test, a ComInfo record, and callbacks that record
// what the driver tells the host.
#ifndef ZUMIK_TESTS_HOST_FIXTURE_H
#define ZUMIK_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "instrument_model.h"
#include "requests.h"
#include "zumik_host.h"

// One callback call, in the order they came.
struct CallbackEvent {
  enum Type { kOnceRead, kNotice } type;
  int a;  // onceRead: context; notice: list size
  int hostWord0;
  int b;       // onceRead: hostWord1; notice: third argument
  int status;  // onceRead only
  bool operator==(const CallbackEvent& o) const {
    return type == o.type && a == o.a && hostWord0 == o.hostWord0 && b == o.b &&
           status == o.status;
  }
};
std::ostream& operator<<(std::ostream& os, const CallbackEvent& e);

CallbackEvent OnceReadEvent(int context, int hostWord0, int hostWord1,
                            int status);
CallbackEvent NoticeEvent(int hostWord0);

// Shared by every test of a process; cleared by the fixture.
class CallbackLog {
 public:
  static void Clear();
  static std::vector<CallbackEvent> Events();
  static std::vector<CallbackEvent> OnceReads();
  static void OnceRead(int context, int hostWord0, int hostWord1, int status);
  static void Notice(QList<VarInfo>* list, int hostWord0, int one);

 private:
  static std::mutex mutex;
  static std::vector<CallbackEvent> events;
};

class HostTest : public ::testing::Test {
 public:
  static constexpr int kOwnTag = 7;

 protected:
  void SetUp() override;
  void TearDown() override;

  // Re-registers the record after a change of the fields the tests set.
  void Register() { lib.SetComInfo(&info); }
  // A fresh driver instance with the same record, callbacks and block.
  void Reload();

  // The frame now handed out, or nullptr.
  ComFrame* Next() { return lib.ComCommunication(); }
  // One exchange: the next frame and the given answer; the result code,
  // or -1 when there was no frame.
  int Answer(const QByteArray& answer);
  int Answer(const QByteArray& answer, int received);
  // Serves up to max exchanges, each answered by the model, or left without
  // an answer when there is none; stops at the first call without a frame.
  // The requests of the frames served, in order.
  std::vector<VarInfo> Serve(int max, InstrumentModel* model = nullptr);
  // The values GetRegisterData delivers.
  QByteArray Read(int station, int address, int count, int area = 0);

  ZumikLibrary lib;
  ComInfo info{};
  LocalRegister local{};
};

#endif  // ZUMIK_TESTS_HOST_FIXTURE_H
