// Faults that the simulator injects, and how the host comes through them:
// a spoiled answer (corrupted, dropped, cut short, from the wrong station)
// is one bad answer at the host and never shows as a value; an answer in
// pieces or behind line noise is no failure at all; a late answer is not
// taken for the next request's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "end_to_end.h"

namespace e2e {
namespace {

struct FaultCase {
  const char* name;
  std::vector<std::string> sim;   // seed, fault rules, timing
  std::vector<std::string> poll;  // frame family, station mode, passes
  std::vector<std::string> labels;
  std::vector<std::string> kinds;  // faults the run must meet
  bool binary = false;
  int station = -1;  // single-station mode: the station
  // Room for a loaded machine: a whole answer takes well under a
  // millisecond, a split one up to three gaps of 10 ms.
  int timeoutMs = 150;
};

// Test names and failure messages show the case by its name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kAscii = {"1:PV", "1:SP", "2:PV", "2:OP"};
const std::vector<std::string> kBinary = {"1:0:0:2", "1:0:20:8", "2:0:1:2",
                                          "2:0:40:4"};
const std::vector<std::string> kBinaryHost = {"-B", "-R", "8",
                                              "-x", "-c", "12"};

const FaultCase kCases[] = {
    {"AsciiCorruptAndDropEveryNth",
     {"--seed", "11", "--fault", "corrupt=every:5", "--fault", "drop=every:7"},
     {"-c", "12"},
     kAscii,
     {"corrupt", "drop"}},
    {"AsciiShortAtARate",
     {"--seed", "3", "--fault", "short=0.15"},
     {"-c", "12"},
     kAscii,
     {"short"}},
    {"AsciiFaultsOfOneStationEach",
     {"--seed", "4", "--fault", "corrupt=0.3@2", "--fault", "drop=every:4@1"},
     {"-c", "12"},
     kAscii,
     {"corrupt", "drop"}},
    {"AsciiSplitAndJunkAreNoFailures",
     {"--seed", "7", "--fault", "split=0.3", "--fault", "junk=0.3", "--gap-ms",
      "10"},
     {"-c", "12"},
     kAscii,
     {"split", "junk"}},
    // Pieces 175 ms apart: two of them come within the 300 ms, three or
    // four do not, and what comes too late for an exchange must not spoil
    // its repeat's answer.
    {"AsciiSplitBeyondTheTimeout",
     {"--seed", "6", "--fault", "split=every:5", "--gap-ms", "175"},
     {"-c", "6"},
     kAscii,
     {"split"},
     false,
     -1,
     300},
    {"BinaryCorruptDropAndShort",
     {"--seed", "5", "--fault", "corrupt=0.1", "--fault", "drop=every:9",
      "--fault", "short=0.08"},
     kBinaryHost,
     kBinary,
     {"corrupt", "drop", "short"},
     true},
    {"BinarySplitAndJunkEveryNth",
     {"--seed", "9", "--fault", "split=every:3", "--fault", "junk=every:4",
      "--gap-ms", "10"},
     kBinaryHost,
     kBinary,
     {"split", "junk"},
     true},
    // A binary answer names its station: one from another station is no
    // answer to the request.
    {"BinaryWrongStation",
     {"--seed", "2", "--fault", "wrong=every:6"},
     kBinaryHost,
     kBinary,
     {"wrong"},
     true},
    {"SingleStationMixed",
     {"--seed", "13", "--fault", "corrupt=0.1", "--fault", "junk=0.1",
      "--fault", "split=0.1", "--fault", "drop=every:13", "--gap-ms", "10"},
     {"-a", "1", "-c", "12"},
     {"PV", "OP", "SP"},
     {"corrupt", "junk", "split", "drop"},
     false,
     1},
};

// The values that corrupted answers to a variable's reads carried, where no
// whole answer carried the same.
std::vector<std::string> CorruptedValues(const SimLog& log, const Variable& v,
                                         int timeoutMs) {
  const std::vector<SimRequest> whole = WholeReads(log, v, timeoutMs);
  std::vector<SimRequest> corrupted;
  for (const SimRequest& r : AnsweredReads(log, v))
    if (r.fault == "corrupt") corrupted.push_back(r);
  std::vector<std::string> good, bad;
  if (v.binary) {
    good = SentRegisters(whole);
    bad = SentRegisters(corrupted);
  } else {
    for (double x : SentValues(whole)) good.push_back(std::to_string(x));
    for (double x : SentValues(corrupted)) bad.push_back(std::to_string(x));
  }
  std::vector<std::string> only;
  for (const std::string& b : bad)
    if (std::find(good.begin(), good.end(), b) == good.end()) only.push_back(b);
  return only;
}

std::vector<std::string> Reported(const PollRun& run, const Variable& v) {
  if (v.binary) return ReportedBytes(run, v);
  std::vector<std::string> values;
  for (double x : ReportedValues(run, v)) {
    // The nearest tenth, as the value field showed it.
    values.push_back(std::to_string(std::round(x * 10) / 10));
  }
  return values;
}

// Each case on the simulator's pseudo-terminal and over a TCP connection to
// it: timeouts, gaps and flushing work alike on both kinds of port.
enum class LineKind { kPty, kTcp };

class Faults
    : public EndToEndTest,
      public ::testing::WithParamInterface<std::tuple<FaultCase, LineKind>> {};

TEST_P(Faults, EveryBadAnswerCountedAndNoSpoiledValueShown) {
  const FaultCase& c = std::get<0>(GetParam());
  overTcp_ = std::get<1>(GetParam()) == LineKind::kTcp;
  ASSERT_NO_FATAL_FAILURE(StartSimulator(c.sim));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(c.timeoutMs, c.poll), c.labels, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  for (const std::string& kind : c.kinds)
    EXPECT_GT(log.Faults({kind}), 0) << "no " << kind << " fault met";
  // Every frame the host sent reached the simulator, and every bad answer
  // the host met was a spoiled one: repeated, or the end of its exchange.
  const PollStatistics& s = run.statistics;
  EXPECT_EQ(s.exchanges, long(log.requests.size()));
  EXPECT_EQ(s.retries + s.failures, SpoiledAnswers(log, c.timeoutMs));
  EXPECT_EQ(run.exitCode, s.failures > 0 ? 1 : 0) << run.err;

  std::vector<Variable> vars;
  long failedLines = 0;
  for (const std::string& label : c.labels) {
    vars.push_back(ParseVariable(label, c.binary, c.station));
    for (const PollLine& line : run.Lines("poll", label))
      if (line.status == "failed") ++failedLines;
  }
  EXPECT_EQ(failedLines, s.failures);
  ExpectReportedAsSent(run, log, vars, c.timeoutMs);
  for (const Variable& v : vars) {
    const std::vector<std::string> shown = Reported(run, v);
    for (const std::string& corrupted : CorruptedValues(log, v, c.timeoutMs))
      EXPECT_EQ(std::count(shown.begin(), shown.end(), corrupted), 0)
          << v.label << " showed the corrupted value " << corrupted;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Faults,
    ::testing::Combine(::testing::ValuesIn(kCases),
                       ::testing::Values(LineKind::kPty, LineKind::kTcp)),
    [](const ::testing::TestParamInfo<std::tuple<FaultCase, LineKind>>& p) {
      return std::string(std::get<0>(p.param).name) +
             (std::get<1>(p.param) == LineKind::kTcp ? "OverTcp" : "");
    });

class LateAnswer : public EndToEndTest,
                   public ::testing::WithParamInterface<LineKind> {};

// Late answers arrive between one and two host timeouts after their
// request: while the host waits for its repeat of the same frame, or, once
// the repeats are used up, for the next request's answer. Parameters that
// keep their values show any answer taken for the wrong request.
TEST_P(LateAnswer, IsNeverTakenForAnotherRequest) {
  overTcp_ = GetParam() == LineKind::kTcp;
  const std::vector<std::string> labels = {"1:HA", "1:LA", "2:SP", "2:TI"};
  ASSERT_NO_FATAL_FAILURE(StartSimulator(
      {"--seed", "1", "--fault", "late=every:5", "--late-ms", "180"}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(120, {"-r", "2", "-c", "10"}), labels, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  const int late = log.Faults({"late"});
  ASSERT_GT(late, 2);
  // Each late answer cost one timeout and one repeat. Every exchange has
  // its own two repeats and meets one late answer at most, so none fails.
  const PollStatistics& s = run.statistics;
  EXPECT_EQ(s.retries, late);
  EXPECT_EQ(s.failures, 0);
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    const Variable v = ParseVariable(label, false);
    const std::vector<double> sent = SentValues(AnsweredReads(log, v));
    ASSERT_FALSE(sent.empty());
    const std::vector<double> shown = ReportedValues(run, v);
    EXPECT_FALSE(shown.empty());
    for (double x : shown)
      EXPECT_NE(std::find_if(sent.begin(), sent.end(),
                             [x](double y) { return std::fabs(x - y) < 1e-3; }),
                sent.end())
          << x << " was never sent for " << label;
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, LateAnswer,
                         ::testing::Values(LineKind::kPty, LineKind::kTcp),
                         [](const ::testing::TestParamInfo<LineKind>& p) {
                           return p.param == LineKind::kTcp ? "OverTcp"
                                                            : "OverPty";
                         });

}  // namespace
}  // namespace e2e
