#include "frame_scanner.h"

namespace instrument {

namespace {

// What the bytes from one position on can be.
enum class Shape {
  kNoFrame,    // no frame starts here
  kPartial,    // the start of a frame, more bytes needed to tell
  kFrame,      // a whole frame
  kBadBinary,  // a whole binary frame by its length, with a bad checksum
};

struct Candidate {
  Shape shape = Shape::kNoFrame;
  std::size_t size = 0;
};

bool IsTensDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

bool IsUnitsDigit(char c) { return c >= '0' && c <= '9'; }

// EOT, the station's digit pairs, then either a mnemonic and ENQ (poll) or
// STX, mnemonic, five value characters, ETX and the block check (write).
// The mnemonic and value bytes are not checked: a host may send codes that
// no instrument knows, and those are still frames on the line.
Candidate AsciiAt(const Bytes& b, std::size_t at) {
  const std::size_t have = b.size() - at;
  auto byte = [&](std::size_t k) { return b[at + k]; };
  for (std::size_t k = 1; k <= 4 && k < have; ++k) {
    const bool digit = k <= 2 ? IsTensDigit(byte(k)) : IsUnitsDigit(byte(k));
    if (!digit || ((k == 2 || k == 4) && byte(k) != byte(k - 1))) return {};
  }
  if (have < 6) return {Shape::kPartial, 0};
  const bool write = byte(5) == kStx;
  const std::size_t size = write ? kWriteFrameSize : kPollFrameSize;
  const std::size_t end = size - (write ? 2 : 1);  // where ETX or ENQ stands
  if (have <= end) return {Shape::kPartial, 0};
  if (byte(end) != (write ? kEtx : kEnq)) return {};
  if (have < size) return {Shape::kPartial, 0};
  return {Shape::kFrame, size};
}

// A length byte of at least 22, a kind byte of 0 (read, always 22 bytes) or
// 1 (write), and the byte sum of all but the last byte in the last.
Candidate BinaryAt(const Bytes& b, std::size_t at) {
  const std::size_t have = b.size() - at;
  const std::size_t size = static_cast<unsigned char>(b[at]);
  if (size < kBinaryMinFrameSize) return {};
  if (have >= 3) {
    const unsigned kind = static_cast<unsigned char>(b[at + 2]);
    if (kind > 1 || (kind == 0 && size != kBinaryMinFrameSize)) return {};
  }
  if (have < size) return {Shape::kPartial, 0};
  const bool sumOk = SumOf(b, at, at + size - 1) ==
                     static_cast<unsigned char>(b[at + size - 1]);
  return {sumOk ? Shape::kFrame : Shape::kBadBinary, size};
}

Candidate At(const Bytes& b, std::size_t at, bool idle) {
  Candidate c = b[at] == kEot ? AsciiAt(b, at) : BinaryAt(b, at);
  // Once the line is quiet, nothing is coming to complete a partial frame.
  if (idle && c.shape == Shape::kPartial) c.shape = Shape::kNoFrame;
  return c;
}

// Whether a frame that is still arriving starts inside [from, to).
bool PartialWithin(const Bytes& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (At(b, i, false).shape == Shape::kPartial) return true;
  return false;
}

}  // namespace

void FrameScanner::Feed(const Bytes& bytes) {
  buffer_ += bytes;
  Scan(false);
}

void FrameScanner::Feed(const char* data, std::size_t size) {
  buffer_.append(data, size);
  Scan(false);
}

void FrameScanner::LineIdle() { Scan(true); }

bool FrameScanner::Next(Bytes* frame) {
  if (ready_.empty()) return false;
  *frame = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

void FrameScanner::Take(std::size_t at, std::size_t size) {
  noise_ += at;
  ready_.push_back(buffer_.substr(at, size));
  buffer_.erase(0, at + size);
}

void FrameScanner::Discard(std::size_t size) {
  noise_ += size;
  buffer_.erase(0, size);
}

// Takes out whole frames from the front on. A position that holds the start
// of a frame (or a binary frame with a bad checksum) does not stop the
// search: junk that looks like a length byte must not hide the real frame
// that follows it, so a whole frame further on wins over it.
void FrameScanner::Scan(bool idle) {
  for (;;) {
    std::size_t held = Bytes::npos;
    Candidate heldAt;
    bool took = false;
    for (std::size_t i = 0; i < buffer_.size() && !took; ++i) {
      const Candidate c = At(buffer_, i, idle);
      if (c.shape == Shape::kFrame) {
        // A bad binary frame wholly before this one was a frame of its own.
        if (heldAt.shape == Shape::kBadBinary && held + heldAt.size <= i)
          Take(held, heldAt.size);
        else
          Take(i, c.size);
        took = true;
      } else if (c.shape != Shape::kNoFrame && held == Bytes::npos) {
        held = i;
        heldAt = c;
      }
    }
    if (took) continue;
    if (held == Bytes::npos) {
      Discard(buffer_.size());
      return;
    }
    // A bad binary frame is given out unless a frame that is still
    // arriving starts inside it.
    if (heldAt.shape == Shape::kBadBinary &&
        (idle || !PartialWithin(buffer_, held + 1, held + heldAt.size))) {
      Take(held, heldAt.size);
      continue;
    }
    Discard(held);
    return;
  }
}

}  // namespace instrument
