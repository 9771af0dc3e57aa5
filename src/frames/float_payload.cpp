#include "frames/float_payload.h"

#include <cmath>
#include <cstdint>

double PayloadValue(unsigned char b0, unsigned char b1, unsigned char b2,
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
