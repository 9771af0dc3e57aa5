// The frame the scheduler hands out: the family binaryProtocol chooses for
// the list it serves, and the ComFrame around the encoded bytes.
#include "host_fixture.h"

namespace {

struct QueueRow {
  const char* name;
  int binary;  // binaryProtocol
  Request request;
  const char* frame;
  int expectedLength;
};

void PrintTo(const QueueRow& row, std::ostream* os) { *os << row.name; }

class FrameQueue : public HostTest,
                   public ::testing::WithParamInterface<QueueRow> {};

TEST_P(FrameQueue, HandsOutTheFrameWithItsNumbersAndRequest) {
  const QueueRow& row = GetParam();
  info.binaryProtocol = row.binary;
  VarInfo request = row.request.Make();
  if (request.kind == ZUMIK_KIND_WRITE)
    ASSERT_EQ(lib.AddListWriteVar(&request, ZUMIK_LIST_APPEND), 1);
  else
    ASSERT_EQ(lib.AddListOnceReadVar(&request, ZUMIK_LIST_APPEND), 1);
  info.framesDone = 5;
  info.framesInRequest = 5;

  const ComFrame* f = Next();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ToHex(f->frame), ToHex(Hex(row.frame)));
  EXPECT_EQ(f->frameLength, f->frame.size());
  EXPECT_EQ(f->expectedLength, row.expectedLength);
  EXPECT_EQ(f->reserved[0] | f->reserved[1] | f->reserved[2], 0);
  // The frame carries a whole copy of the request.
  EXPECT_EQ(f->request.hostWord0, request.hostWord0);
  EXPECT_EQ(f->request.start, request.start);
  EXPECT_EQ(f->request.count, request.count);
  EXPECT_EQ(f->request.payload, request.payload);
  EXPECT_EQ(info.framesDone, 0);
  EXPECT_EQ(info.framesInRequest, 1);
  EXPECT_EQ(Next(), f);  // the same frame until its answer
}

const QueueRow kRows[] = {
    {"BinaryRead", 1, Request().Station(3).Start(100).Count(4).Ids(1),
     "16 01 00 00 03 00 00 00 00 00 64 00 04 00 00 00 00 00 00 00 00 82", 13},
    {"BinaryWrite", 1,
     Request().Station(3).Start(100).Ids(1).Write("00 00 C8 42"),
     "1A 01 01 00 03 00 00 00 00 00 64 00 02 00 00 00 00 00 00 00 00 00 00 C8 "
     "42 8F",
     8},
    {"Poll", 0, Request().Station(12).Tag(HostTest::kOwnTag),
     "04 31 31 32 32 50 56 05", 10},
    {"AsciiWrite", 0, Request().Start(2).Write("00 00 C8 42"),
     "04 30 30 31 31 02 53 50 31 30 30 2E 30 03 2F", 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, FrameQueue, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<QueueRow>& p) {
                           return std::string(p.param.name);
                         });

class PollFrame : public HostTest {};

TEST_F(PollFrame, NonzeroAreaQueuesNothingAndLeavesComInfo) {
  VarInfo v = Request().Tag(kOwnTag).Area(1).Make();
  // Added while binary frames carry it; no poll frame does.
  info.binaryProtocol = 1;
  ASSERT_EQ(lib.AddListReadVar(&v), 1);
  info.binaryProtocol = 0;
  info.framesDone = 3;
  info.framesInRequest = 4;
  for (int call = 0; call < 3; ++call) EXPECT_EQ(Next(), nullptr);
  EXPECT_EQ(info.framesDone, 3);
  EXPECT_EQ(info.framesInRequest, 4);
  EXPECT_EQ(info.cycleDone, 0);
}

// Each frame is built in the storage the one before it used. What the host
// keeps of a frame stays as it was, and a settled write's data is the
// host's alone again.
class FrameStorage : public HostTest {};

TEST_F(FrameStorage, EveryFrameTheHostKeptHoldsItsOwnBytes) {
  InstrumentModel model;
  std::vector<QByteArray> kept;
  const auto exchange = [&] {
    const ComFrame* f = Next();
    ASSERT_NE(f, nullptr);
    kept.push_back(f->frame);  // shares the frame's bytes
    QByteArray answer = model.Answer(f->frame);
    lib.DataCom(&answer, answer.size());
  };
  // In each family a write and a read; the write goes out first.
  for (int binary : {0, 1}) {
    info.binaryProtocol = binary;
    VarInfo write = kRows[binary ? 1 : 3].request.Make();
    VarInfo read = kRows[binary ? 0 : 2].request.Make();
    lib.AddListWriteVar(&write, ZUMIK_LIST_APPEND);
    lib.AddListOnceReadVar(&read, ZUMIK_LIST_APPEND);
    exchange();
    exchange();
  }
  const int rowOfFrame[] = {3, 2, 1, 0};
  ASSERT_EQ(kept.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(ToHex(kept[size_t(i)]), ToHex(Hex(kRows[rowOfFrame[i]].frame)))
        << kRows[rowOfFrame[i]].name;
}

TEST_F(FrameStorage, ASettledWriteNoLongerSharesTheHostsData) {
  VarInfo write = kRows[3].request.Make();
  lib.AddListWriteVar(&write, ZUMIK_LIST_APPEND);
  EXPECT_FALSE(write.payload.isDetached());
  EXPECT_EQ(Answer(Hex("06")), ZUMIK_RESULT_FOREIGN_DONE);
  EXPECT_TRUE(write.payload.isDetached());
}

}  // namespace
