// Which request goes out next: writes, then one-shot reads, then the cyclic
// list, at most five writes and five one-shot reads in a row.
#include <string>

#include "host_fixture.h"

namespace {

class Scheduler : public HostTest {
 protected:
  // Writes carry kind 1, one-shot reads hostWord1 >= 0, cyclic reads -1.
  void AddWrites(int n) {
    for (int i = 0; i < n; ++i) {
      VarInfo w = MakeVar(1, i, 2, kOwnTag, 0, 0, 0, ZUMIK_KIND_WRITE);
      w.payload = Hex("00 00 C8 42");
      lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
    }
  }
  void AddOnce(int n) {
    for (int i = 0; i < n; ++i) {
      VarInfo r = MakeVar(1, i, 2, kOwnTag, 0, 0, i);
      lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND);
    }
  }
  void AddCyclic(int n) {
    for (int i = 0; i < n; ++i) {
      VarInfo r = MakeVar(1, 10 + i, 2, kOwnTag, 0, 0, -1);
      lib.AddListReadVar(&r);
    }
  }
  // W, O or C for each exchange served (answered by the model), '-' for a
  // call that handed out nothing.
  std::string Sequence(int calls) {
    std::string out;
    for (int i = 0; i < calls; ++i) {
      const ComFrame* f = Next();
      if (f == nullptr) {
        out += '-';
        continue;
      }
      out += f->request.kind == ZUMIK_KIND_WRITE ? 'W'
             : f->request.hostWord1 >= 0         ? 'O'
                                                 : 'C';
      QByteArray answer = model.Answer(f->frame);
      EXPECT_EQ(lib.DataCom(&answer, answer.size())->resultCode,
                ZUMIK_RESULT_DONE);
    }
    return out;
  }
  InstrumentModel model;
};

TEST_F(Scheduler, NothingWaitingGivesNullAndCycleDone) {
  info.cycleDone = 0;
  EXPECT_EQ(Next(), nullptr);
  EXPECT_EQ(info.cycleDone, 1);
}

TEST_F(Scheduler, FrameInFlightIsHandedOutAgainUnchanged) {
  AddCyclic(1);
  const ComFrame* first = Next();
  ASSERT_NE(first, nullptr);
  const QByteArray bytes = first->frame;
  AddWrites(2);  // requests that arrive meanwhile wait
  AddOnce(2);
  info.framesDone = 4;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Next(), first);
    EXPECT_EQ(first->frame, bytes);
  }
  EXPECT_EQ(info.framesDone, 4);  // no builder ran
}

TEST_F(Scheduler, SevenWritesAndThreeCyclicReads) {
  AddWrites(7);
  AddCyclic(3);
  EXPECT_EQ(Sequence(12), "WWWWWCWWCCCC");
}

TEST_F(Scheduler, SixWritesAndSixOneShotReadsWithoutCyclicList) {
  AddWrites(6);
  AddOnce(6);
  info.cycleDone = 0;
  EXPECT_EQ(Sequence(10), "WWWWWOOOOO");
  EXPECT_EQ(Next(), nullptr);  // requests wait, yet the cycle reads done
  EXPECT_EQ(info.cycleDone, 1);
  EXPECT_EQ(Sequence(3), "WO-");
}

TEST_F(Scheduler, OneShotBurstGivesWayToTheCyclicList) {
  AddOnce(7);
  AddCyclic(1);
  EXPECT_EQ(Sequence(9), "OOOOOCOOC");
}

TEST_F(Scheduler, AsciiWriteOfAnotherAreaStaysAtTheHead) {
  VarInfo w = MakeVar(1, 2, 2, kOwnTag, 1, 0, 0, ZUMIK_KIND_WRITE);
  w.payload = Hex("00 00 C8 42");
  lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
  AddCyclic(1);
  // Five tries at the write make no frame; then the cyclic read goes, and
  // the write is tried again after it.
  EXPECT_EQ(Sequence(8), "-----C--");
  EXPECT_EQ(CallbackLog::Events().size(), 7u);  // one notice per try
}

}  // namespace
