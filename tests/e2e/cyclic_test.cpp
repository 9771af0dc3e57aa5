// Cyclic reads and writes between the real programs, without faults: every
// value zumik-poll shows is one the simulator sent, and a write comes back
// through the cyclic read.
#include <gtest/gtest.h>

#include "end_to_end.h"

namespace e2e {
namespace {

// Far more than an answer takes without faults.
constexpr int kTimeoutMs = 200;

std::vector<Variable> Parse(const std::vector<std::string>& labels, bool binary,
                            int station = -1) {
  std::vector<Variable> vars;
  for (const std::string& label : labels)
    vars.push_back(ParseVariable(label, binary, station));
  return vars;
}

// Every frame the host sent reached the simulator whole, and every
// exchange succeeded.
void ExpectCleanRun(const PollRun& run, const SimLog& log) {
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.statistics.exchanges, long(log.requests.size()));
  EXPECT_EQ(run.statistics.failures, 0);
  EXPECT_EQ(run.statistics.retries, 0);
  EXPECT_EQ(log.Summary("requests", "bad_check"), 0);
  EXPECT_EQ(log.Summary("requests", "other_station"), 0);
}

using CyclicRead = EndToEndTest;

TEST_F(CyclicRead, AsciiTwoStations) {
  const std::vector<std::string> labels = {"1:PV", "1:OP", "1:SP",
                                           "2:PV", "2:OP", "2:SP"};
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--stations", "1,2", "--seed", "3"}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(kTimeoutMs, {"-c", "10"}), labels, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  ExpectCleanRun(run, log);
  EXPECT_EQ(log.Summary("requests", "poll"), 60);
  const std::vector<Variable> vars = Parse(labels, false);
  ExpectReportedAsSent(run, log, vars, kTimeoutMs);
  for (const Variable& v : vars)
    EXPECT_EQ(ReportedValues(run, v).size(), 10u) << v.label;
}

TEST_F(CyclicRead, BinaryTwoStations) {
  // Far enough apart not to merge into one request: each read refreshes
  // exactly its own variable.
  const std::vector<std::string> labels = {"1:0:0:2", "1:0:20:8", "2:0:1:2",
                                           "2:0:40:4"};
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--stations", "1,2"}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(kTimeoutMs, {"-B", "-R", "8", "-x", "-c", "8"}),
              labels, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  ExpectCleanRun(run, log);
  EXPECT_EQ(log.Summary("requests", "binary_read"), 32);
  ExpectReportedAsSent(run, log, Parse(labels, true), kTimeoutMs);
}

TEST_F(CyclicRead, SingleStationTalksToItsStationOnly) {
  const std::vector<std::string> labels = {"PV", "OP", "SP"};
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--stations", "1,2"}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(kTimeoutMs, {"-a", "2", "-c", "6"}), labels, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  ExpectCleanRun(run, log);
  for (const SimRequest& r : log.requests)
    EXPECT_EQ(r.request.station, 2) << "request #" << r.number;
  ExpectReportedAsSent(run, log, Parse(labels, false, 2), kTimeoutMs);
}

// A station whose process runs below zero: the minus sign crosses the line
// and the values shown are the negative ones the simulator sent.
TEST_F(CyclicRead, AsciiReadingsBelowZero) {
  const std::vector<std::string> labels = {"3:PV", "3:SP"};
  ASSERT_NO_FATAL_FAILURE(
      StartSimulator({"--stations", "3", "--below-zero", "3"}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(kTimeoutMs, {"-c", "5"}), labels, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  ExpectCleanRun(run, log);
  const std::vector<Variable> vars = Parse(labels, false);
  ExpectReportedAsSent(run, log, vars, kTimeoutMs);
  for (const Variable& v : vars) {
    const std::vector<double> shown = ReportedValues(run, v);
    ASSERT_EQ(shown.size(), 5u) << v.label;
    for (double value : shown) EXPECT_LT(value, 0.0) << v.label;
  }
  EXPECT_EQ(ReportedValues(run, vars[1]).front(), -35.0);  // 20 + 5 x 3
}

}  // namespace
}  // namespace e2e
