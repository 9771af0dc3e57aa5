// The pauses between attempts to reach the broker. They start at half a
// second and double up to ten seconds, so that a broker that comes back
// after a long outage is reached within ten seconds; each pause is drawn
// at random from the upper half of its span, so that the gateways of a
// plant that lost one broker together do not all come back at the same
// moment. Only a connection that lasted starts them afresh: a broker that
// accepts and drops every connection (or hands it to another client at
// once) sees them grow.
#ifndef ZUMIK_TOOLS_GATEWAY_BACKOFF_H
#define ZUMIK_TOOLS_GATEWAY_BACKOFF_H

#include <random>

namespace gateway {

class Backoff {
 public:
  static constexpr double kFirstSeconds = 0.5;
  static constexpr double kLongestSeconds = 10;
  // A connection that stood this long was no flap.
  static constexpr double kLastingSeconds = 10;

  explicit Backoff(unsigned seed) : random_(seed) {}

  // The pause before the next attempt; the one after it is longer, up to
  // the cap.
  double Next();
  // A connection that the broker had accepted ended after `seconds`.
  void Ended(double seconds);

 private:
  double span_ = kFirstSeconds;
  std::minstd_rand random_;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_BACKOFF_H
