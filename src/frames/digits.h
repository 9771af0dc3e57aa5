// The digit characters of station addresses and written values.
#ifndef ZUMIK_FRAMES_DIGITS_H
#define ZUMIK_FRAMES_DIGITS_H

// 0 to 9 give the digits, 10 and above the letters from A on; a negative
// value gives a character below the digit 0.
char HexDigit(int value);

#endif  // ZUMIK_FRAMES_DIGITS_H
