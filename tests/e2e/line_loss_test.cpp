// The far end of the line goes away under a running zumik-poll: the
// simulator is killed. That is no instrument fault: the host says that the
// line has gone and stops with its own exit code, or, with --reconnect,
// opens the line again once a simulator answers on it and polls on.
#include <gtest/gtest.h>
#include <signal.h>

#include "end_to_end.h"

namespace e2e {
namespace {

using LineLoss = EndToEndTest;

// Bounds for a loaded machine; the programs take milliseconds.
constexpr double kWaitSeconds = 10;
constexpr double kSchedulingSlackSeconds = 1;

void KillSimulator(ChildProcess& sim) {
  sim.Signal(SIGKILL);
  ASSERT_EQ(sim.Wait(kWaitSeconds), 128 + SIGKILL);
}

TEST_F(LineLoss, AKilledSimulatorEndsTheRunWithinOneTimeout) {
  constexpr int kTimeoutMs = 1000;
  ASSERT_NO_FATAL_FAILURE(StartSimulator({}));
  ChildProcess poll;
  ASSERT_NO_FATAL_FAILURE(StartPoll(poll, HostOptions(kTimeoutMs, {"-D", "60"}),
                                    {"1:PV", "2:PV"}, device_));
  ASSERT_TRUE(WaitForRecords(dir_.File("poll.out"), 4, kWaitSeconds))
      << ReadFile(dir_.File("poll.err"));

  ASSERT_NO_FATAL_FAILURE(KillSimulator(sim_));
  const double killed = testsupport::MonotonicSeconds();
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(FinishPoll(poll, kWaitSeconds, &run));
  const double took = testsupport::MonotonicSeconds() - killed;

  EXPECT_EQ(run.exitCode, kExitLineLost) << run.err;
  EXPECT_NE(run.err.find("zumik-poll: the line " + device_ + " has gone"),
            std::string::npos)
      << run.err;
  EXPECT_LT(took, kTimeoutMs / 1000.0 + kSchedulingSlackSeconds);
  // The dead line is not taken for silent instruments.
  EXPECT_TRUE(run.statistics.found) << run.err;
  EXPECT_EQ(run.statistics.outages, 1) << run.err;
  EXPECT_EQ(run.statistics.failures, 0) << run.err;
  for (const PollLine& line : run.lines)
    EXPECT_NE(line.status, "failed") << line.op << " " << line.var;
}

TEST_F(LineLoss, ReconnectResumesWithARestartedSimulatorOnTheSameLink) {
  constexpr int kTimeoutMs = 300;
  const std::string link = dir_.File("tty");
  const std::vector<std::string> labels = {"1:PV", "1:SP", "2:PV"};
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--link", link, "--seed", "3"}));
  ChildProcess poll;
  ASSERT_NO_FATAL_FAILURE(
      StartPoll(poll, HostOptions(kTimeoutMs, {"--reconnect", "-D", "60"}),
                labels, link));
  ASSERT_TRUE(WaitForRecords(dir_.File("poll.out"), 3, kWaitSeconds));

  ASSERT_NO_FATAL_FAILURE(KillSimulator(sim_));
  ASSERT_TRUE(WaitForText(dir_.File("poll.err"), "has gone", kWaitSeconds))
      << ReadFile(dir_.File("poll.err"));
  EXPECT_EQ(poll.Wait(0), kStillRunning) << "the host gave up on the line";

  // A new simulator, other values (another seed), the same link.
  ChildProcess second;
  std::string secondDevice;
  ASSERT_NO_FATAL_FAILURE(StartSimulatorNamed(
      second, "sim2", {"--link", link, "--seed", "4", "--stations", "1,2"},
      &secondDevice));
  ASSERT_TRUE(WaitForText(dir_.File("poll.err"), "is back", kWaitSeconds))
      << ReadFile(dir_.File("poll.err"));
  const std::size_t before = Records(dir_.File("poll.out"));
  ASSERT_TRUE(WaitForRecords(dir_.File("poll.out"), before + 6, kWaitSeconds));

  poll.Signal(SIGTERM);
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(FinishPoll(poll, kWaitSeconds, &run));
  EXPECT_EQ(second.Stop(kWaitSeconds), 0);
  const SimLog log = ReadSimLog("sim2");

  EXPECT_EQ(run.exitCode, 0) << run.err;
  const PollStatistics& s = run.statistics;
  EXPECT_EQ(s.outages, 1) << s.line;
  EXPECT_GT(s.outageSeconds, 0) << s.line;
  // The exchange that the loss cut short was neither a repeat nor a
  // failure.
  EXPECT_EQ(s.retries, 0) << s.line;
  EXPECT_EQ(s.failures, 0) << s.line;
  std::vector<Variable> vars;
  for (const std::string& label : labels)
    vars.push_back(ParseVariable(label, false));
  // From the line's return on, every value is one the new simulator sent.
  ExpectReportedAsSent(run.After("line", "back"), log, vars, kTimeoutMs);
}

// An adapter not yet plugged in: with --reconnect the host says once that
// it waits for the line, and polls it once it is there.
TEST_F(LineLoss, ReconnectWaitsForALineMissingAtStart) {
  constexpr int kTimeoutMs = 300;
  const std::string link = dir_.File("line");
  ChildProcess poll;
  ASSERT_NO_FATAL_FAILURE(StartPoll(
      poll, HostOptions(kTimeoutMs, {"--reconnect", "-c", "2", "-D", "20"}),
      {"1:PV"}, link));
  ASSERT_TRUE(
      WaitForText(dir_.File("poll.err"), "waiting for it", kWaitSeconds));
  testsupport::SleepSeconds(0.5);
  EXPECT_EQ(poll.Wait(0), kStillRunning) << "the host gave up on the line";
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--link", link}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(FinishPoll(poll, kWaitSeconds, &run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("waiting for it"), run.err.rfind("waiting for it"))
      << run.err;
  EXPECT_EQ(run.statistics.failures, 0) << run.statistics.line;
}

}  // namespace
}  // namespace e2e
