// Answer bytes and the frame's expectation in, the verdict and the value
// out: the response check, the length tests before it, and the values of
// poll and binary read answers, without the driver.
#include "decode/answer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "requests.h"

namespace {

const char kGoodPoll[] = "02 50 56 20 31 32 2E 35 03 3D";  // " 12.5"

// A poll of PV (0x50 0x56).
ExpectedAnswer Poll() {
  return {FrameFamily::kPoll, ZUMIK_KIND_READ, {10, 3, 5}, {0x50, 0x56}};
}
ExpectedAnswer AsciiWrite() {
  return {FrameFamily::kAsciiWrite, ZUMIK_KIND_WRITE, {1, 0, 0}, {0, 0}};
}
ExpectedAnswer BinaryWrite() {
  return {FrameFamily::kBinary, ZUMIK_KIND_WRITE, {8, 0, 0}, {0, 0}};
}
ExpectedAnswer BinaryRead(int registers) {
  return {FrameFamily::kBinary,
          ZUMIK_KIND_READ,
          {2 * registers + 5, 3, 2 * registers},
          {0, 0}};
}

AnswerBytes Bytes(const QByteArray& a, int count) {
  return AnswerBytesOf(&a, count);
}

Verdict Check(const ExpectedAnswer& e, const char* hex, int count = -2) {
  const QByteArray a = Hex(hex);
  return CheckResponse(e, Bytes(a, count == -2 ? a.size() : count));
}

TEST(CheckResponse, BlockCheckCoversBytesOneToCountMinusTwo) {
  const QByteArray good = Hex(kGoodPoll);
  EXPECT_EQ(CheckResponse(Poll(), Bytes(good, 10)), Verdict::kValue);
  for (int i = 1; i < 10; ++i) {
    QByteArray bad = good;
    bad[i] = char(bad[i] ^ 0x01);
    EXPECT_EQ(CheckResponse(Poll(), Bytes(bad, 10)), Verdict::kBad) << i;
  }
  QByteArray firstChanged = good;
  firstChanged[0] = 'Z';
  EXPECT_EQ(CheckResponse(Poll(), Bytes(firstChanged, 10)), Verdict::kValue);
}

TEST(CheckResponse, Rows) {
  const struct {
    const char* name;
    ExpectedAnswer expected;
    const char* answer;
    int count;  // -2: the answer's size
    Verdict verdict;
  } rows[] = {
      {"count beyond the bytes held", Poll(), kGoodPoll, 11, Verdict::kBad},
      {"count beyond a short array", Poll(), "02 50 56 20 31 32 2E 35 03", 10,
       Verdict::kBad},
      {"two bytes cover nothing", Poll(), "02 02", -2, Verdict::kBad},
      {"kind 2 never passes",
       {FrameFamily::kPoll, 2, {10, 3, 5}, {0x50, 0x56}},
       kGoodPoll,
       -2,
       Verdict::kBad},
      {"a write is never judged by a block check", AsciiWrite(), kGoodPoll, -2,
       Verdict::kBad},
      {"ACK", AsciiWrite(), "06", -2, Verdict::kAcknowledged},
      {"NAK", AsciiWrite(), "15", -2, Verdict::kBad},
      {"two ACKs", AsciiWrite(), "06 06", -2, Verdict::kBad},
      {"ACK counted as nothing", AsciiWrite(), "06", 0, Verdict::kBad},
      {"empty", AsciiWrite(), "", 1, Verdict::kBad},
      {"binary write answer", BinaryWrite(), "06 01 01 07 03 00 02 06", -2,
       Verdict::kAcknowledged},
      {"binary write answer, bad XOR", BinaryWrite(), "06 01 01 07 03 00 02 07",
       -2, Verdict::kBad},
      {"binary write answer, short", BinaryWrite(), "06", -2, Verdict::kBad},
      {"binary read answer", BinaryRead(1), "02 01 02 11 22 30", -2,
       Verdict::kValue},
      // A poll answer names the mnemonic polled: an answer for OP, say one
      // that comes late, is no answer to a poll of PV.
      {"poll answer for OP", Poll(), "02 4F 50 20 31 32 2E 35 03 3C", -2,
       Verdict::kBad},
      {"poll answer for PO", Poll(), "02 56 50 20 31 32 2E 35 03 3D", -2,
       Verdict::kBad},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Check(row.expected, row.answer, row.count), row.verdict)
        << row.name;
}

TEST(JudgeAnswer, LengthTestsComeBeforeTheCheck) {
  const struct {
    const char* name;
    ExpectedAnswer expected;
    const char* answer;
    int count;
    AnswerFault fault;
  } rows[] = {
      {"nothing came", Poll(), "", 0, AnswerFault::kNoAnswer},
      {"short", Poll(), "02 50 56", 3, AnswerFault::kWrongLength},
      {"long", Poll(), kGoodPoll, 9, AnswerFault::kWrongLength},
      {"bad check", Poll(), "02 50 56 20 31 32 2E 35 03 3E", 10,
       AnswerFault::kBadAnswer},
      {"good", Poll(), kGoodPoll, 10, AnswerFault::kNone},
      // A frame that expects nothing takes an empty answer to the check.
      {"nothing expected, nothing came",
       {FrameFamily::kBinary, ZUMIK_KIND_READ, {0, 3, 0}, {0, 0}},
       "",
       0,
       AnswerFault::kBadAnswer},
      // A read of -3 registers expects an answer of any length (-1).
      {"any length, two bytes", BinaryRead(-3), "00 41", 2,
       AnswerFault::kBadAnswer},
      {"any length, three bytes", BinaryRead(-3), "00 41 41", 3,
       AnswerFault::kNone},
      {"any length, a negative count", BinaryRead(-3), "00 41 41", -1,
       AnswerFault::kBadAnswer},
      {"any length, beyond the bytes", BinaryRead(-3), "00 41 41", 4,
       AnswerFault::kBadAnswer},
  };
  for (const auto& row : rows) {
    const QByteArray a = Hex(row.answer);
    const Judgement j = JudgeAnswer(row.expected, Bytes(a, row.count));
    EXPECT_EQ(j.fault, row.fault) << row.name;
    if (j.fault != AnswerFault::kNone) {
      EXPECT_EQ(j.verdict, Verdict::kBad) << row.name;
    }
  }
  EXPECT_EQ(JudgeAnswer(AsciiWrite(), AnswerBytesOf(nullptr, 0)).fault,
            AnswerFault::kNoAnswer);
}

// A poll answer for mnemonic PV whose five value characters are given.
QByteArray PollAnswer(const char* field) {
  QByteArray a = "\x02PV";
  a += field;
  a += '\x03';
  unsigned char check = 0;
  for (int i = 1; i < a.size(); ++i) check ^= static_cast<unsigned char>(a[i]);
  a += char(check);
  return a;
}

TEST(DecodeTextValue, ValueTextsAndTheirParts) {
  const struct {
    const char* field;
    bool stored;
    float number;
    DecimalParts parts;
  } rows[] = {
      {" 12.5", true, 12.5f, {12, 125, 10}},
      {"    7", true, 7.0f, {7, 7, 1}},
      {"0.001", true, 0.001f, {0, 1, 1000}},
      {"99999", true, 99999.0f, {short(0x869F), short(0x869F), 1}},
      {"12.  ", true, 12.0f, {12, 12, 1}},
      {"   .5", true, 0.5f, {0, 5, 10}},
      // Blanks after the number, and one minus sign directly before it.
      {"12.5 ", true, 12.5f, {12, 125, 10}},
      {" -1.5", true, -1.5f, {-1, -15, 10}},
      {"-9999", true, -9999.0f, {-9999, -9999, 1}},
      {"  -.5", true, -0.5f, {0, -5, 10}},
      // No number: nothing to store.
      {"     ", false, 0.0f, {0, 0, 0}},
      {"1.2.3", false, 0.0f, {0, 0, 0}},
      {" +1.0", false, 0.0f, {0, 0, 0}},
      {"    -", false, 0.0f, {0, 0, 0}},
      {"  - 5", false, 0.0f, {0, 0, 0}},
      {"--1.5", false, 0.0f, {0, 0, 0}},
      {" 1.5-", false, 0.0f, {0, 0, 0}},
      {"1 2.5", false, 0.0f, {0, 0, 0}},
      {"  .  ", false, 0.0f, {0, 0, 0}},
      {"12e3 ", false, 0.0f, {0, 0, 0}},
  };
  for (const auto& row : rows) {
    const QByteArray a = PollAnswer(row.field);
    const TextValue v = DecodeTextValue(Poll().shape, Bytes(a, a.size()));
    EXPECT_EQ(v.stored, row.stored) << row.field;
    if (!row.stored) continue;
    EXPECT_EQ(v.number, row.number) << row.field;
    EXPECT_EQ(v.parts.integerPart, row.parts.integerPart) << row.field;
    EXPECT_EQ(v.parts.scaledValue, row.parts.scaledValue) << row.field;
    EXPECT_EQ(v.parts.scale, row.parts.scale) << row.field;
  }
}

TEST(DecodeTextValue, NeverReadsPastTheBytesThatCame) {
  const QByteArray a = PollAnswer(" 12.5");
  // The value field ends at byte 7: eight bytes are too few to hold it.
  EXPECT_FALSE(DecodeTextValue(Poll().shape, Bytes(a, 7)).stored);
  EXPECT_TRUE(DecodeTextValue(Poll().shape, Bytes(a, 8)).stored);
  EXPECT_FALSE(DecodeTextValue({10, -1, 5}, Bytes(a, 10)).stored);
  EXPECT_FALSE(DecodeTextValue({10, 3, -1}, Bytes(a, 10)).stored);
  // An empty field holds no number.
  EXPECT_FALSE(DecodeTextValue({1, 0, 0}, Bytes(Hex("06"), 1)).stored);
}

TEST(DecodeRegisterValues, FourBytesPerValueAsSent) {
  // Five registers read: two whole values, the fifth register left over.
  const QByteArray a = Hex("02 01 0A 11 22 33 44 55 66 77 88 99 AA 00");
  const RegisterValues v =
      DecodeRegisterValues(BinaryRead(5).shape, Bytes(a, a.size()), 5);
  ASSERT_EQ(v.count, 2);
  EXPECT_EQ(std::memcmp(v.first, "\x11\x22\x33\x44\x55\x66\x77\x88", 8), 0);
  // A field beyond the bytes that came holds nothing.
  EXPECT_EQ(DecodeRegisterValues(BinaryRead(5).shape, Bytes(a, 12), 5).count,
            0);
  EXPECT_EQ(
      DecodeRegisterValues(BinaryRead(-3).shape, Bytes(a, a.size()), -3).count,
      0);
}

}  // namespace
