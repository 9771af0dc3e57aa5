#include "frames/digits.h"

char HexDigit(int value) {
  // Unsigned arithmetic: the character is the low 8 bits, also for values
  // that would overflow a signed addition.
  const unsigned base = value <= 9 ? 0x30u : 0x37u;
  return static_cast<char>(
      static_cast<unsigned char>(base + static_cast<unsigned>(value)));
}
