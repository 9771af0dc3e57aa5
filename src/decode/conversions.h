// Conversions between value texts, numbers and 4-byte singles.
#ifndef ZUMIK_DECODE_CONVERSIONS_H
#define ZUMIK_DECODE_CONVERSIONS_H

#include "zumik.h"

// Reads four payload bytes (b0 least significant) as a single, with fixed
// limits: magnitudes of 2^24 and more (infinities and NaNs included) come
// out as the 24-bit significand, magnitudes below 2^-32 (zero included)
// between 2^-32 and 2^-31.
double DecodeFloat32(unsigned char b0, unsigned char b1, unsigned char b2,
                     unsigned char b3);

// Reads digits and decimal points (the last point sets the scale). Any other
// character gives 0 and leaves the block alone; otherwise the three fields
// of block are written, unless block is null.
float ParseDecimal(const char* text, int length, LocalRegister* block);

// The single-precision pattern of x, least significant byte first.
void EncodeFloat32(double x, unsigned char out[4]);

#endif  // ZUMIK_DECODE_CONVERSIONS_H
