// --probe-max: a station that stopped answering is probed instead of asked
// on every pass, and its other reads fail at once without going on the
// line, so that it no longer costs the healthy stations its timeouts.
#include <gtest/gtest.h>

#include "end_to_end.h"

namespace e2e {
namespace {

constexpr int kTimeoutMs = 100;
constexpr long kPasses = 20;
constexpr long kRetries = 2;
// Station 9 is not there. Its first two reads go out with their repeats;
// then it is probed, a second later and twice as long after each probe.
const std::vector<std::string> kLabels = {"1:PV", "9:PV"};

long FramesTo(const SimLog& log, int station) {
  long n = 0;
  for (const SimRequest& r : log.requests) n += r.request.station == station;
  return n;
}

class Probing : public EndToEndTest {
 protected:
  void Run(long passes, const std::vector<std::string>& more, PollRun* run,
           SimLog* log) {
    ASSERT_NO_FATAL_FAILURE(StartSimulator({"-S", "1"}));
    std::vector<std::string> options = {"-c", std::to_string(passes)};
    options.insert(options.end(), more.begin(), more.end());
    ASSERT_NO_FATAL_FAILURE(
        RunPoll(HostOptions(kTimeoutMs, options), kLabels, run));
    ASSERT_NO_FATAL_FAILURE(StopSimulator(log));
  }
};

TEST_F(Probing, ASilentStationIsProbedAndItsOtherReadsAreNotSent) {
  PollRun run;
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(Run(kPasses, {"--probe-max", "30"}, &run, &log));
  const long silentReads = 2;
  const long frames = FramesTo(log, 9);
  // Each pass reads 9:PV once: sent with its repeats, probed (one frame)
  // or not sent. The probes are few: the run lasts a few seconds.
  const long probes = frames - silentReads * (1 + kRetries);
  EXPECT_GE(probes, 0) << run.err;
  EXPECT_LE(probes, 4) << run.err;
  EXPECT_EQ(run.statistics.unsent, kPasses - silentReads - probes) << run.err;
  EXPECT_EQ(run.statistics.exchanges, kPasses + frames) << run.err;
  EXPECT_EQ(run.statistics.failures, silentReads + probes) << run.err;
  EXPECT_EQ(run.Lines("poll", "9:PV").size(), std::size_t(kPasses));
  EXPECT_EQ(run.Lines("poll", "1:PV").size(), std::size_t(kPasses));
  EXPECT_EQ(run.exitCode, 1);
}

TEST_F(Probing, IsOffUnlessAsked) {
  PollRun run;
  SimLog log;
  const long passes = 3;
  ASSERT_NO_FATAL_FAILURE(Run(passes, {}, &run, &log));
  EXPECT_EQ(FramesTo(log, 9), passes * (1 + kRetries)) << run.err;
  EXPECT_EQ(run.statistics.unsent, 0);
}

}  // namespace
}  // namespace e2e
