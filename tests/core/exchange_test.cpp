// The response cycle over whole exchanges: repeats, final failures, the
// callbacks in their order, what leaves which list, and complete loops
// against an instrument in both frame families and station modes.
#include <tuple>
#include <vector>

#include "host_fixture.h"

namespace {

class Exchange : public HostTest {
 protected:
  // Sends the next frame and answers it with the model and the fault; the
  // result record, or nullptr when nothing was handed out.
  VarInfo* Step(Fault fault = Fault::kNone) {
    const ComFrame* f = Next();
    if (f == nullptr) return nullptr;
    lastFrame = f;
    QByteArray answer = model.Answer(f->frame, fault);
    return lib.DataCom(&answer, answer.size());
  }
  int Code(Fault fault = Fault::kNone) {
    VarInfo* r = Step(fault);
    return r ? r->resultCode : -1;
  }
  void AddCyclic(int station, int start, int hostWord0 = 0) {
    VarInfo r = Request()
                    .Station(station)
                    .Start(start)
                    .Tag(kOwnTag)
                    .Ids(hostWord0, -1)
                    .Make();
    lib.AddListReadVar(&r);
  }
  void AddOnce(int station, int start, int hostWord0, int hostWord1,
               int tag = kOwnTag) {
    VarInfo r = Request()
                    .Station(station)
                    .Start(start)
                    .Tag(tag)
                    .Ids(hostWord0, hostWord1)
                    .Make();
    lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND);
  }
  void AddWrite(int station, int start, int hostWord0 = 0) {
    VarInfo w = Request()
                    .Station(station)
                    .Start(start)
                    .Tag(kOwnTag)
                    .Ids(hostWord0)
                    .Kind(ZUMIK_KIND_WRITE)
                    .Make();
    w.payload = Hex("00 00 C8 42");
    lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
  }
  InstrumentModel model;
  const ComFrame* lastFrame = nullptr;
};

TEST_F(Exchange, RetryLimitTwoSendsTheFrameThreeTimes) {
  info.retryLimit = 2;
  AddCyclic(1, 0, 3);
  const ComFrame* first = Next();
  EXPECT_EQ(Code(Fault::kNoAnswer), ZUMIK_RESULT_RETRY);
  EXPECT_EQ(lastFrame, first);
  EXPECT_EQ(Code(Fault::kNoAnswer), ZUMIK_RESULT_RETRY);
  EXPECT_EQ(lastFrame, first);
  EXPECT_EQ(Code(Fault::kNoAnswer), Failed(ZUMIK_FAIL_NO_ANSWER, 3));
  EXPECT_EQ(info.retryCount, 0);
  EXPECT_EQ(CallbackLog::Events(), std::vector<CallbackEvent>{NoticeEvent(3)});
}

TEST_F(Exchange, RetryLimitZeroFailsAtTheFirstBadAnswer) {
  AddCyclic(1, 0);
  EXPECT_EQ(Code(Fault::kCorrupt), Failed(ZUMIK_FAIL_CHECK));
  EXPECT_EQ(Code(Fault::kShort), Failed(ZUMIK_FAIL_LENGTH));
  EXPECT_EQ(Code(Fault::kLong), Failed(ZUMIK_FAIL_LENGTH));
  EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
}

TEST_F(Exchange, AcceptedAnswersDoNotResetTheRetryCount) {
  info.retryLimit = 1;
  AddCyclic(1, 0);
  AddCyclic(1, 2);
  EXPECT_EQ(Code(Fault::kCorrupt), ZUMIK_RESULT_RETRY);
  EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_EQ(info.retryCount, 1);
  EXPECT_EQ(Code(Fault::kNoAnswer),
            Failed(ZUMIK_FAIL_NO_ANSWER));  // the earlier repeat used it up
  EXPECT_EQ(info.retryCount, 0);
}

TEST_F(Exchange, FailedOwnOneShotReadCallsBackThenNotifies) {
  AddCyclic(1, 0);
  AddCyclic(1, 2);
  AddOnce(1, 4, 6, 7);
  AddOnce(1, 6, 8, 9);
  AddWrite(1, 2);
  ASSERT_EQ(Code(), ZUMIK_RESULT_DONE);  // the write goes first
  CallbackLog::Clear();
  EXPECT_EQ(Code(Fault::kNoAnswer), Failed(ZUMIK_FAIL_NO_ANSWER, 6));
  const std::vector<CallbackEvent> expected = {
      OnceReadEvent(99, 6, 7, ZUMIK_ONCE_READ_FAILED), NoticeEvent(6)};
  EXPECT_EQ(CallbackLog::Events(), expected);
  // Single-station mode: both queues are empty now, the cyclic list is not.
  const std::vector<VarInfo> next = Serve(2, &model);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(std::make_tuple(next[0].start, next[1].start),
            std::make_tuple(0, 2));
}

TEST_F(Exchange, OneCallbackForPiecesWithTheSameIdentifiers) {
  info.retryLimit = 5;
  VarInfo r = Request().Count(25).Tag(kOwnTag).Ids(4, 5).Make();
  ASSERT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_QUEUE), 3);
  EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_TRUE(CallbackLog::Events().empty());
  EXPECT_EQ(Code(Fault::kCorrupt),
            ZUMIK_RESULT_RETRY);  // a repeat on the last piece
  EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_EQ(CallbackLog::OnceReads(), std::vector<CallbackEvent>{OnceReadEvent(
                                          99, 4, 5, ZUMIK_ONCE_READ_OK)});
}

TEST_F(Exchange, SameIdentifiersQueuedTwiceReportOnce) {
  AddOnce(1, 0, 4, 5);
  AddOnce(1, 2, 4, 5);
  EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_TRUE(CallbackLog::Events().empty());
  EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_EQ(CallbackLog::Events(), std::vector<CallbackEvent>{OnceReadEvent(
                                       99, 4, 5, ZUMIK_ONCE_READ_OK)});
}

TEST_F(Exchange, ForeignOneShotReadsNeverCallBack) {
  AddOnce(1, 0, 4, 5, 1);
  AddOnce(1, 2, 4, 6, 1);
  EXPECT_EQ(Code(), ZUMIK_RESULT_FOREIGN_DONE);
  EXPECT_EQ(Code(Fault::kNoAnswer), Failed(ZUMIK_FAIL_FOREIGN_NO_ANSWER, 4));
  EXPECT_TRUE(CallbackLog::OnceReads().empty());
  EXPECT_EQ(CallbackLog::Events(), std::vector<CallbackEvent>{NoticeEvent(4)});
}

TEST_F(Exchange, CyclicEntriesRotateAfterSuccessAndFailure) {
  AddCyclic(1, 0);
  AddCyclic(1, 2);
  AddCyclic(1, 4);
  std::vector<int> starts;
  const Fault faults[] = {Fault::kNone, Fault::kNoAnswer, Fault::kCorrupt,
                          Fault::kNone};
  for (Fault fault : faults) {
    const VarInfo* result = Step(fault);
    ASSERT_NE(result, nullptr);
    starts.push_back(result->start);  // the request settled
  }
  EXPECT_EQ(starts, (std::vector<int>{0, 2, 4, 0}));
}

TEST_F(Exchange, MultiStationFailureDropsOnlyThatStation) {
  info.multiStation = 1;
  model.stations = {2, 3};  // station 5 is silent
  AddOnce(5, 0, 1, 1);
  AddOnce(2, 0, 1, 2);
  AddOnce(5, 2, 1, 3);
  AddOnce(3, 0, 1, 4);
  AddWrite(5, 4);
  AddWrite(2, 4);
  AddWrite(5, 6);
  // The first write (station 5) fails for good: the other station-5
  // requests go; those of stations 2 and 3 keep their order.
  EXPECT_EQ(Code(), Failed(ZUMIK_FAIL_NO_ANSWER));
  std::vector<std::tuple<int, int, int>> rest;
  for (const VarInfo& v : Serve(10, &model))
    rest.emplace_back(v.kind, v.station, v.hostWord1);
  const std::vector<std::tuple<int, int, int>> expected = {
      {1, 2, 0}, {0, 2, 2}, {0, 3, 4}};
  EXPECT_EQ(rest, expected);
}

TEST_F(Exchange, FullPassSetsCycleDone) {
  AddCyclic(1, 0);
  AddCyclic(1, 2);
  AddCyclic(1, 4);
  info.cycleDone = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
    EXPECT_EQ(info.cycleDone, 0) << "after exchange " << i + 1;
  }
  EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_EQ(info.cycleDone, 1);
  info.cycleDone = 0;  // the count started again from 0
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_EQ(info.cycleDone, 0);
  EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_EQ(info.cycleDone, 1);
}

TEST_F(Exchange, BadAnswerRestartsThePass) {
  info.retryLimit = 3;
  AddCyclic(1, 0);
  AddCyclic(1, 2);
  info.cycleDone = 1;
  EXPECT_EQ(Code(Fault::kCorrupt), ZUMIK_RESULT_RETRY);
  EXPECT_EQ(info.cycleDone, 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_EQ(info.cycleDone, 0);
  EXPECT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_EQ(info.cycleDone, 1);
}

TEST_F(Exchange, AcknowledgedWriteLeavesTheCacheAlone) {
  // With the link marked failed the builder skips the write-through, so
  // whatever the cache holds after the ACK came from nowhere else.
  AddCyclic(1, 40);
  ASSERT_EQ(Code(Fault::kNoAnswer), Failed(ZUMIK_FAIL_NO_ANSWER));
  AddWrite(1, 2, 5);
  const VarInfo* result = Step();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->resultCode, ZUMIK_RESULT_DONE);
  EXPECT_EQ(std::make_tuple(result->kind, result->hostWord0, result->start),
            std::make_tuple(1, 5, 2));
  EXPECT_TRUE(result->payload.isEmpty());
  EXPECT_EQ(ToHex(Read(1, 2, 2)), "00 00 00 00");
  EXPECT_EQ(model.Parameter(1, 2), 100.0);  // the instrument took it
}

TEST_F(Exchange, RequestOfSeveralFramesIsSettledAtItsLast) {
  AddCyclic(1, 0);
  AddCyclic(1, 2);
  ASSERT_NE(Next(), nullptr);
  info.framesInRequest = 2;  // a host that expects two frames
  const VarInfo* result = Step();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->resultCode, ZUMIK_RESULT_DONE);
  EXPECT_EQ(result->start, 0);  // nothing settled yet: still the old record
  EXPECT_EQ(result->count, 0);
  EXPECT_EQ(Next()->request.start, 0);  // the same request again
}

// A whole loop: values polled into the cache, a write sent and read back,
// faults recovered from, in each frame family and station mode.
struct LoopRow {
  const char* name;
  int binary, multi;
};

void PrintTo(const LoopRow& row, std::ostream* os) { *os << row.name; }

class Loop : public Exchange, public ::testing::WithParamInterface<LoopRow> {};

TEST_P(Loop, PollsWritesAndRecovers) {
  info.binaryProtocol = GetParam().binary;
  info.multiStation = GetParam().multi;
  info.retryLimit = 2;
  info.stationNo = 1;
  const std::vector<int> stations =
      GetParam().multi ? std::vector<int>{1, 2} : std::vector<int>{1};
  for (int s : stations) {
    for (int a = 0; a < 3; ++a) {
      model.SetParameter(s, a, 10 * s + a + 0.5);
      model.SetSlot(s, 0, a, SingleBytes(float(100 * s + a)).toStdString());
    }
  }
  QList<VarDesc> list;
  for (int s : stations) {
    for (int a = 0; a < 3; ++a) {
      VarDesc d{};
      d.station = static_cast<unsigned char>(s);
      d.addressText = QString::number(a);
      d.count = 2;
      list.append(d);
    }
  }
  info.maxRegisters = 2;  // one variable per request
  lib.ReCreatReadVarList(&list);

  // Bad answers count up across exchanges; the one that takes the count
  // above the limit fails its exchange for good.
  const Fault faults[] = {Fault::kNone,     Fault::kCorrupt, Fault::kNone,
                          Fault::kNoAnswer, Fault::kShort,   Fault::kNone};
  int bad = 0;
  for (int i = 0; i < 60; ++i) {
    const Fault fault = faults[i % 6];
    int expected = ZUMIK_RESULT_DONE;
    if (fault != Fault::kNone) {
      expected = ZUMIK_RESULT_RETRY;
      if (++bad > info.retryLimit) {
        bad = 0;
        expected = Failed(fault == Fault::kCorrupt    ? ZUMIK_FAIL_CHECK
                          : fault == Fault::kNoAnswer ? ZUMIK_FAIL_NO_ANSWER
                                                      : ZUMIK_FAIL_LENGTH);
      }
    }
    ASSERT_EQ(Code(fault), expected) << "exchange " << i;
  }
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(Code(), ZUMIK_RESULT_DONE);  // one clean pass

  for (int s : stations) {
    for (int a = 0; a < 3; ++a) {
      const QByteArray expected = GetParam().binary
                                      ? SingleBytes(float(100 * s + a))
                                      : SingleBytes(float(10 * s + a + 0.5));
      EXPECT_EQ(ToHex(Read(s, a, 2)), ToHex(expected)) << s << ":" << a;
    }
  }

  // A write to station 1, address 1 reaches the instrument and comes back.
  QString name, text("1");
  QByteArray value = SingleBytes(42.5f);
  ASSERT_GT(lib.SetRegisterData(&name, 0, &text, 1, &value, 2, 0, 0), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Code(), ZUMIK_RESULT_DONE);
  EXPECT_EQ(ToHex(Read(1, 1, 2)), ToHex(SingleBytes(42.5f)));
  if (GetParam().binary)
    EXPECT_EQ(model.Slot(1, 0, 1), SingleBytes(42.5f).toStdString());
  else
    EXPECT_EQ(model.Parameter(1, 1), 42.5);
}

INSTANTIATE_TEST_SUITE_P(Families, Loop,
                         ::testing::Values(LoopRow{"AsciiSingle", 0, 0},
                                           LoopRow{"AsciiMulti", 0, 1},
                                           LoopRow{"BinarySingle", 1, 0},
                                           LoopRow{"BinaryMulti", 1, 1}),
                         [](const ::testing::TestParamInfo<LoopRow>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
