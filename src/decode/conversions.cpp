#include "decode/conversions.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// 10 to the powers 0 to 22 are all exact doubles, which pow gives exactly as
// well: the table gives the same scale without the cost of the call.
constexpr int kExactPowers = 23;

struct PowersOfTen {
  double value[kExactPowers];
  constexpr PowersOfTen() : value() {
    double p = 1.0;
    for (int k = 0; k < kExactPowers; ++k, p *= 10.0) value[k] = p;
  }
};

constexpr PowersOfTen kPowersOfTen;

double PowerOfTen(int n) {
  return n < kExactPowers ? kPowersOfTen.value[n] : std::pow(10.0, n);
}

// The low 16 bits of the integer part, defined for every double.
short Low16(double x) {
  if (!(std::fabs(x) < 9.0e18)) return 0;
  return static_cast<short>(
      static_cast<std::uint16_t>(static_cast<std::int64_t>(x) & 0xFFFF));
}

DecimalParts PartsOf(std::uint64_t digits, double scale) {
  return {Low16(std::trunc(double(digits) / scale)), Low16(double(digits)),
          Low16(scale)};
}

}  // namespace

ParsedDecimal ParseDecimal(const char* text, int length) {
  std::uint64_t digits = 0;  // wraps, like the accumulation it replaces,
                             // only for texts far beyond 5 characters
  int decimals = 0;
  int digitCount = 0;
  int pointCount = 0;
  for (int p = 1; p <= length; ++p) {
    const unsigned char c = static_cast<unsigned char>(text[p - 1]);
    if (c == '.') {
      ++pointCount;
      decimals = length - p;
    } else if (c >= '0' && c <= '9') {
      ++digitCount;
      digits = digits * 10 + (c - '0');
    } else {
      return {false, 0.0f, {0, 0, 0}, digitCount, pointCount};
    }
  }
  const double scale = PowerOfTen(decimals);
  // Both operands are exact singles for texts of up to 5 characters, so the
  // quotient is rounded once.
  return {true, float(digits) / float(scale), PartsOf(digits, scale),
          digitCount, pointCount};
}

void SingleBytesOf(double x, unsigned char out[4]) {
  std::uint32_t w = 0;  // zero of either sign gives four 0x00 bytes
  if (x != 0.0) {
    // Out of range would be undefined as a conversion; it is infinity here.
    const bool inRange = std::isnan(x) || std::fabs(x) <= double(FLT_MAX);
    const float single =
        inRange ? static_cast<float>(x) : (x < 0 ? -HUGE_VALF : HUGE_VALF);
    std::memcpy(&w, &single, sizeof w);
  }
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(w >> (8 * i));
}
