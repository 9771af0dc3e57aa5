// Which request goes out next: writes, then one-shot reads, then the cyclic
// list, at most five writes and five one-shot reads in a row.
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

class Scheduler : public HostTest {
 protected:
  // Writes carry kind 1, one-shot reads hostWord1 >= 0, cyclic reads -1.
  void AddWrites(int n) {
    for (int i = 0; i < n; ++i) {
      VarInfo w = Request().Start(i).Tag(kOwnTag).Kind(ZUMIK_KIND_WRITE).Make();
      w.payload = Hex("00 00 C8 42");
      lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
    }
  }
  void AddOnce(int n) {
    for (int i = 0; i < n; ++i) {
      VarInfo r = Request().Start(i).Tag(kOwnTag).Ids(0, i).Make();
      lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND);
    }
  }
  void AddCyclic(int n) {
    for (int i = 0; i < n; ++i) {
      VarInfo r = Request().Start(10 + i).Tag(kOwnTag).Ids(0, -1).Make();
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

// A request no frame can carry leaves its queue at once, reported as a
// failed request of its kind, and the requests behind it go out in the
// same call. Behind each head wait a good write (hostWord0 0) and a good
// one-shot read, which reports at its end; the ASCII write builder tells of
// every write it is handed.
TEST_F(Scheduler, RequestsThatCanNeverBeSentLeaveTheirQueue) {
  const std::string payload234(234, '\x01');
  const CallbackEvent goodWrite = NoticeEvent(0);
  const struct {
    const char* name;
    int binary;
    Request head;
    bool longPayload;
    std::vector<CallbackEvent> reports;
  } rows[] = {
      {"ascii write of area 1",
       0,
       Request().Tag(kOwnTag).Area(1).Ids(3).Write("00 00 C8 42"),
       false,
       {NoticeEvent(3), goodWrite}},
      {"ascii write of 2 bytes",
       0,
       Request().Tag(kOwnTag).Ids(3).Write("00 00"),
       false,
       {NoticeEvent(3), goodWrite}},
      {"ascii write of 1000.0",
       0,
       Request().Tag(kOwnTag).Ids(3).Write("00 00 7A 44"),
       false,
       {NoticeEvent(3), goodWrite}},
      {"own ascii read of area 1",
       0,
       Request().Tag(kOwnTag).Area(1).Ids(4, 5),
       false,
       {goodWrite, OnceReadEvent(99, 4, 5, ZUMIK_ONCE_READ_FAILED),
        NoticeEvent(4)}},
      {"foreign ascii read of area 1",
       0,
       Request().Tag(1).Area(1).Ids(4, 5),
       false,
       {goodWrite, NoticeEvent(4)}},
      {"binary write to station 257",
       1,
       Request().Tag(kOwnTag).Station(257).Ids(6).Write("00 00 C8 42"),
       false,
       {NoticeEvent(6)}},
      {"binary write of 234 bytes",
       1,
       Request().Tag(kOwnTag).Ids(6).Write("00"),
       true,
       {NoticeEvent(6)}},
      {"own binary read of station -1",
       1,
       Request().Tag(kOwnTag).Station(-1).Ids(7, 8),
       false,
       {OnceReadEvent(99, 7, 8, ZUMIK_ONCE_READ_FAILED), NoticeEvent(7)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reload();
    info.binaryProtocol = 0;
    VarInfo head = row.head.Make();
    if (row.longPayload) head.payload = QByteArray(payload234.c_str(), 234);
    // Binary mode refuses such requests at the door; these came in while
    // the record said ASCII, and the host switched after.
    if (head.kind == ZUMIK_KIND_WRITE)
      ASSERT_EQ(lib.AddListWriteVar(&head, ZUMIK_LIST_APPEND), 1);
    else
      ASSERT_EQ(lib.AddListOnceReadVar(&head, ZUMIK_LIST_APPEND), 1);
    info.binaryProtocol = row.binary;
    AddWrites(1);
    AddOnce(1);
    EXPECT_EQ(Sequence(3), "WO-");
    std::vector<CallbackEvent> reports = row.reports;
    reports.push_back(OnceReadEvent(99, 0, 0, ZUMIK_ONCE_READ_OK));
    EXPECT_EQ(CallbackLog::Events(), reports);
  }
}

TEST_F(Scheduler, CyclicEntryThatCannotBeSentIsPassedOver) {
  info.multiStation = 1;
  VarInfo otherArea = Request().Tag(kOwnTag).Area(1).Ids(0, -1).Make();
  lib.AddListReadVar(&otherArea);
  AddCyclic(2);
  EXPECT_EQ(Sequence(4), "CCCC");
  // Only entries that cannot be sent: nothing, every time, and no end.
  Reload();
  lib.AddListReadVar(&otherArea);
  lib.AddListReadVar(&otherArea);
  EXPECT_EQ(Sequence(3), "---");
  AddWrites(1);
  EXPECT_EQ(Sequence(2), "W-");
}

}  // namespace
