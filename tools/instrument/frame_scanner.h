// Finding request frames in the byte stream of a line: bytes arrive in
// pieces of any size, with noise before, between and inside frames, and
// frames of both families may follow each other without a gap.
#ifndef ZUMIK_TOOLS_FRAME_SCANNER_H
#define ZUMIK_TOOLS_FRAME_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <deque>

#include "instrument.h"

namespace instrument {

class FrameScanner {
 public:
  // Appends bytes as they came off the line and takes out every frame that
  // is whole.
  void Feed(const Bytes& bytes);
  void Feed(const char* data, std::size_t size);

  // The line has been quiet for a while: whatever waits at the front for more
  // bytes will not complete. Takes out what is whole, drops the rest.
  void LineIdle();

  // The oldest frame taken out and not yet fetched; false when there is none.
  // ASCII frames come with or without a good block check (the instrument
  // answers a bad write frame with NAK); a binary frame with a bad checksum
  // comes only when nothing else in the buffer can be a frame.
  bool Next(Bytes* frame);

  // Bytes held for a frame that may still complete.
  std::size_t Pending() const { return buffer_.size(); }
  // Bytes thrown away as line noise so far.
  std::uint64_t NoiseBytes() const { return noise_; }

 private:
  void Scan(bool idle);
  void Take(std::size_t at, std::size_t size);
  void Discard(std::size_t size);

  Bytes buffer_;
  std::deque<Bytes> ready_;
  std::uint64_t noise_ = 0;
};

}  // namespace instrument

#endif  // ZUMIK_TOOLS_FRAME_SCANNER_H
