#include "decode/conversions.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

double DecodeFloat32(unsigned char b0, unsigned char b1, unsigned char b2,
                     unsigned char b3) {
  const std::uint32_t w = std::uint32_t(b0) | std::uint32_t(b1) << 8 |
                          std::uint32_t(b2) << 16 | std::uint32_t(b3) << 24;
  const int exponent = int((w >> 23) & 0xFF);
  // The hidden bit is set for every exponent, zeros and specials included.
  const double significand = double((w & 0x7FFFFF) | 0x800000);
  double magnitude;
  if (exponent >= 128) {
    const int k = exponent - 127 < 23 ? exponent - 127 : 23;
    magnitude = std::ldexp(significand, k - 23);
  } else {
    const int n = 127 - exponent < 32 ? 127 - exponent : 32;
    magnitude = std::ldexp(significand, -(23 + n));
  }
  return (w >> 31) ? -magnitude : magnitude;
}

namespace {

// The low 16 bits of the integer part, defined for every double.
short Low16(double x) {
  if (!(std::fabs(x) < 9.0e18)) return 0;
  return static_cast<short>(
      static_cast<std::uint16_t>(static_cast<std::int64_t>(x) & 0xFFFF));
}

}  // namespace

float ParseDecimal(const char* text, int length, LocalRegister* block) {
  std::uint64_t digits = 0;  // wraps, like the accumulation it replaces,
                             // only for texts far beyond 5 characters
  int decimals = 0;
  for (int p = 1; p <= length; ++p) {
    const unsigned char c = static_cast<unsigned char>(text[p - 1]);
    if (c == '.') {
      decimals = length - p;
    } else if (c >= '0' && c <= '9') {
      digits = digits * 10 + (c - '0');
    } else {
      return 0.0f;
    }
  }
  const double scale = std::pow(10.0, decimals);
  if (block != nullptr) {
    block->scaledValue = Low16(double(digits));
    block->scale = Low16(scale);
    block->integerPart = Low16(std::trunc(double(digits) / scale));
  }
  // Both operands are exact singles for texts of up to 5 characters, so the
  // quotient is rounded once.
  return float(digits) / float(scale);
}

void EncodeFloat32(double x, unsigned char out[4]) {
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
