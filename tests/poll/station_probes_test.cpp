// The schedule of the stations that stopped answering, step by step: when
// a station is probed, how the pause grows and where it stops, and what
// puts a station back on every pass.
#include "station_probes.h"

#include <gtest/gtest.h>

namespace {

using host::StationProbes;
using Verdict = StationProbes::Verdict;

// A read of the station at `at` that is decided, and if it goes out
// (asked or probed), gets no byte back.
Verdict SilentRead(StationProbes& p, int station, double at) {
  const Verdict v = p.Decide(station, at);
  if (v != Verdict::kSkip) p.Silent(station, true, at);
  return v;
}

TEST(StationProbes, TwoSilentReadsMakeProbesThatDoubleUpToTheLongestPause) {
  StationProbes p(5);
  EXPECT_EQ(SilentRead(p, 9, 0), Verdict::kAsk);
  EXPECT_FALSE(p.probing(9));
  // A repeat that got nothing is no settled read.
  p.Silent(9, false, 0.1);
  EXPECT_FALSE(p.probing(9));
  EXPECT_EQ(SilentRead(p, 9, 0.2), Verdict::kAsk);
  EXPECT_TRUE(p.probing(9));
  EXPECT_FALSE(p.probing(1));
  // Probes 1, 2, 4 and then 5 s apart, each counted from the last one.
  const std::vector<std::pair<double, Verdict>> timeline = {
      {0.5, Verdict::kSkip},  {1.2, Verdict::kProbe},  {3.1, Verdict::kSkip},
      {3.2, Verdict::kProbe}, {7.1, Verdict::kSkip},   {7.2, Verdict::kProbe},
      {12.1, Verdict::kSkip}, {12.2, Verdict::kProbe}, {17.2, Verdict::kProbe},
  };
  for (const auto& [at, verdict] : timeline)
    EXPECT_EQ(SilentRead(p, 9, at), verdict) << at;
  // Other stations are asked as usual meanwhile.
  EXPECT_EQ(p.Decide(1, 17.3), Verdict::kAsk);
}

TEST(StationProbes, AnyAnswerPutsTheStationBackOnEveryPass) {
  StationProbes p(30);
  SilentRead(p, 3, 0);
  SilentRead(p, 3, 1);
  ASSERT_TRUE(p.probing(3));
  ASSERT_EQ(p.Decide(3, 2), Verdict::kProbe);
  p.Answered(3);
  EXPECT_FALSE(p.probing(3));
  EXPECT_EQ(p.Decide(3, 2.1), Verdict::kAsk);
  // And it takes two silent reads again before the next probing.
  EXPECT_EQ(SilentRead(p, 3, 2.2), Verdict::kAsk);
  EXPECT_FALSE(p.probing(3));
}

TEST(StationProbes, AnAnswerBetweenSilentReadsStartsTheCountAfresh) {
  StationProbes p(30);
  SilentRead(p, 4, 0);
  p.Answered(4);
  SilentRead(p, 4, 1);
  EXPECT_FALSE(p.probing(4));
}

TEST(StationProbes, ALongestPauseOfZeroProbesNothing) {
  StationProbes p(0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SilentRead(p, 9, i), Verdict::kAsk);
  EXPECT_FALSE(p.probing(9));
}

}  // namespace
