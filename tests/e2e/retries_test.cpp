// --retries N gives every exchange N repeats of its own: bad answers of
// earlier exchanges do not use up the repeats of later ones.
#include <gtest/gtest.h>

#include "end_to_end.h"

namespace e2e {
namespace {

constexpr int kTimeoutMs = 100;
const std::vector<std::string> kLabels = {"1:PV", "1:SP", "2:PV"};

class Retries : public EndToEndTest {
 protected:
  // Polls the labels against a simulator that loses every third answer.
  void PollLosingEveryThird(const std::string& retries,
                            const std::string& passes, PollRun* run,
                            SimLog* log) {
    ASSERT_NO_FATAL_FAILURE(StartSimulator({"--fault", "drop=every:3"}));
    ASSERT_NO_FATAL_FAILURE(RunPoll(
        HostOptions(kTimeoutMs, {"-r", retries, "-c", passes}), kLabels, run));
    ASSERT_NO_FATAL_FAILURE(StopSimulator(log));
  }
};

TEST_F(Retries, EveryExchangeHasItsOwnRepeats) {
  // Each exchange meets at most one bad answer, and its one repeat is
  // answered.
  PollRun run;
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(PollLosingEveryThird("1", "6", &run, &log));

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
  PollRun run;
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(PollLosingEveryThird("0", "4", &run, &log));

  EXPECT_EQ(run.statistics.retries, 0);
  EXPECT_EQ(run.statistics.failures, log.Faults({"drop"}));
  EXPECT_EQ(run.exitCode, 1);
}

}  // namespace
}  // namespace e2e
