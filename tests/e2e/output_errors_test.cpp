// Output that cannot be written is an error of its own: zumik-poll says so
// and exits with 5 (a closed pipe quietly), and the simulator stops with 1
// when its fault log cannot be written.
#include <gtest/gtest.h>

#include "end_to_end.h"

namespace e2e {
namespace {

using OutputErrors = EndToEndTest;

constexpr double kWaitSeconds = 10;
const std::string kNoRoom = "zumik-poll: cannot write output: ";

// zumik-poll on the simulator's terminal with its standard streams where
// the test says.
testsupport::RunResult RunPollTo(const std::vector<std::string>& args,
                                 const ChildStreams& streams) {
  std::vector<std::string> argv = {ZUMIK_POLL_PATH, "-L", ZUMIK_LIBRARY_FILE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(argv, kWaitSeconds, streams);
}

TEST_F(OutputErrors, AFullDiskOrAFullTraceIsExitFive) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({}));
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool outFull;
  } rows[] = {
      {"json", {"-j"}, true},
      {"csv", {"--csv"}, true},
      {"table at the end", {"--table"}, true},
      {"trace", {"-j", "-T"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ChildStreams streams;
    streams.out = row.outFull ? "/dev/full" : dir_.File("poll.out");
    streams.err = row.outFull ? dir_.File("poll.err") : "/dev/full";
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-c", "2", "-i", "0", device_, "1:PV"});
    const testsupport::RunResult r = RunPollTo(args, streams);
    EXPECT_EQ(r.exitCode, kExitOutput);
    if (row.outFull) {
      const std::string err = ReadFile(dir_.File("poll.err"));
      EXPECT_NE(err.find(kNoRoom), std::string::npos) << err;
    }
  }
}

TEST_F(OutputErrors, AClosedPipeEndsTheRunQuietly) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({}));
  ChildStreams streams;
  streams.err = dir_.File("poll.err");  // standard output stays a pipe
  ChildProcess poll;
  ASSERT_TRUE(poll.Start({ZUMIK_POLL_PATH, "-L", ZUMIK_LIBRARY_FILE, "-j", "-i",
                          "0", "-D", "60", device_, "1:PV", "2:PV"},
                         streams));
  ASSERT_TRUE(poll.WaitForOutputLines(3, kWaitSeconds));
  poll.CloseOutput();  // | head -3
  const int code = poll.Wait(kWaitSeconds);
  if (code == kStillRunning) poll.Stop(kWaitSeconds);
  EXPECT_EQ(code, kExitOutput);
  const std::string err = ReadFile(dir_.File("poll.err"));
  EXPECT_EQ(err.find(kNoRoom), std::string::npos) << err;
}

TEST_F(OutputErrors, TheSimulatorStopsWhenItsFaultLogCannotBeWritten) {
  // A later --log overrides the fixture's.
  ASSERT_NO_FATAL_FAILURE(
      StartSimulator({"--fault", "drop=every:2", "--log", "/dev/full"}));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunPoll(HostOptions(50, {"-r", "0", "-c", "4"}), {"1:PV"}, &run));
  EXPECT_EQ(sim_.Wait(kWaitSeconds), 1);
  const std::string err = ReadFile(dir_.File("sim.err"));
  EXPECT_NE(err.find("zumik-sim: cannot write the fault log /dev/full"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace e2e
