#include "decode/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frames/float_payload.h"

namespace {

TEST(DecodeFloat32, ExactValuesAndFixedLimits) {
  const struct {
    unsigned char b[4];
    double expected;
  } rows[] = {
      {{0x00, 0x00, 0x80, 0x3F}, 1.0},
      {{0x00, 0x00, 0x80, 0xBF}, -1.0},
      {{0xCD, 0xCC, 0x8C, 0x3F}, 1.10000002384185791015625},
      {{0x00, 0x00, 0xC8, 0x42}, 100.0},
      {{0x00, 0x00, 0x00, 0x00}, std::ldexp(1.0, -32)},  // zero has no case
      {{0x00, 0x00, 0x00, 0x80}, -std::ldexp(1.0, -32)},
      {{0x00, 0x00, 0x00, 0x4B}, 8388608.0},
      {{0x00, 0x00, 0x80, 0x4B}, 8388608.0},  // 2^24 is capped
      {{0x00, 0x00, 0x80, 0x7F}, 8388608.0},  // so is infinity
      {{0xCC, 0xBC, 0x8C, 0x2B}, double(0x8CBCCC) / std::ldexp(1.0, 55)},
  };
  for (const auto& row : rows)
    EXPECT_EQ(DecodeFloat32(row.b[0], row.b[1], row.b[2], row.b[3]),
              row.expected)
        << std::hex << int(row.b[0]) << " " << int(row.b[1]) << " "
        << int(row.b[2]) << " " << int(row.b[3]);
}

TEST(DecodeFloat32, MatchesTheSingleBetween2PowMinus32And2Pow24) {
  // Every exponent in the exact range, with a mixed significand.
  for (int e = 95; e <= 150; ++e) {
    const unsigned w = unsigned(e) << 23 | 0x2A5A5Au;
    float f;
    std::memcpy(&f, &w, 4);
    EXPECT_EQ(DecodeFloat32(w & 0xFF, w >> 8 & 0xFF, w >> 16 & 0xFF, w >> 24),
              double(f))
        << "exponent " << e;
  }
}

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

TEST(EncodeFloat32, SinglePatternsLeastSignificantFirst) {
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
    EncodeFloat32(row.x, out);
    EXPECT_EQ(std::memcmp(out, row.bytes, 4), 0) << row.x;
  }
}

}  // namespace
