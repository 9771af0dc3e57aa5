// Request fields in, exact frame bytes and the answer's shape out: each row
// goes through the encoder of its frame family, without the driver.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frames/ascii_frames.h"
#include "frames/binary_frames.h"
#include "requests.h"

namespace {

enum class Encoder { kPoll, kWrite, kBinaryRead, kBinaryWrite };

// One case of the table: `frame` is the expected frame as hex text, or "none" when the encoder
// must refuse the request. The three numbers are the answer shape afterwards; in a "none" row they
// are -7, the value the test puts there before the call.
struct FrameRow {
  const char* name;
  Encoder encoder;
  Request request;
  const char* frame;
  int expectedLength, valueOffset, valueLength;
};

// GoogleTest finds this by argument-dependent lookup and names the row in a failure instead of
// dumping the bytes of the struct.
void PrintTo(const FrameRow& row, std::ostream* os) { *os << row.name; }

// The frame an encoder makes, or "none".
std::string Encoded(Encoder encoder, const VarInfo& request,
                    AnswerShape& shape) {
  QByteArray frame;
  // Stays false for a value outside the enum, which then reads as "none".
  bool built = false;
  switch (encoder) {
    case Encoder::kPoll:
      built = EncodeAsciiPollFrame(request, frame, shape);
      break;
    case Encoder::kWrite:
      built = EncodeAsciiWriteFrame(request, frame, shape);
      break;
    case Encoder::kBinaryRead:
      built = EncodeBinaryReadFrame(request, frame, shape);
      break;
    case Encoder::kBinaryWrite:
      built = EncodeBinaryWriteFrame(request, frame, shape);
      break;
  }
  return built ? ToHex(frame) : "none";
}

class FrameBytes : public ::testing::TestWithParam<FrameRow> {};

TEST_P(FrameBytes, ExactBytesAndAnswerShape) {
  const FrameRow& row = GetParam();
  // No row with a frame expects -7, so a field the encoder forgot to set shows up, and a refusal
  // is seen to leave the caller's shape untouched.
  AnswerShape shape = {-7, -7, -7};
  const bool none = std::string(row.frame) == "none";
  // The expected text goes through Hex and ToHex so that both sides are spelled the same way;
  // "none" is no hex text and must bypass them. This call also fills the shape, so it has to come
  // before the three checks below.
  EXPECT_EQ(Encoded(row.encoder, row.request.Make(), shape),
            none ? "none" : ToHex(Hex(row.frame)));
  EXPECT_EQ(shape.expectedLength, row.expectedLength);
  EXPECT_EQ(shape.valueOffset, row.valueOffset);
  EXPECT_EQ(shape.valueLength, row.valueLength);
}

// Counts up from 00 to E8, so a byte lost or moved changes the frame. 233 is the longest payload
// that fits: 21 bytes before it and one checksum after it make 255, the most a length byte can
// say.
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
// Rows below keep or pass on pointers into these two strings, so both must stay defined above the
// table, which is initialised after them in file order, and must not be changed later.
const std::string kFrame255 = Joined(kFrame255Head, kPayload233, "97");
// One byte too many: 21 + 234 + 1 = 256 no longer fits the length byte.
const std::string kPayload234 = std::string(kPayload233) + " E9";

// A fresh request for each row, to chain setters on. What a row leaves unset shows in its frame:
// station 1, count 2 and zeros elsewhere, with Write turning the third byte from 0 to 1.
Request R() { return Request(); }

// Binary header numbers go out high byte first, cut to their width, and the last byte is the sum's
// low byte: in BinaryRead 0x16 + 1 + 3 + 0x64 + 4 = 0x82. A read's answer is 5 + 2 * count bytes,
// with the count uncut: 0x10002 is sent as 00 02 but expects 0x20009. ASCII frames send each
// station digit twice, the tens as one character (123 is "CC33"). A write's check byte is the XOR
// from the mnemonic through 0x03.
const FrameRow kRows[] = {
    {"BinaryRead", Encoder::kBinaryRead,
     R().Station(3).Start(100).Count(4).Ids(1),
     "16 01 00 00 03 00 00 00 00 00 64 00 04 00 00 00 00 00 00 00 00 82", 13, 3,
     8},
    {"BinaryReadEveryHeaderField", Encoder::kBinaryRead,
     R().Station(1).Area(258).Start(168496141).Count(291).Aux(-1),
     "16 00 00 00 01 01 02 0A 0B 0C 0D 01 23 FF FF FF FF 00 00 00 00 68", 587,
     3, 582},
    {"BinaryReadLowBitsOnly", Encoder::kBinaryRead,
     R().Ids(0x1FF)
         .Kind(0x100)
         .Tag(0x102)
         .Station(44)
         .Area(0x10000)
         .Start(7)
         .Count(0x10002),
     "16 FF 00 02 2C 00 00 00 00 00 07 00 02 00 00 00 00 00 00 00 00 4C",
     0x20009, 3, 0x20004},
    {"BinaryReadTenRegisters", Encoder::kBinaryRead,
     R().Tag(7).Station(2).Count(10),
     "16 00 00 07 02 00 00 00 00 00 00 00 0A 00 00 00 00 00 00 00 00 29", 25, 3,
     20},
    {"BinaryReadAux2", Encoder::kBinaryRead,
     R().Station(0).Count(0).Aux(0, 0x01020304),
     "16 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 02 03 04 20", 5, 3,
     0},
    {"BinaryReadNegativeCountAnyLength", Encoder::kBinaryRead, R().Count(-3),
     "16 00 00 00 01 00 00 00 00 00 00 FF FD 00 00 00 00 00 00 00 00 13", -1, 3,
     -6},
    // The station byte cannot address these: no frame at all.
    {"BinaryReadStation300", Encoder::kBinaryRead, R().Station(300), "none", -7,
     -7, -7},
    {"BinaryReadStation256", Encoder::kBinaryRead, R().Station(256), "none", -7,
     -7, -7},
    {"BinaryReadStationMinus1", Encoder::kBinaryRead, R().Station(-1), "none",
     -7, -7, -7},
    {"BinaryReadStation255", Encoder::kBinaryRead, R().Station(255).Count(0),
     "16 00 00 00 FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 15", 5, 3,
     0},
    {"BinaryWriteStation257", Encoder::kBinaryWrite,
     R().Station(257).Write("00 00 C8 42"), "none", -7, -7, -7},
    {"BinaryWrite", Encoder::kBinaryWrite,
     R().Station(3).Start(100).Count(2).Ids(1).Write("00 00 C8 42"),
     "1A 01 01 00 03 00 00 00 00 00 64 00 02 00 00 00 00 00 00 00 00 00 00 C8 "
     "42 8F",
     8, 0, 0},
    {"BinaryWriteEmptyPayload", Encoder::kBinaryWrite, R().Count(0).Write(""),
     "16 00 01 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 18", 8, 0,
     0},
    {"BinaryWriteLongestPayload", Encoder::kBinaryWrite, R().Write(kPayload233),
     kFrame255.c_str(), 8, 0, 0},
    {"BinaryWritePayloadBeyondTheLengthByte", Encoder::kBinaryWrite,
     R().Write(kPayload234.c_str()), "none", -7, -7, -7},
    {"PollStation12", Encoder::kPoll, R().Tag(7).Station(12),
     "04 31 31 32 32 50 56 05", 10, 3, 5},
    {"PollStation5Mnemonic23", Encoder::kPoll, R().Tag(7).Station(5).Start(23),
     "04 30 30 35 35 6C 31 05", 10, 3, 5},
    {"PollStation123TensAsLetter", Encoder::kPoll,
     R().Tag(7).Station(123).Start(45), "04 43 43 33 33 74 38 05", 10, 3, 5},
    {"PollUnknownMnemonic", Encoder::kPoll, R().Start(46),
     "04 30 30 31 31 00 00 05", 10, 3, 5},
    {"PollNegativeMnemonic", Encoder::kPoll, R().Start(-1),
     "04 30 30 31 31 00 00 05", 10, 3, 5},
    {"PollOtherArea", Encoder::kPoll, R().Area(1), "none", -7, -7, -7},
    {"Write100", Encoder::kWrite, R().Start(2).Write("00 00 C8 42"),
     "04 30 30 31 31 02 53 50 31 30 30 2E 30 03 2F", 1, 0, 0},
    {"Write25_5", Encoder::kWrite, R().Station(3).Start(2).Write("00 00 CC 41"),
     "04 30 30 33 33 02 53 50 30 32 35 2E 35 03 2C", 1, 0, 0},
    {"WriteTruncatesNotRounds", Encoder::kWrite,
     R().Station(12).Write("33 33 4B 41"),
     "04 31 31 32 32 02 50 56 30 31 32 2E 36 03 2E", 1, 0, 0},
    {"WriteJustAbove1_1", Encoder::kWrite,
     R().Station(5).Start(23).Write("CD CC 8C 3F"),
     "04 30 30 35 35 02 6C 31 30 30 31 2E 31 03 70", 1, 0, 0},
    {"WriteZeroBytes", Encoder::kWrite, R().Start(2).Write("00 00 00 00"),
     "04 30 30 31 31 02 53 50 30 30 30 2E 30 03 2E", 1, 0, 0},
    {"WriteLargestShown", Encoder::kWrite, R().Start(2).Write("9A F9 79 44 AA"),
     "04 30 30 31 31 02 53 50 39 39 39 2E 39 03 2E", 1, 0, 0},
    {"WriteThreeBytes", Encoder::kWrite, R().Start(2).Write("00 00 C8"), "none",
     -7, -7, -7},
    {"WriteOtherArea", Encoder::kWrite, R().Area(1).Write("00 00 C8 42"),
     "none", -7, -7, -7},
};

INSTANTIATE_TEST_SUITE_P(Rows, FrameBytes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FrameRow>& p) {
                           // GoogleTest takes only letters, digits and underscores here, and no
                           // name twice, hence Write25_5 for 25.5.
                           return std::string(p.param.name);
                         });

// The five characters show 0.0 to 999.9: anything else would reach the
// instrument as another value.
TEST(WriteFrame, RefusesValuesItsFieldCannotShow) {
  for (float value : UnshowableWriteValues()) {
    // Write("") makes it a write request; the payload itself is set on the next line, because the
    // value comes as a float and not as hex text.
    VarInfo w = R().Start(2).Write("").Make();
    // Copies the float as it lies in memory, which is the payload's order, least significant byte
    // first, only on a little-endian machine.
    w.payload = QByteArray(reinterpret_cast<const char*>(&value), 4);
    AnswerShape shape;
    EXPECT_EQ(Encoded(Encoder::kWrite, w, shape), "none") << value;
    // Points into the payload's own buffer, so it holds only while w.payload is unchanged.
    const unsigned char* head =
        reinterpret_cast<const unsigned char*>(w.payload.constData());
    // The check on its own must agree with the encoder, so that a caller asking beforehand gets
    // the same answer.
    EXPECT_FALSE(PayloadFitsWriteField(head, 4)) << value;
  }
  const unsigned char shown[4] = {0x9A, 0xF9, 0x79, 0x44};  // 999.9
  EXPECT_TRUE(PayloadFitsWriteField(shown, 4));
  // True here does not promise a frame: the WriteThreeBytes row shows the encoder refusing the
  // same length.
  EXPECT_TRUE(PayloadFitsWriteField(shown, 3));  // sends no value at all
}

}  // namespace
