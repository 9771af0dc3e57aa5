// Conversions between value texts, numbers and 4-byte singles.
#ifndef ZUMIK_DECODE_CONVERSIONS_H
#define ZUMIK_DECODE_CONVERSIONS_H

#include <cstdint>

// The three numbers the host's parser block receives for a parsed text.
struct DecimalParts {
  short integerPart;  // the integer part
  short scaledValue;  // all digits read as one integer
  short scale;        // 10 to the number of decimals
};

struct ParsedDecimal {
  bool isNumber;  // false: a character other than a digit or a point
  float value;    // 0 when not a number
  DecimalParts parts;
  // The digits and the points read (when not a number, those before the
  // first other character).
  int digitCount;
  int pointCount;
};

// Reads digits and decimal points (the last point sets the scale); an empty
// text is 0. Each part is the low 16 bits of its 32-bit value.
ParsedDecimal ParseDecimal(const char* text, int length);

// The single-precision pattern of x, least significant byte first.
void SingleBytesOf(double x, unsigned char out[4]);

#endif  // ZUMIK_DECODE_CONVERSIONS_H
