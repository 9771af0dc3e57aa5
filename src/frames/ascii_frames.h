// The ASCII request frames, built from the request's fields alone: the poll
// frame that reads one parameter and the write frame that sets one.
#ifndef ZUMIK_FRAMES_ASCII_FRAMES_H
#define ZUMIK_FRAMES_ASCII_FRAMES_H

#include "frames/wire.h"
#include "zumik.h"

// A poll frame reads a parameter of area 0; it names no other area.
inline bool PollFrameFits(int area) { return area == 0; }

// Fills frame with EOT, the station's tens digit twice, its units digit
// twice, the two mnemonic characters and ENQ, and shape with the 10-byte
// answer it expects. False, and nothing filled, for a request
// PollFrameFits refuses.
bool EncodeAsciiPollFrame(const VarInfo& request, QByteArray& frame,
                          AnswerShape& shape);

// Fills frame with EOT, the station digits, STX, the mnemonic, the value of
// the payload's first four bytes as three digits, a point and one decimal
// (truncated), ETX and the XOR of the mnemonic up to ETX; shape expects the
// single ACK. False, and nothing filled, for an area other than 0, a payload
// of 3 bytes or fewer, or a value the five characters cannot show.
bool EncodeAsciiWriteFrame(const VarInfo& request, QByteArray& frame,
                           AnswerShape& shape);

// False when the value an ASCII write frame would send from a payload of
// size bytes that starts with head cannot be shown by its five characters
// (0.0 to 999.9). A payload of 3 bytes or fewer sends no value and fits.
bool PayloadFitsWriteField(const unsigned char* head, int size);

#endif  // ZUMIK_FRAMES_ASCII_FRAMES_H
