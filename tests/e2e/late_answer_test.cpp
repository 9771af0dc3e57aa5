// Answers that come after -t: an ASCII answer carries no station, so a
// late one must never be credited to the next request. The real simulator
// answers every request 150 ms late; zumik-poll waits 100 ms, then guards
// the line, drops what comes late, counts it and says once what -t would
// catch it.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "end_to_end.h"

namespace e2e {
namespace {

class LateAnswers : public EndToEndTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        StartSimulator({"-S", "1,2", "-f", "late=1", "--late-ms", "150"}));
  }

  // The stations the scan's records call answering.
  static std::set<int> Answering(const std::string& out) {
    std::set<int> stations;
    const std::regex scan(
        "\"op\":\"scan\",\"station\":([0-9]+),"
        "\"status\":\"ok\"");
    for (std::sregex_iterator i(out.begin(), out.end(), scan), end; i != end;
         ++i)
      stations.insert(std::stoi((*i)[1]));
    return stations;
  }
};

TEST_F(LateAnswers, AScanNamesTheStationsThatAnsweredLate) {
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(RunPoll({"--scan", "1-6", "-t", "100"}, {}, &run));
  EXPECT_EQ(Answering(run.out), (std::set<int>{1, 2})) << run.out;
  EXPECT_NE(run.err.find("answers come after -t"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.statistics.lateBytes, 20) << run.err;  // stations 1 and 2
}

TEST_F(LateAnswers, NoLateAnswerIsTakenForTheNextRequest) {
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(RunPoll(
      {"-t", "100", "-r", "0", "-i", "0", "-c", "4"}, {"1:PV", "3:PV"}, &run));
  EXPECT_NE(run.exitCode, 0) << run.err;
  for (const char* var : {"1:PV", "3:PV"})
    for (const PollLine& line : run.Lines("poll", var))
      EXPECT_EQ(line.status, "failed") << var << "\n" << run.out;
  EXPECT_EQ(run.Lines("poll", "3:PV").size(), 4u) << run.out;
  // Each of 1:PV's four late answers of 10 bytes, dropped and counted.
  EXPECT_EQ(run.statistics.lateBytes, 40) << run.err;
  // Said once, with what would catch them.
  const std::size_t warning = run.err.find("answers come after -t");
  ASSERT_NE(warning, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("answers come after -t", warning + 1),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("would catch them"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace e2e
