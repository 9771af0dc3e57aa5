// The binary request frames, built from the request's fields alone: a
// length byte, 20 header bytes, the write payload and a byte sum.
#ifndef ZUMIK_FRAMES_BINARY_FRAMES_H
#define ZUMIK_FRAMES_BINARY_FRAMES_H

#include "frames/wire.h"
#include "zumik.h"

// The 22-byte read frame; shape expects 2 x count + 5 bytes with the
// register data at offset 3.
void EncodeBinaryReadFrame(const VarInfo& request, QByteArray& frame,
                           AnswerShape& shape);

// The write frame of 22 + payload bytes; shape expects the 8-byte answer.
void EncodeBinaryWriteFrame(const VarInfo& request, QByteArray& frame,
                            AnswerShape& shape);

#endif  // ZUMIK_FRAMES_BINARY_FRAMES_H
