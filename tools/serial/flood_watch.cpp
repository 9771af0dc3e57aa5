/*
 * Totals a peer's bytes in windows of about one second and, once a window passes kFloodBytes,
 * stores a message that makes each later Count fail until Reset.
 */
#include "flood_watch.h"

namespace serial {

void FloodWatch::Reset() {
  inWindow_ = 0;
  flood_.clear();
}

bool FloodWatch::Count(std::size_t bytes) {
  if (!flood_.empty()) return false;
  const Deadline now = Clock::now();
  if (inWindow_ == 0 || now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  // Exactly 262144 bytes in a window still pass; 262145 flood.
  inWindow_ += bytes;
  if (inWindow_ <= kFloodBytes) return true;
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart_)
          .count();
  flood_ = "flooded: the far end sent " + std::to_string(inWindow_) +
           " bytes within " + std::to_string(ms) +
           " ms, more than a serial line carries";
  return false;
}

}  // namespace serial
