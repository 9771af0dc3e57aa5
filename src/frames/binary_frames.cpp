// Multi-byte header fields go most significant byte first, each the low
// bits of its request field.
#include "frames/binary_frames.h"

#include <cstring>

namespace {

char* PutBigEndian(char* out, unsigned value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    *out++ = char((value >> shift) & 0xFF);
  return out;
}

// Bytes 0 to 20 and the payload; the length byte (the whole frame with its
// checksum, modulo 256) and the checksum (which covers the length byte)
// close it.
void EncodeBinaryFrame(const VarInfo& r, const QByteArray& payload,
                       QByteArray& frame) {
  const int size = kBinaryHeaderSize + payload.size() + 1;
  frame.resize(size);
  char* out = frame.data();
  out[0] = char(size & 0xFF);
  char* p = out + 1;
  p = PutBigEndian(p, unsigned(r.hostWord0), 1);
  p = PutBigEndian(p, unsigned(r.kind), 1);
  p = PutBigEndian(p, unsigned(r.tag), 1);
  p = PutBigEndian(p, unsigned(r.station), 1);
  p = PutBigEndian(p, unsigned(r.area), 2);
  p = PutBigEndian(p, unsigned(r.start), 4);
  p = PutBigEndian(p, unsigned(r.count), 2);
  p = PutBigEndian(p, unsigned(r.aux1), 4);
  p = PutBigEndian(p, unsigned(r.aux2), 4);
  if (!payload.isEmpty())
    std::memcpy(p, payload.constData(), size_t(payload.size()));
  const int sum = ByteSum(reinterpret_cast<const unsigned char*>(out),
                          std::uint16_t(size - 1));
  out[size - 1] = char(sum & 0xFF);
}

}  // namespace

bool BinaryStationFits(int station) { return station >= 0 && station <= 255; }

bool BinaryWriteFits(int station, int payloadSize) {
  return BinaryStationFits(station) && payloadSize <= kBinaryPayloadLimit;
}

bool EncodeBinaryReadFrame(const VarInfo& request, QByteArray& frame,
                           AnswerShape& shape) {
  if (!BinaryStationFits(request.station)) return false;
  EncodeBinaryFrame(request, QByteArray(), frame);
  // Two bytes per register; the count wraps like its 32-bit field.
  const unsigned field = 2u * unsigned(request.count);
  shape = {int(field + 5u), kBinaryValueOffset, int(field)};
  return true;
}

bool EncodeBinaryWriteFrame(const VarInfo& request, QByteArray& frame,
                            AnswerShape& shape) {
  if (!BinaryWriteFits(request.station, request.payload.size())) return false;
  EncodeBinaryFrame(request, request.payload, frame);
  shape = {kBinaryWriteAnswerSize, 0, 0};
  return true;
}
