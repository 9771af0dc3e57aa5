// Binary request frames: a length byte, 20 header bytes from the request
// (multi-byte fields most significant byte first), the write payload, and
// the byte sum of everything before it.
#include "core/driver.h"
#include "frames/checksum.h"
#include "frames/frame_constants.h"

namespace {

void AppendBigEndian(QByteArray& out, unsigned value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    out.append(char((value >> shift) & 0xFF));
}

QByteArray BinaryHeader(const VarInfo& r) {
  QByteArray out;
  out.reserve(kBinaryHeaderSize + r.payload.size() + 1);
  out.append('\0');  // length, set once the size is known
  AppendBigEndian(out, unsigned(r.hostWord0), 1);
  AppendBigEndian(out, unsigned(r.kind), 1);
  AppendBigEndian(out, unsigned(r.tag), 1);
  AppendBigEndian(out, unsigned(r.station), 1);
  AppendBigEndian(out, unsigned(r.area), 2);
  AppendBigEndian(out, unsigned(r.start), 4);
  AppendBigEndian(out, unsigned(r.count), 2);
  AppendBigEndian(out, unsigned(r.aux1), 4);
  AppendBigEndian(out, unsigned(r.aux2), 4);
  return out;
}

// Sets the length byte (the whole frame, checksum included, modulo 256) and
// appends the checksum, which covers the length byte.
void CloseBinaryFrame(QByteArray& frame) {
  frame[0] = char((frame.size() + 1) & 0xFF);
  const int sum =
      ByteSum(reinterpret_cast<const unsigned char*>(frame.constData()),
              std::uint16_t(frame.size()));
  frame.append(char(sum & 0xFF));
}

}  // namespace

void ZUMIK::BuildBinaryReadFrame(const VarInfo& request) {
  QByteArray frame = BinaryHeader(request);
  CloseBinaryFrame(frame);
  // Two bytes per register; the count wraps like its 32-bit field.
  const unsigned field = 2u * unsigned(request.count);
  QueueFrame(frame, int(field + 5u), kBinaryValueOffset, int(field), request);
}

void ZUMIK::BuildBinaryWriteFrame(const VarInfo& request) {
  QByteArray frame = BinaryHeader(request);
  frame.append(request.payload);
  CloseBinaryFrame(frame);
  QueueFrame(frame, kBinaryWriteAnswerSize, 0, 0, request);
  WriteThrough(request);
}
