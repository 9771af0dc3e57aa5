// A variable that the command line names is polled, and shown, exactly
// once per pass: sets that the read list would merge or split so that a
// variable stays partly unread are refused before anything is sent, a
// variable given twice is one variable, and a failure names its variable
// and station even with -q.
#include <gtest/gtest.h>

#include "end_to_end.h"

namespace e2e {
namespace {

using ReadList = EndToEndTest;

constexpr int kTimeoutMs = 200;

TEST_F(ReadList, SetsThatWouldLeaveAVariableUnreadAreRefused) {
  const struct {
    const char* name;
    std::vector<std::string> labels;
    const char* unread;  // the variable the message names
    const char* change;  // what the message asks for
  } rows[] = {
      // Merged into (0, 4), which stores addresses 0 and 1 only.
      {"merged", {"1:0:0:2", "1:0:2:2"}, "1:0:2:2", "-R"},
      // Split into (0, 8) and (8, 4), which leave addresses 4 to 7 unread.
      {"split", {"1:0:0:12"}, "1:0:0:12", "-R"},
      // Inside (0, 8), which stores addresses 0 to 3 only.
      {"inside", {"1:0:0:8", "2:0:0:2", "1:0:6:2"}, "1:0:6:2", "separate"},
  };
  ASSERT_NO_FATAL_FAILURE(StartSimulator({}));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PollRun run;
    ASSERT_NO_FATAL_FAILURE(
        RunPoll(HostOptions(kTimeoutMs, {"-B", "-R", "8", "-c", "1"}),
                row.labels, &run));
    EXPECT_EQ(run.exitCode, kExitUsage) << run.err;
    EXPECT_NE(run.err.find(std::string("zumik-poll: ") + row.unread),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(row.change), std::string::npos) << run.err;
    EXPECT_TRUE(run.lines.empty()) << run.out;
  }
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));
  EXPECT_TRUE(log.requests.empty()) << "a refused set was polled";
}

TEST_F(ReadList, AVariableGivenTwiceIsPolledAndShownOnce) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(RunPoll(HostOptions(kTimeoutMs, {"-c", "3"}),
                                  {"1:PV", "2:SP", "01:PV", "1:PV"}, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(log.Summary("requests", "poll"), 6);
  EXPECT_EQ(run.Lines("poll", "1:PV").size(), 3u);
  EXPECT_EQ(run.Lines("poll", "2:SP").size(), 3u);
  EXPECT_EQ(run.lines.size(), 6u) << run.out;
  ExpectReportedAsSent(
      run, log, {ParseVariable("1:PV", false), ParseVariable("2:SP", false)},
      kTimeoutMs);
}

TEST_F(ReadList, QuietFailuresNameTheVariableAndTheStation) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--stations", "1,2"}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(50, {"-q", "-r", "0", "-c", "2", "-o", "4:SP"}),
              {"1:PV", "3:PV"}, &run));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out, "");
  for (const char* named : {"3:PV", "station 3", "4:SP", "station 4"})
    EXPECT_NE(run.err.find(named), std::string::npos) << named << "\n"
                                                      << run.err;
  EXPECT_EQ(run.err.find("1:PV"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace e2e
