#include "frames/checksum.h"

int ByteSum(const unsigned char* bytes, std::uint16_t count) {
  int sum = 0;
  for (unsigned i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

unsigned char XorCheck(const unsigned char* bytes, std::uint16_t count) {
  unsigned char check = 0;
  for (unsigned i = 0; i < count; ++i) check ^= bytes[i];
  return check;
}

char HexDigit(int value) {
  // Unsigned arithmetic: the character is the low 8 bits, also for values
  // that would overflow a signed addition.
  const unsigned base = value <= 9 ? 0x30u : 0x37u;
  return static_cast<char>(
      static_cast<unsigned char>(base + static_cast<unsigned>(value)));
}
