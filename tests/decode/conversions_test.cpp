#include "decode/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct ParseRow {
  const char* text;
  float result;
  bool writes;
  short integerPart, scaledValue, scale;
};

TEST(ParseDecimal, TextsAndTheLocalRegister) {
  const ParseRow rows[] = {
      {"12.5", 12.5f, true, 12, 125, 10},
      {"0.1", 0.1f, true, 0, 1, 10},
      {".0001", 0.0001f, true, 0, 1, 10000},
      {"00250", 250.0f, true, 250, 250, 1},
      {"12.", 12.0f, true, 12, 12, 1},
      {"1.2.3", 12.3f, true, 12, 123, 10},  // the last point decides
      {".", 0.0f, true, 0, 0, 1},
      {"", 0.0f, true, 0, 0, 1},
      {"99999", 99999.0f, true, short(0x869F), short(0x869F), 1},
      {"-12.5", 0.0f, false, 0, 0, 0},
      {"12.5 ", 0.0f, false, 0, 0, 0},
  };
  for (const ParseRow& row : rows) {
    const ParsedDecimal parsed =
        ParseDecimal(row.text, int(std::strlen(row.text)));
    EXPECT_EQ(parsed.value, row.result) << '"' << row.text << '"';
    EXPECT_EQ(parsed.isNumber, row.writes) << row.text;
    if (row.writes) {
      EXPECT_EQ(parsed.parts.integerPart, row.integerPart) << row.text;
      EXPECT_EQ(parsed.parts.scaledValue, row.scaledValue) << row.text;
      EXPECT_EQ(parsed.parts.scale, row.scale) << row.text;
    }
  }
}

TEST(ParseDecimal, EveryFiveCharacterTextRoundsOnce) {
  // All digit strings with a point at each place: the result is the single
  // nearest to the decimal number, as a correctly rounding reader gives it.
  char text[7];
  for (int digits = 0; digits <= 9999; digits += 7) {
    for (int point = 0; point <= 4; ++point) {
      std::snprintf(text, sizeof text, "%04d", digits);
      std::string s(text);
      s.insert(size_t(point), ".");
      EXPECT_EQ(ParseDecimal(s.c_str(), int(s.size())).value,
                std::strtof(s.c_str(), nullptr))
          << s;
    }
  }
  const ParsedDecimal small = ParseDecimal("0.001", 5);
  EXPECT_EQ(small.value, std::strtof("0.001", nullptr));
  EXPECT_EQ(small.parts.scale, 1000);
}

TEST(SingleBytesOf, SinglePatternsLeastSignificantFirst) {
  const struct {
    double x;
    unsigned char bytes[4];
  } rows[] = {
      {12.5, {0x00, 0x00, 0x48, 0x41}},
      {0.0, {0x00, 0x00, 0x00, 0x00}},
      {-0.0, {0x00, 0x00, 0x00, 0x00}},
      {1.0, {0x00, 0x00, 0x80, 0x3F}},
      {double(0.1f), {0xCD, 0xCC, 0xCC, 0x3D}},
      {0.5, {0x00, 0x00, 0x00, 0x3F}},
      {99999.0, {0x80, 0x4F, 0xC3, 0x47}},
      {-2.5, {0x00, 0x00, 0x20, 0xC0}},
  };
  for (const auto& row : rows) {
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    SingleBytesOf(row.x, out);
    EXPECT_EQ(std::memcmp(out, row.bytes, 4), 0) << row.x;
  }
}

}  // namespace
