// No answer stores a value under a request it does not answer: a late
// answer to an earlier poll, an acknowledgement, an unreadable value text,
// or an answer whose request the host has taken off the list meanwhile.
#include <cstring>
#include <thread>

#include "host_fixture.h"

namespace {

class StaleAnswer : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    info.multiStation = 1;
    info.maxRegisters = 2;
  }
  // A write queued behind the frame in flight, for the station given.
  void QueueWrite(int station, int start) {
    VarInfo w = Request()
                    .Station(station)
                    .Start(start)
                    .Tag(kOwnTag)
                    .Ids(station)
                    .Kind(ZUMIK_KIND_WRITE)
                    .Make();
    w.payload = SingleBytes(1.5f);
    lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
  }
};

// OP (index 1) was polled before and its answer came after the host had
// given up on it; now SP (index 2) is in flight.
TEST_F(StaleAnswer, LateAnswerForAnotherParameterIsABadAnswer) {
  info.retryLimit = 1;
  VarInfo sp = Request().Station(4).Start(2).Tag(kOwnTag).Make();
  lib.AddListReadVar(&sp);
  EXPECT_EQ(Answer(PollAnswerBytes(1, " 77.0")), ZUMIK_RESULT_RETRY);
  EXPECT_EQ(ToHex(Read(4, 2, 2)), "00 00 00 00");
  EXPECT_EQ(ToHex(Read(4, 1, 2)), "00 00 00 00");
  // The repeat brings SP's own answer.
  EXPECT_EQ(Answer(PollAnswerBytes(2, " 12.5")), ZUMIK_RESULT_DONE);
  EXPECT_EQ(ToHex(Read(4, 2, 2)), ToHex(SingleBytes(12.5f)));
  // Without repeats left, the stale answer fails the exchange.
  info.retryCount = 0;
  info.retryLimit = 0;
  EXPECT_EQ(Answer(PollAnswerBytes(1, " 77.0")), Failed(ZUMIK_FAIL_CHECK));
  EXPECT_EQ(ToHex(Read(4, 2, 2)), ToHex(SingleBytes(12.5f)));
}

// A foreign write that asks for its answer to be decoded gets an ACK, which
// holds no value: the value its write-through stored stays, and so does the
// parser block.
TEST_F(StaleAnswer, AcknowledgementIsNotAValue) {
  for (int binary : {0, 1}) {
    SCOPED_TRACE(binary);
    Reload();
    info.binaryProtocol = binary;
    VarInfo w =
        Request().Station(3).Start(5).Tag(1).Kind(ZUMIK_KIND_WRITE).Make();
    w.aux1 = ZUMIK_AUX1_DECODE;
    w.payload = SingleBytes(42.5f);
    lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
    const ComFrame* f = Next();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ToHex(Read(3, 5, 2)), ToHex(SingleBytes(42.5f)));  // through
    std::memset(&local, 0x5A, sizeof local);
    const LocalRegister before = local;
    InstrumentModel model;
    QByteArray ack = model.Answer(f->frame);
    // The code stays what a foreign request with aux1 -1 gets.
    EXPECT_EQ(lib.DataCom(&ack, ack.size())->resultCode, ZUMIK_RESULT_DONE);
    EXPECT_EQ(ToHex(Read(3, 5, 2)), ToHex(SingleBytes(42.5f)));
    EXPECT_EQ(std::memcmp(&local, &before, sizeof local), 0);
  }
}

// The host rebuilds the cyclic list from another thread while a cyclic
// read of station 1 is in flight, and that read then fails for good: the
// result names station 1's request, the new list starts at its first
// entry, and only station 1's queued requests are dropped.
TEST_F(StaleAnswer, FailureSettlesTheRequestItsFrameCarries) {
  QList<VarDesc> before;
  before << MakeDesc(1, 7, 2) << MakeDesc(2, 8, 2);
  ASSERT_EQ(lib.ReCreatReadVarList(&before), 2);
  const ComFrame* f = Next();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->request.station, 1);
  QueueWrite(1, 30);
  QueueWrite(3, 31);

  QList<VarDesc> after;
  after << MakeDesc(3, 9, 2) << MakeDesc(4, 10, 2);
  std::thread host([&] { lib.ReCreatReadVarList(&after); });
  host.join();

  const VarInfo* result = lib.DataCom(nullptr, 0);
  EXPECT_EQ(result->resultCode, Failed(ZUMIK_FAIL_NO_ANSWER));
  EXPECT_EQ(result->station, 1);
  EXPECT_EQ(result->start, 7);
  EXPECT_EQ(CallbackLog::Events(), std::vector<CallbackEvent>{NoticeEvent(0)});
  // Station 3's write is the one left; then the new list from its start.
  const ComFrame* next = Next();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->request.kind, ZUMIK_KIND_WRITE);
  EXPECT_EQ(next->request.station, 3);
  InstrumentModel model;
  QByteArray ack = model.Answer(next->frame);
  ASSERT_EQ(lib.DataCom(&ack, ack.size())->resultCode, ZUMIK_RESULT_DONE);
  next = Next();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->request.station, 3);
  EXPECT_EQ(next->request.start, 9);
}

// The list emptied under the frame in flight: the failure still names and
// drops by the frame's station, not by whatever an earlier exchange left in
// the result record.
TEST_F(StaleAnswer, FailureWithItsListEmptiedUsesTheFramesStation) {
  VarInfo once = Request().Station(2).Start(3).Tag(kOwnTag).Ids(5, 6).Make();
  lib.AddListOnceReadVar(&once, ZUMIK_LIST_APPEND);
  InstrumentModel model;
  QByteArray answer = model.Answer(Next()->frame);
  ASSERT_EQ(lib.DataCom(&answer, answer.size())->station, 2);

  QList<VarDesc> list;
  list << MakeDesc(1, 7, 2);
  ASSERT_EQ(lib.ReCreatReadVarList(&list), 1);
  ASSERT_EQ(Next()->request.station, 1);
  QueueWrite(1, 30);
  QueueWrite(2, 31);
  QList<VarDesc> none;
  std::thread host([&] { lib.ReCreatReadVarList(&none); });
  host.join();

  const VarInfo* result = lib.DataCom(nullptr, 0);
  EXPECT_EQ(result->resultCode, Failed(ZUMIK_FAIL_NO_ANSWER));
  EXPECT_EQ(result->station, 1);
  const ComFrame* next = Next();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->request.station, 2);  // station 1's write went
  EXPECT_EQ(next->request.start, 31);
}

}  // namespace
