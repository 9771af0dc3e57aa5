/*
 * Doubles the span with each draw, 0.5, 1, 2, 4, 8, then 10 seconds, until a lasting connection
 * resets it.
 */
#include "backoff.h"

#include <algorithm>

namespace gateway {

double Backoff::Next() {
  std::uniform_real_distribution<double> upperHalf(span_ / 2, span_);
  const double pause = upperHalf(random_);
  span_ = std::min(2 * span_, kLongestSeconds);
  return pause;
}

void Backoff::Ended(double seconds) {
  if (seconds >= kLastingSeconds) span_ = kFirstSeconds;
}

}  // namespace gateway
