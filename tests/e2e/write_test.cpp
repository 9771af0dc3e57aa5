// A write from zumik-poll's command line reaches the simulator and comes
// back through the cyclic read of the same variable.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace e2e {
namespace {

// Far more than an answer takes without faults.
constexpr int kTimeoutMs = 200;

class WriteReadBack : public EndToEndTest {
 protected:
  // Writes each row's "VARIABLE=VALUE" and polls its variable, with the
  // options, against stations 1 and 2; then reads what both logged.
  template <typename Rows>
  void WriteAndPoll(const Rows& rows, const std::vector<std::string>& more,
                    PollRun* run, SimLog* log) {
    std::vector<std::string> options = HostOptions(kTimeoutMs, more);
    std::vector<std::string> labels;
    for (const auto& row : rows) {
      options.insert(options.end(), {"-w", row.write});
      labels.push_back(row.label);
    }
    ASSERT_NO_FATAL_FAILURE(StartSimulator({"--stations", "1,2"}));
    ASSERT_NO_FATAL_FAILURE(RunPoll(options, labels, run));
    ASSERT_NO_FATAL_FAILURE(StopSimulator(log));
  }
};

// The write frames of one station and parameter that the simulator got.
std::vector<SimRequest> Writes(const SimLog& log, instrument::FrameType type,
                               int station, int address) {
  std::vector<SimRequest> found;
  for (const SimRequest& r : log.requests) {
    const instrument::Request& q = r.request;
    const int at =
        type == instrument::FrameType::kWrite ? q.parameter : int(q.start);
    if (q.type == type && q.station == station && at == address)
      found.push_back(r);
  }
  return found;
}

// One ASCII write of a run: the frame carries three digits, a point and
// one decimal, the typed decimal rounded on its own digits.
struct AsciiWrite {
  const char* write;
  const char* label;
  const char* field;  // as the write frame carries it
  double sent;        // as the write record and the cyclic read show it
  double asked;
};

// A run of ASCII writes, each polled for a number of cycles.
struct AsciiWriteRun {
  const char* name;
  std::vector<AsciiWrite> writes;
  int cycles;
};

void PrintTo(const AsciiWriteRun& run, std::ostream* os) { *os << run.name; }

class AsciiWrites : public WriteReadBack,
                    public ::testing::WithParamInterface<AsciiWriteRun> {};

// Each write reaches its station as one acknowledged frame with the field
// shown, its record and every read back show the value the frame carried,
// and a value the frame cannot carry as asked is warned about before the
// first frame goes out.
TEST_P(AsciiWrites, TheFrameAndTheRecordShowTheValueCarried) {
  const AsciiWriteRun& param = GetParam();
  PollRun run;
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(WriteAndPoll(
      param.writes, {"-c", std::to_string(param.cycles), "-T"}, &run, &log));

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.statistics.exchanges, long(log.requests.size()));
  const std::size_t firstFrame = run.err.find(" tx ");
  std::vector<Variable> vars;
  for (const AsciiWrite& row : param.writes) {
    SCOPED_TRACE(row.write);
    const Variable v = ParseVariable(row.label, false);
    vars.push_back(v);
    const std::vector<SimRequest> frames =
        Writes(log, instrument::FrameType::kWrite, v.station, v.address);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].request.valueText, row.field);
    EXPECT_EQ(frames[0].sent, "\x06");
    const std::vector<PollLine> done = run.Lines("write", row.label);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, "ok");
    ASSERT_EQ(done[0].values.size(), 1u);
    EXPECT_NEAR(done[0].values[0], row.sent, 1e-6);
    const std::string warning =
        std::string("zumik-poll: warning: ") + row.write + " goes out as ";
    EXPECT_EQ(run.err.find(warning) != std::string::npos, row.sent != row.asked)
        << run.err;
    if (row.sent != row.asked) {
      EXPECT_LT(run.err.find(warning), firstFrame) << run.err;
    }
    const std::vector<double> back = ReportedValues(run, v);
    EXPECT_EQ(back.size(), std::size_t(param.cycles));
    for (double value : back) EXPECT_NEAR(value, row.sent, 1e-4);
  }
  ExpectReportedAsSent(run, log, vars, kTimeoutMs);
}

const AsciiWriteRun kAsciiWriteRuns[] = {
    // The host hands over the middle of the nearest tenth, so the tenth it
    // shows survives the frame's truncation even where the single lies
    // just below it (33.3 is 33.2999992).
    {"TheTenthAsked",
     {{"1:SP=33.3", "1:SP", "033.3", 33.3, 33.3},
      {"1:HA=999.9", "1:HA", "999.9", 999.9, 999.9},
      {"2:SP=7.06", "2:SP", "007.1", 7.1, 7.06},
      {"2:LA=0", "2:LA", "000.0", 0.0, 0.0}},
     3},
    {"RoundedOnItsOwnDigits",
     {{"1:SP=42.55", "1:SP", "042.6", 42.6, 42.55},
      {"1:HA=0.15", "1:HA", "000.2", 0.2, 0.15},
      {"2:SP=0.04", "2:SP", "000.0", 0.0, 0.04},
      {"2:HA=12.5", "2:HA", "012.5", 12.5, 12.5}},
     1},
    // What the digits say, however far the exponent moves the point.
    {"WrittenWithAnExponent",
     {{"1:SP=425e-1", "1:SP", "042.5", 42.5, 42.5},
      {"2:SP=0."
       "00000000000000000000000000000000000000000000000000000000000000000000000"
       "01e75",
       "2:SP", "100.0", 100, 100}},
     1},
};

INSTANTIATE_TEST_SUITE_P(Runs, AsciiWrites,
                         ::testing::ValuesIn(kAsciiWriteRuns),
                         [](const ::testing::TestParamInfo<AsciiWriteRun>& p) {
                           return std::string(p.param.name);
                         });

// Values that the ASCII write frame cannot carry are refused before the
// line is used, and those above its range point to binary frames.
TEST_F(WriteReadBack, AsciiValuesBeyondTheFrameAreRefused) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({}));
  for (const char* write : {"1:SP=1000", "1:SP=-1"}) {
    SCOPED_TRACE(write);
    PollRun run;
    ASSERT_NO_FATAL_FAILURE(
        RunPoll(HostOptions(kTimeoutMs, {"-w", write}), {}, &run));
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("0.0 to 999.9"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("binary frames (-B)"), std::string::npos) << run.err;
  }
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));
  EXPECT_TRUE(log.requests.empty());
}

// A write whose piece a later write to the same registers replaced in the
// driver's queue ends at once, and says so: the instrument got the rest of
// it and the later write.
TEST_F(WriteReadBack, AWritePartlyReplacedSaysSo) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(kTimeoutMs, {"-B", "-R", "2", "-c", "2", "-w",
                                       "1:0:60:4=1,2", "-w", "1:0:62:2=5"}),
              {"1:0:60:2", "1:0:62:2"}, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::vector<PollLine> first = run.Lines("write", "1:0:60:4");
  ASSERT_EQ(first.size(), 1u) << run.out;
  EXPECT_EQ(first[0].status, "failed");
  EXPECT_NE(run.out.find("\"reason\":\"partly replaced by a later write\""),
            std::string::npos)
      << run.out;
  const std::vector<PollLine> second = run.Lines("write", "1:0:62:2");
  ASSERT_EQ(second.size(), 1u) << run.out;
  EXPECT_EQ(second[0].status, "ok");
  EXPECT_EQ(Writes(log, instrument::FrameType::kBinaryWrite, 1, 60).size(), 1u);
  const std::vector<SimRequest> replaced =
      Writes(log, instrument::FrameType::kBinaryWrite, 1, 62);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(Hex(replaced[0].request.payload), "00 00 A0 40");  // 5
  // The poll reads back what the instrument holds.
  EXPECT_EQ(ReportedValues(run, ParseVariable("1:0:60:2", true)),
            (std::vector<double>{1, 1}));
  EXPECT_EQ(ReportedValues(run, ParseVariable("1:0:62:2", true)),
            (std::vector<double>{5, 5}));
}

TEST_F(WriteReadBack, BinaryBytesExactly) {
  const struct {
    const char* write;
    const char* label;
    const char* bytes;  // least significant byte first, value by value
  } rows[] = {
      {"1:0:2:2=12.5", "1:0:2:2", "00 00 48 41"},  // a parameter: SP
      {"2:0:60:4=1.5,-2.25", "2:0:60:4", "00 00 C0 3F 00 00 10 C0"},
  };
  PollRun run;
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(
      WriteAndPoll(rows, {"-B", "-R", "4", "-x", "-c", "3"}, &run, &log));

  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.write);
    const Variable v = ParseVariable(row.label, true);
    const std::vector<PollLine> done = run.Lines("write", row.label);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, "ok");
    const std::vector<SimRequest> frames =
        Writes(log, instrument::FrameType::kBinaryWrite, v.station, v.address);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Hex(frames[0].request.payload), row.bytes);
    const std::vector<std::string> back = ReportedBytes(run, v);
    EXPECT_EQ(back, std::vector<std::string>(3, row.bytes));
  }
}

}  // namespace
}  // namespace e2e
