// The number a write payload's four bytes carry, as the write frame shows
// it: exact in the range of the field, fixed limits outside it.
#include "frames/float_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(PayloadValue, ExactValuesAndFixedLimits) {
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
    EXPECT_EQ(PayloadValue(row.b[0], row.b[1], row.b[2], row.b[3]),
              row.expected)
        << std::hex << int(row.b[0]) << " " << int(row.b[1]) << " "
        << int(row.b[2]) << " " << int(row.b[3]);
}

TEST(PayloadValue, MatchesTheSingleBetween2PowMinus32And2Pow24) {
  // Every exponent in the exact range, with a mixed significand.
  for (int e = 95; e <= 150; ++e) {
    const unsigned w = unsigned(e) << 23 | 0x2A5A5Au;
    float f;
    std::memcpy(&f, &w, 4);
    EXPECT_EQ(PayloadValue(w & 0xFF, w >> 8 & 0xFF, w >> 16 & 0xFF, w >> 24),
              double(f))
        << "exponent " << e;
  }
}

}  // namespace
