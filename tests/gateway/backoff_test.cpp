// The pauses between attempts to reach the broker, as pure arithmetic:
// each within the upper half of a span that doubles up to the cap, drawn
// at random, and started afresh only by a connection that lasted.
#include "backoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using gateway::Backoff;

TEST(Backoff, PausesGrowToTheCapWithinTheUpperHalfOfTheirSpan) {
  Backoff b(7);
  double span = Backoff::kFirstSeconds, last = 0;
  for (int i = 0; i < 20; ++i) {
    const double pause = b.Next();
    EXPECT_GE(pause, span / 2) << i;
    EXPECT_LE(pause, span) << i;
    EXPECT_LE(pause, Backoff::kLongestSeconds) << i;
    last = pause;
    span = std::min(2 * span, Backoff::kLongestSeconds);
  }
  EXPECT_GE(last, Backoff::kLongestSeconds / 2);
}

TEST(Backoff, OnlyAConnectionThatLastedStartsThePausesAfresh) {
  Backoff b(7);
  for (int i = 0; i < 10; ++i) b.Next();
  b.Ended(Backoff::kLastingSeconds / 2);  // accepted and dropped: a flap
  EXPECT_GE(b.Next(), Backoff::kLongestSeconds / 2);
  b.Ended(Backoff::kLastingSeconds);
  EXPECT_LE(b.Next(), Backoff::kFirstSeconds);
}

// Gateways that lost one broker together come back spread out.
TEST(Backoff, GatewaysWithOtherSeedsPauseDifferently) {
  std::set<double> pauses;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    Backoff b(seed);
    for (int i = 0; i < 6; ++i) b.Next();
    pauses.insert(b.Next());
  }
  EXPECT_GE(pauses.size(), 15u);
}

}  // namespace
