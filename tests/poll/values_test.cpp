// How zumik-poll shows what the driver delivers, and the one value it
// adjusts before handing it over.
#include "values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "instrument.h"
#include "poll/report.h"
#include "zumik.h"

namespace {

// Takes unsigned char so that a byte above 0x7F, such as 0xCD, fits in braces without narrowing.
// The range constructor keeps zero bytes.
std::string Bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

// The last byte holds the sign and the upper exponent bits: 12.5 is 0x41480000, so its bytes run
// 00 00 48 41. Both directions are compared exactly, with no tolerance for rounding.
TEST(PollValues, SinglesLeastSignificantByteFirst) {
  struct Row {
    std::string bytes;
    float value;
  } rows[] = {
      {Bytes({0x00, 0x00, 0x48, 0x41}), 12.5f},
      {Bytes({0xCD, 0xCC, 0xCC, 0x3D}), 0.1f},
      {Bytes({0x00, 0x00, 0x80, 0xBF}), -1.0f},
      {Bytes({0x80, 0x4F, 0xC3, 0x47}), 99999.0f},
      {Bytes({0x00, 0x00, 0x00, 0x00}), 0.0f},
  };
  for (const Row& row : rows) {
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(row.bytes.data());
    EXPECT_EQ(host::SingleFromBytes(p), row.value);
    EXPECT_EQ(host::BytesFromSingle(row.value), row.bytes);
  }
  // Whole values only: the odd register of a read is not delivered.
  const std::string nine =
      rows[0].bytes + rows[2].bytes + std::string(1, '\x7F');
  EXPECT_EQ(zpoll::SinglesFromBytes(nine), (std::vector<float>{12.5f, -1.0f}));
  EXPECT_EQ(host::BytesFromSingles({12.5f, -1.0f}), nine.substr(0, 8));
}

TEST(PollValues, ShortestTextThatReadsBack) {
  struct Row {
    float value;
    const char* text;
  } rows[] = {{12.5f, "12.5"},
              {0.1f, "0.1"},
              {33.3f, "33.3"},
              {1000.f, "1000"},
              {99999.f, "99999"},
              {0.f, "0"},
              {-2.5f, "-2.5"},
              {1e-5f, "1e-05"},
              {16777216.f, "16777216"},
              {std::numeric_limits<float>::quiet_NaN(), "nan"},
              {-std::numeric_limits<float>::infinity(), "-inf"}};
  for (const Row& row : rows)
    EXPECT_EQ(zpoll::FormatSingle(row.value), row.text);
  for (float v : {1.1f, 0.3f, 123.456f, 3.14159274f, 1e-20f, 3.4e38f})
    EXPECT_EQ(std::strtof(zpoll::FormatSingle(v).c_str(), nullptr), v) << v;
  EXPECT_EQ(zpoll::FormatSingles({1.5f, 2.5f}), "1.5 2.5");
}

TEST(PollValues, AsciiWritesArriveAsTheNearestTenth) {
  // The write frame prints int(value * 10) as three digits, point, digit.
  for (float typed : {33.3f, 0.1f, 0.0f, 12.7f, 999.9f, 42.5f, 1.1f}) {
    // 33.3 as a float lies just below 33.3, so ten times it is about 332.99999 and int() alone
    // would give 332, a tenth too low. The adjusted value has to come out of that cut as 333.
    const float sent = zpoll::AsciiWriteValue(typed);
    const int tenths = int(double(sent) * 10);
    EXPECT_EQ(tenths, int(std::lround(double(typed) * 10))) << typed;
  }
  EXPECT_EQ(int(double(zpoll::AsciiWriteValue(12.37f)) * 10), 124);
  EXPECT_LT(zpoll::AsciiWriteValue(999.9f), 1000.0f);  // still accepted
}

// Rounding goes by the typed digits, with halves away from zero. 42.55 shows why: the nearest
// float is about 42.549999, which would round to 425 tenths, while the text gives 426.
TEST(PollValues, DecimalTextsRoundToTenthsOnTheirOwnDigits) {
  const struct {
    const char* text;
    long tenths;
  } rows[] = {{"42.55", 426},
              {"0.15", 2},
              {"0.05", 1},
              {"0.04", 0},
              {"42.5", 425},
              {"42.549", 425},
              {"999.95", 10000},
              {"-0.15", -2},
              {"+3", 30},
              {"4.255e1", 426},
              {"4255e-2", 426},
              {".25", 3},
              {"7.", 70},
              {"1e-30", 0},
              // The point moved far by the exponent, the digits the same.
              {"0e30", 0},
              {"1e-1000", 0},
              {"0.0000000000000000000000000000000000000000000000000000000000"
               "000000000000001e75",
               1000},
              {"000000000000000000000000000000000001e1", 100}};
  for (const auto& row : rows) {
    // No row expects -99, so a call that returns true without setting the result is noticed.
    long tenths = -99;
    EXPECT_TRUE(zpoll::DecimalTenths(row.text, &tenths)) << row.text;
    EXPECT_EQ(tenths, row.tenths) << row.text;
  }
  long tenths;
  // The exponent has a limit in both directions: 1e-1000 above still reads as 0, yet one of twenty
  // digits is refused even when negative.
  for (const char* bad : {"", "-", ".", "1.2.3", "1e", "e5", "1x", "1e999",
                          "1e99999999999999999999", "1e-99999999999999999999"})
    EXPECT_FALSE(zpoll::DecimalTenths(bad, &tenths)) << bad;
}

// The bytes are the same in each call; the area picks the form, and a last argument of true forces
// hex for area 0 as well.
TEST(PollValues, AreaZeroDecodedOtherAreasInHex) {
  host::Variable zero;
  zero.area = 0;
  host::Variable other = zero;
  other.area = 3;
  const std::string bytes = Bytes({0x00, 0x00, 0x48, 0x41});
  EXPECT_EQ(zpoll::ValueText(zero, bytes, false), "12.5");
  EXPECT_EQ(zpoll::ValueText(zero, bytes, true), "00 00 48 41");
  EXPECT_EQ(zpoll::ValueText(other, bytes, false), "00 00 48 41");
  EXPECT_EQ(zpoll::HexBytes(""), "");
}

// JSON has no number for infinity or NaN, so these go out as quoted strings while 12.5 stays bare.
// A raw newline is not allowed inside a JSON string, hence the escape.
TEST(PollValues, JsonTexts) {
  EXPECT_EQ(zpoll::JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
  EXPECT_EQ(zpoll::JsonSingle(12.5f), "12.5");
  EXPECT_EQ(zpoll::JsonSingle(std::numeric_limits<float>::infinity()),
            "\"inf\"");
  EXPECT_EQ(zpoll::JsonSingle(-std::numeric_limits<float>::infinity()),
            "\"-inf\"");
  EXPECT_EQ(zpoll::JsonSingle(std::numeric_limits<float>::quiet_NaN()),
            "\"nan\"");
}

TEST(PollValues, ResultCodesByName) {
  // A failure code is a group's base plus k, with k from 1 to this size. For the check group the
  // edge is tested from both sides: base plus last has a name, one more is 23 and falls back to
  // the bare number.
  const int last = ZUMIK_FAIL_GROUP_SIZE;  // the k of hostWord0 11
  struct Row {
    int code;
    const char* name;
  } rows[] = {
      {ZUMIK_RESULT_RETRY, "retry"},
      {ZUMIK_RESULT_DONE, "done"},
      {ZUMIK_RESULT_FOREIGN_DONE, "done (foreign)"},
      {ZUMIK_FAIL_CHECK + 1, "check failed"},
      {ZUMIK_FAIL_CHECK + last, "check failed"},
      {ZUMIK_FAIL_NO_ANSWER + 1, "no answer"},
      {ZUMIK_FAIL_NO_ANSWER + 4, "no answer"},
      {ZUMIK_FAIL_LENGTH + 1, "wrong length"},
      {ZUMIK_FAIL_LENGTH + last, "wrong length"},
      {ZUMIK_FAIL_FOREIGN_CHECK + 1, "foreign check failed"},
      {ZUMIK_FAIL_FOREIGN_NO_ANSWER + last, "foreign no answer"},
      {ZUMIK_FAIL_FOREIGN_LENGTH + 1, "foreign wrong length"},
      {ZUMIK_FAIL_CHECK + last + 1, "code 23"},  // no code of the driver
  };
  for (const Row& row : rows)
    EXPECT_EQ(zpoll::ResultName(row.code), row.name) << row.code;
}

// The values a write frame really carries, read back from its bytes.
TEST(PollValues, WrittenValuesComeFromTheFrame) {
  // A written 000.0 must give one value of zero, not an empty list; empty is the result for a
  // request that carries no values, such as the poll below.
  EXPECT_EQ(zpoll::WrittenValues(instrument::WriteRequest(1, 2, "042.5")),
            std::vector<float>{42.5f});
  EXPECT_EQ(zpoll::WrittenValues(instrument::WriteRequest(1, 2, "000.0")),
            std::vector<float>{0.0f});
  instrument::Request write;
  write.kind = ZUMIK_KIND_WRITE;
  write.station = 3;
  write.count = 4;
  write.payload = host::BytesFromSingles({1.5f, -2.25f});
  EXPECT_EQ(zpoll::WrittenValues(instrument::BinaryRequest(write)),
            (std::vector<float>{1.5f, -2.25f}));
  EXPECT_TRUE(zpoll::WrittenValues(instrument::PollRequest(1, 0)).empty());
}

// Seconds are cut, not rounded: 12.7 gives 12s. 185 is 3 times 60 plus 5, with the seconds padded
// to two digits, and a negative age prints as a dash.
TEST(PollValues, AgeAndStatistics) {
  EXPECT_EQ(zpoll::FormatAge(-1), "-");
  EXPECT_EQ(zpoll::FormatAge(0.44), "0.4s");
  EXPECT_EQ(zpoll::FormatAge(12.7), "12s");
  EXPECT_EQ(zpoll::FormatAge(185), "3m05s");

  zpoll::Statistics s;
  // 10 ms over the 4 answered exchanges is the mean of 2.50; dividing by all 5 would give 2.00.
  // With no outage set, the line ends without that part.
  s.exchanges = 5;
  s.failures = 1;
  s.retries = 2;
  s.answered = 4;  // the silent exchange does not count in the round trip
  s.roundTripSumMs = 10;
  s.roundTripWorstMs = 4.5;
  EXPECT_EQ(zpoll::StatisticsLine(s),
            "statistics: 5 exchanges, 1 failure, 2 retries, round trip "
            "mean 2.50 ms, worst 4.50 ms");
  // With answered left at 0 there is nothing to divide by, so the round trip reads n/a. A count of
  // 1 takes the singular.
  zpoll::Statistics silent;
  silent.exchanges = 1;
  silent.retries = 1;
  silent.outages = 2;
  silent.outageSeconds = 3.256;
  EXPECT_EQ(zpoll::StatisticsLine(silent),
            "statistics: 1 exchange, 0 failures, 1 retry, round trip n/a, "
            "line lost 2 times for 3.26 s");
}

}  // namespace
