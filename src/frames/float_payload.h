// The number a write payload carries: four bytes of a single, least
// significant first.
#ifndef ZUMIK_FRAMES_FLOAT_PAYLOAD_H
#define ZUMIK_FRAMES_FLOAT_PAYLOAD_H

// Reads four payload bytes (b0 least significant) as a single, with fixed
// limits: magnitudes of 2^24 and more (infinities and NaNs included) come
// out as the 24-bit significand, magnitudes below 2^-32 (zero included)
// between 2^-32 and 2^-31.
double PayloadValue(unsigned char b0, unsigned char b1, unsigned char b2,
                    unsigned char b3);

#endif  // ZUMIK_FRAMES_FLOAT_PAYLOAD_H
