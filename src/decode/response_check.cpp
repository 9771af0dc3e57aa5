// Judges an answer against the frame in flight: 1 a read answer whose block
// check holds, 2 an acknowledged write, 0 anything else.
#include "core/driver.h"
#include "frames/checksum.h"
#include "frames/frame_constants.h"

namespace {

const unsigned char* Bytes(const QByteArray& a) {
  return reinterpret_cast<const unsigned char*>(a.constData());
}

// A write is acknowledged by a single ACK (ASCII) or, for a binary write
// frame, by an 8-byte answer whose last byte is the XOR of bytes 1 to 6.
int CheckWriteAnswer(const QByteArray& response, int count, bool binary) {
  if (binary) {
    if (count != kBinaryWriteAnswerSize || response.size() < count) return 0;
    const unsigned char* b = Bytes(response);
    return XorCheck(b + 1, kBinaryWriteAnswerSize - 2) == b[7] ? 2 : 0;
  }
  return count == kWriteAnswerSize && !response.isEmpty() &&
                 response.at(0) == kAck
             ? 2
             : 0;
}

}  // namespace

int ZUMIK::CheckResponse(const QByteArray& response, int count) const {
  const ComFrame& frame = sendList.first();
  const int kind = frame.request.kind;
  if (kind == 1)
    return CheckWriteAnswer(response, count, IsBinaryFrame(frame.frame.size()));
  // The block check covers bytes 1 to count - 2 and stands in the last byte;
  // fewer than 3 bytes leave nothing to cover.
  if (count < 3 || count > response.size()) return 0;
  const unsigned char* b = Bytes(response);
  if (XorCheck(b + 1, std::uint16_t(count - 2)) != b[count - 1]) return 0;
  return kind == 0 ? 1 : 0;
}
