// The recent samples of one variable, in a ring of a fixed length set when
// the plan is made: the oldest sample gives way to the newest, and the
// ring never grows.
#ifndef ZUMIK_TOOLS_GATEWAY_HTTP_HISTORY_H
#define ZUMIK_TOOLS_GATEWAY_HTTP_HISTORY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace liveview {

// A value, or the moment a variable turned bad or stale (a gap in its
// trend) with or without the value it kept.
struct Sample {
  std::int64_t timeMs = 0;
  float value = 0;
  std::uint8_t quality = 0;  // a gateway::Quality
  bool hasValue = true;
};

class History {
 public:
  explicit History(std::size_t capacity = 0);

  void Add(const Sample& sample);
  // The samples at or after sinceMs, oldest first.
  std::vector<Sample> Since(std::int64_t sinceMs) const;
  std::size_t capacity() const { return ring_.size(); }
  std::size_t size() const { return count_; }

 private:
  std::vector<Sample> ring_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

// The length of each variable's ring: samples, or less where the rings of
// all variables would take more than maxBytes together.
std::size_t HistoryCapacity(std::size_t samples, std::size_t maxBytes,
                            std::size_t variables);

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_HISTORY_H
