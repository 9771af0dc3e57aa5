// Block checks and digit characters of the request frames.
#ifndef ZUMIK_FRAMES_CHECKSUM_H
#define ZUMIK_FRAMES_CHECKSUM_H

#include <cstdint>

// Sum of the first count bytes, each 0 to 255; callers keep the low 8 bits.
int ByteSum(const unsigned char* bytes, std::uint16_t count);

// XOR of the first count bytes (the first byte alone for a count of 1).
unsigned char XorCheck(const unsigned char* bytes, std::uint16_t count);

// 0 to 9 give the digits, 10 and above the letters from A on; a negative
// value gives a character below the digit 0.
char HexDigit(int value);

#endif  // ZUMIK_FRAMES_CHECKSUM_H
