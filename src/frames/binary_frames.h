// The binary request frames, built from the request's fields alone: a
// length byte, 20 header bytes, the write payload and a byte sum.
#ifndef ZUMIK_FRAMES_BINARY_FRAMES_H
#define ZUMIK_FRAMES_BINARY_FRAMES_H

#include "frames/wire.h"
#include "zumik.h"

// The station byte addresses stations 0 to 255: a request for any other
// station would reach the one its low 8 bits name.
bool BinaryStationFits(int station);

// The length byte counts up to 255 bytes: 22 of frame and 233 of payload.
constexpr int kBinaryPayloadLimit = 233;

// A binary write goes to a station the station byte can address, with no
// more payload than the length byte can count.
bool BinaryWriteFits(int station, int payloadSize);

// The 22-byte read frame; shape expects 2 x count + 5 bytes with the
// register data at offset 3. False, and nothing filled, for a station the
// station byte cannot address.
bool EncodeBinaryReadFrame(const VarInfo& request, QByteArray& frame,
                           AnswerShape& shape);

// The write frame of 22 + payload bytes; shape expects the 8-byte answer.
// False, and nothing filled, for a write BinaryWriteFits refuses.
bool EncodeBinaryWriteFrame(const VarInfo& request, QByteArray& frame,
                            AnswerShape& shape);

#endif  // ZUMIK_FRAMES_BINARY_FRAMES_H
