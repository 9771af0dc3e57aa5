#include "frames/wire.h"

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
