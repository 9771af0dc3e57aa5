// --retries N gives every exchange N repeats of its own: bad answers of
// earlier exchanges do not use up the repeats of later ones.
#include <gtest/gtest.h>

#include "end_to_end.h"

namespace e2e {
namespace {

using Retries = EndToEndTest;

constexpr int kTimeoutMs = 100;
const std::vector<std::string> kLabels = {"1:PV", "1:SP", "2:PV"};

TEST_F(Retries, EveryExchangeHasItsOwnRepeats) {
  // Every third answer is lost: each exchange meets at most one bad answer
  // and its one repeat is answered.
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--fault", "drop=every:3"}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(kTimeoutMs, {"-r", "1", "-c", "6"}), kLabels, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  const int drops = log.Faults({"drop"});
  ASSERT_GT(drops, 3);
  EXPECT_EQ(run.statistics.failures, 0) << run.err;
  EXPECT_EQ(run.statistics.retries, drops);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<Variable> vars;
  for (const std::string& label : kLabels) {
    vars.push_back(ParseVariable(label, false));
    EXPECT_EQ(run.Lines("poll", label).size(), 6u) << label;
  }
  ExpectReportedAsSent(run, log, vars, kTimeoutMs);
}

TEST_F(Retries, NoRepeatsMakeEveryBadAnswerFinal) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--fault", "drop=every:3"}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(kTimeoutMs, {"-r", "0", "-c", "4"}), kLabels, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  EXPECT_EQ(run.statistics.retries, 0);
  EXPECT_EQ(run.statistics.failures, log.Faults({"drop"}));
  EXPECT_EQ(run.exitCode, 1);
}

}  // namespace
}  // namespace e2e
