// Request records in, exact frame bytes out: each row is queued at the head
// of its list, and the frame the scheduler hands out is compared byte for
// byte with the numbers of the ComFrame around it.
#include "host_fixture.h"

namespace {

struct FrameRow {
  const char* name;
  int binary;  // binaryProtocol
  VarInfo request;
  const char* frame;
  int expectedLength, valueOffset, valueLength;
};

void PrintTo(const FrameRow& row, std::ostream* os) { *os << row.name; }

VarInfo Req(int hostWord0, int kind, int tag, int station, int area, int start,
            int count, int aux1 = 0, int aux2 = 0, const char* payload = "") {
  VarInfo v = MakeVar(station, start, count, tag, area, hostWord0, 0, kind);
  v.aux1 = aux1;
  v.aux2 = aux2;
  v.payload = Hex(payload);
  return v;
}

class FrameBytes : public HostTest,
                   public ::testing::WithParamInterface<FrameRow> {};

TEST_P(FrameBytes, ExactBytesAndAnswerShape) {
  const FrameRow& row = GetParam();
  info.binaryProtocol = row.binary;
  VarInfo request = row.request;
  if (request.kind == 1)
    ASSERT_EQ(lib.AddListWriteVar(&request, 1), 1);
  else
    ASSERT_EQ(lib.AddListOnceReadVar(&request, 1), 1);
  info.framesDone = 5;
  info.framesInRequest = 5;

  const ComFrame* f = Next();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ToHex(f->frame), ToHex(Hex(row.frame)));
  EXPECT_EQ(f->frameLength, f->frame.size());
  EXPECT_EQ(f->expectedLength, row.expectedLength);
  EXPECT_EQ(f->valueOffset, row.valueOffset);
  EXPECT_EQ(f->valueLength, row.valueLength);
  EXPECT_EQ(f->reserved[0] | f->reserved[1] | f->reserved[2], 0);
  // The frame carries a whole copy of the request.
  EXPECT_EQ(f->request.hostWord0, row.request.hostWord0);
  EXPECT_EQ(f->request.start, row.request.start);
  EXPECT_EQ(f->request.count, row.request.count);
  EXPECT_EQ(f->request.payload, row.request.payload);
  EXPECT_EQ(info.framesDone, 0);
  EXPECT_EQ(info.framesInRequest, 1);
}

const char kPayload233[] =
    "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 "
    "18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F "
    "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40 41 42 43 44 45 46 47 "
    "48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F "
    "60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 75 76 77 "
    "78 79 7A 7B 7C 7D 7E 7F 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F "
    "90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F A0 A1 A2 A3 A4 A5 A6 A7 "
    "A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF "
    "C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF D0 D1 D2 D3 D4 D5 D6 D7 "
    "D8 D9 DA DB DC DD DE DF E0 E1 E2 E3 E4 E5 E6 E7 E8";

// The length byte 0xFF and the checksum 0x97 cover the 233 payload bytes.
const char kFrame255Head[] =
    "FF 00 01 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00";

std::string Joined(const char* a, const char* b, const char* c) {
  return std::string(a) + " " + b + " " + c;
}
const std::string kFrame255 = Joined(kFrame255Head, kPayload233, "97");

const FrameRow kRows[] = {
    {"BinaryRead", 1, Req(1, 0, 0, 3, 0, 100, 4),
     "16 01 00 00 03 00 00 00 00 00 64 00 04 00 00 00 00 00 00 00 00 82", 13, 3,
     8},
    {"BinaryReadEveryHeaderField", 1, Req(0, 0, 0, 1, 258, 168496141, 291, -1),
     "16 00 00 00 01 01 02 0A 0B 0C 0D 01 23 FF FF FF FF 00 00 00 00 68", 587,
     3, 582},
    {"BinaryReadLowBitsOnly", 1,
     Req(0x1FF, 0x100, 0x102, 300, 0x10000, 7, 0x10002),
     "16 FF 00 02 2C 00 00 00 00 00 07 00 02 00 00 00 00 00 00 00 00 4C",
     0x20009, 3, 0x20004},
    {"BinaryReadTenRegisters", 1, Req(0, 0, 7, 2, 0, 0, 10),
     "16 00 00 07 02 00 00 00 00 00 00 00 0A 00 00 00 00 00 00 00 00 29", 25, 3,
     20},
    {"BinaryReadAux2", 1, Req(0, 0, 0, 0, 0, 0, 0, 0, 0x01020304),
     "16 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 02 03 04 20", 5, 3,
     0},
    {"BinaryWrite", 1, Req(1, 1, 0, 3, 0, 100, 2, 0, 0, "00 00 C8 42"),
     "1A 01 01 00 03 00 00 00 00 00 64 00 02 00 00 00 00 00 00 00 00 00 00 C8 "
     "42 8F",
     8, 0, 0},
    {"BinaryWriteEmptyPayload", 1, Req(0, 1, 0, 1, 0, 0, 0),
     "16 00 01 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 18", 8, 0,
     0},
    {"BinaryWriteLongestPayload", 1,
     Req(0, 1, 0, 1, 0, 0, 2, 0, 0, kPayload233), kFrame255.c_str(), 8, 0, 0},
    {"PollStation12", 0, Req(0, 0, 7, 12, 0, 0, 2), "04 31 31 32 32 50 56 05",
     10, 3, 5},
    {"PollStation5Mnemonic23", 0, Req(0, 0, 7, 5, 0, 23, 2),
     "04 30 30 35 35 6C 31 05", 10, 3, 5},
    {"PollStation123TensAsLetter", 0, Req(0, 0, 7, 123, 0, 45, 2),
     "04 43 43 33 33 74 38 05", 10, 3, 5},
    {"PollUnknownMnemonic", 0, Req(0, 0, 7, 1, 0, 46, 2),
     "04 30 30 31 31 00 00 05", 10, 3, 5},
    {"PollNegativeMnemonic", 0, Req(0, 0, 7, 1, 0, -1, 2),
     "04 30 30 31 31 00 00 05", 10, 3, 5},
    {"Write100", 0, Req(0, 1, 7, 1, 0, 2, 2, 0, 0, "00 00 C8 42"),
     "04 30 30 31 31 02 53 50 31 30 30 2E 30 03 2F", 1, 0, 0},
    {"Write25_5", 0, Req(0, 1, 7, 3, 0, 2, 2, 0, 0, "00 00 CC 41"),
     "04 30 30 33 33 02 53 50 30 32 35 2E 35 03 2C", 1, 0, 0},
    {"WriteTruncatesNotRounds", 0,
     Req(0, 1, 7, 12, 0, 0, 2, 0, 0, "33 33 4B 41"),
     "04 31 31 32 32 02 50 56 30 31 32 2E 36 03 2E", 1, 0, 0},
    {"WriteJustAbove1_1", 0, Req(0, 1, 7, 5, 0, 23, 2, 0, 0, "CD CC 8C 3F"),
     "04 30 30 35 35 02 6C 31 30 30 31 2E 31 03 70", 1, 0, 0},
    {"WriteZeroBytes", 0, Req(0, 1, 7, 1, 0, 2, 2, 0, 0, "00 00 00 00"),
     "04 30 30 31 31 02 53 50 30 30 30 2E 30 03 2E", 1, 0, 0},
    {"WriteLargestShown", 0, Req(0, 1, 7, 1, 0, 2, 2, 0, 0, "9A F9 79 44 AA"),
     "04 30 30 31 31 02 53 50 39 39 39 2E 39 03 2E", 1, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, FrameBytes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FrameRow>& p) {
                           return std::string(p.param.name);
                         });

class PollFrame : public HostTest {};

TEST_F(PollFrame, NonzeroAreaQueuesNothingAndLeavesComInfo) {
  VarInfo v = MakeVar(1, 0, 2, kOwnTag, 1);
  lib.AddListReadVar(&v);
  info.framesDone = 3;
  info.framesInRequest = 4;
  for (int call = 0; call < 3; ++call) EXPECT_EQ(Next(), nullptr);
  EXPECT_EQ(info.framesDone, 3);
  EXPECT_EQ(info.framesInRequest, 4);
  EXPECT_EQ(info.cycleDone, 0);
}

}  // namespace
