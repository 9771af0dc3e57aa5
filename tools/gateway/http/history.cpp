/*
 * Keeps samples in a ring that overwrites its oldest entry once full; a ring of length zero stores
 * nothing.
 */
#include "history.h"

#include <algorithm>

namespace liveview {

History::History(std::size_t capacity) : ring_(capacity) {}

void History::Add(const Sample& sample) {
  if (ring_.empty()) return;
  ring_[next_] = sample;
  next_ = (next_ + 1) % ring_.size();
  count_ = std::min(count_ + 1, ring_.size());
}

std::vector<Sample> History::Since(std::int64_t sinceMs) const {
  std::vector<Sample> out;
  if (count_ == 0) return out;
  // In a ring of 4 with next_ 1 and count_ 3 this is 2; adding the size first keeps the unsigned
  // difference from going below zero.
  const std::size_t oldest = (next_ + ring_.size() - count_) % ring_.size();
  for (std::size_t i = 0; i < count_; ++i) {
    const Sample& s = ring_[(oldest + i) % ring_.size()];
    if (s.timeMs >= sinceMs) out.push_back(s);
  }
  return out;
}

std::size_t HistoryCapacity(std::size_t samples, std::size_t maxBytes,
                            std::size_t variables) {
  if (variables == 0) return samples;
  return std::min(samples, maxBytes / (variables * sizeof(Sample)));
}

}  // namespace liveview
