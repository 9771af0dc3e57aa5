// Hostile peers against the real programs: small scripted servers and
// clients on loopback that flood, stall, reset or never read. Each case is
// bounded in time, checks the program's memory (resident set) against a
// bound, has one clear outcome, and ends with the program stopping within
// a second of SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "poll_exit_codes.h"
#include "poll_statistics.h"
#include "scripted_server.h"

namespace {

using testsupport::ChildProcess;
using testsupport::MonotonicSeconds;
using testsupport::SleepSeconds;

// How much a flooded program's resident set may grow over a second of the
// flood, after its first fraction of a second: its buffers are bounded far
// below this (a flood that is kept grows it by tens of MB a second).
constexpr long kRssGrowthBoundKb = 8 * 1024;
constexpr double kStopSeconds = 1.0;

// The resident set of a process, in KB; 0 once it has gone.
long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

// A telnet server's agreement to 9600 8N1, as ser2net's.
const char kAgreement[] =
    "FF FD 2C FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 "
    "FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0";

// A poll of station 1's PV.
const std::string kPollStation1 = Hex("04 30 30 31 31 50 56 05");

std::string Repeated(const std::string& chunk, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += chunk;
  return s;
}

// Signals the program and measures how long it takes to end; its exit
// code, or kStillRunning after the grace time.
struct Stopped {
  int exit = testsupport::kStillRunning;
  double seconds = 0;
};
Stopped StopWithTerm(ChildProcess& child) {
  Stopped s;
  const double start = MonotonicSeconds();
  child.Signal(SIGTERM);
  s.exit = child.Wait(3);
  s.seconds = MonotonicSeconds() - start;
  return s;
}

// The simulator's answers and its summary line on a line that floods it:
// it keeps running, its memory stays bounded, and SIGTERM ends it at once.
struct SimFlood {
  const char* name;
  const char* prefix;  // of the line name
  std::string chunk;
};

class SimulatorFlood : public testing::TestWithParam<SimFlood> {};

TEST_P(SimulatorFlood, StopsAtOnceWithBoundedMemory) {
  const SimFlood& flood = GetParam();
  const bool telnet = std::string(flood.prefix) == "rfc2217";
  ScriptedServer server([&flood, telnet](Peer& peer) {
    if (telnet) {
      peer.Send(Hex(kAgreement));
      PEER_EXPECT(peer, Hex("FF FA 2C 04 01 FF F0"));
    }
    peer.Flood(flood.chunk, 8);
  });
  ChildProcess sim;
  ASSERT_TRUE(sim.Start(
      {ZUMIK_SIM_PATH, "--device", server.Address(flood.prefix), "-S", "1"}));
  ASSERT_TRUE(sim.WaitForError("answering on", 5)) << sim.err();
  SleepSeconds(0.3);
  const long before = RssKb(sim.pid());
  SleepSeconds(1);
  const long rss = RssKb(sim.pid());
  const Stopped stopped = StopWithTerm(sim);
  EXPECT_EQ(stopped.exit, 0) << sim.err();
  EXPECT_LT(stopped.seconds, kStopSeconds);
  EXPECT_GT(before, 0);
  EXPECT_LT(rss - before, kRssGrowthBoundKb);
  RecordProperty("rss_kb", std::to_string(rss));
  RecordProperty("rss_growth_kb", std::to_string(rss - before));
  RecordProperty("stop_ms", std::to_string(int(stopped.seconds * 1000)));
  server.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Floods, SimulatorFlood,
    testing::Values(
        SimFlood{"RawZeros", "tcp", std::string(65536, '\0')},
        SimFlood{"TelnetNops", "rfc2217", Repeated(Hex("FF F1"), 32768)},
        SimFlood{"TelnetOptionRequests", "rfc2217",
                 Repeated(Hex("FF FD 18"), 16384)},
        // Requests of a peer that never reads the answers.
        SimFlood{"RequestsNeverRead", "tcp", Repeated(kPollStation1, 8192)},
        SimFlood{"TelnetRequestsNeverRead", "rfc2217",
                 Repeated(kPollStation1, 8192)}),
    [](const testing::TestParamInfo<SimFlood>& row) { return row.param.name; });

// zumik-poll against a device server that agrees (telnet) and then floods:
// each exchange ends at its timeout and is counted as a failure, the run
// ends by itself, and SIGTERM ends a long one at once.
std::vector<std::string> PollArgs(const std::string& line,
                                  const std::vector<std::string>& more) {
  std::vector<std::string> argv = {ZUMIK_POLL_PATH,
                                   "-L",
                                   ZUMIK_LIBRARY_FILE,
                                   "-t",
                                   "100",
                                   "-r",
                                   "0",
                                   "-i",
                                   "0"};
  argv.insert(argv.end(), more.begin(), more.end());
  argv.push_back(line);
  argv.push_back("1:PV");
  return argv;
}

// The flooding server of a case, for as long as the client stays.
ScriptedServer::Script Flooding(const SimFlood& flood) {
  const bool telnet = std::string(flood.prefix) == "rfc2217";
  return [flood, telnet](Peer& peer) {
    if (telnet) peer.Send(Hex(kAgreement));
    peer.Flood(flood.chunk, 8);
  };
}

class PollFlood : public testing::TestWithParam<SimFlood> {};

TEST_P(PollFlood, EachExchangeEndsAtItsTimeoutAndIsCounted) {
  ScriptedServer server(Flooding(GetParam()));
  const double start = MonotonicSeconds();
  const testsupport::RunResult run = testsupport::RunProgram(
      PollArgs(server.Address(GetParam().prefix), {"-c", "3"}), 10);
  const double took = MonotonicSeconds() - start;
  const testsupport::PollStatistics stats =
      testsupport::ParsePollStatistics(run.err);
  EXPECT_EQ(run.exitCode, testsupport::kExitFailed) << run.err;
  EXPECT_EQ(stats.exchanges, 3) << run.err;
  EXPECT_EQ(stats.failures, 3) << run.err;
  EXPECT_LT(took, 2.0);
  RecordProperty("run_ms", std::to_string(int(took * 1000)));
  server.Finish();
}

TEST_P(PollFlood, StopsAtOnceWithBoundedMemory) {
  ScriptedServer server(Flooding(GetParam()));
  ChildProcess poll;
  ASSERT_TRUE(poll.Start(
      PollArgs(server.Address(GetParam().prefix), {"-t", "5000", "-T"})));
  ASSERT_TRUE(poll.WaitForError("library ", 5)) << poll.err();
  SleepSeconds(0.3);
  const long before = RssKb(poll.pid());
  SleepSeconds(1);
  const long rss = RssKb(poll.pid());
  const Stopped stopped = StopWithTerm(poll);
  // Stopped before the variable got a value: no success.
  EXPECT_EQ(stopped.exit, testsupport::kExitFailed) << poll.err();
  EXPECT_LT(stopped.seconds, kStopSeconds);
  EXPECT_LT(rss - before, kRssGrowthBoundKb);
  RecordProperty("rss_kb", std::to_string(rss));
  RecordProperty("rss_growth_kb", std::to_string(rss - before));
  RecordProperty("stop_ms", std::to_string(int(stopped.seconds * 1000)));
  server.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Floods, PollFlood,
    testing::Values(
        SimFlood{"RawZeros", "tcp", std::string(65536, '\0')},
        SimFlood{"TelnetNops", "rfc2217", Repeated(Hex("FF F1"), 32768)},
        SimFlood{"TelnetEscapedFF", "rfc2217", Repeated(Hex("FF FF"), 32768)},
        SimFlood{"LineStateNotices", "rfc2217",
                 Repeated(Hex("FF FA 2C 6A 60 FF F0"), 8192)},
        SimFlood{"ModemStateNotices", "rfc2217",
                 Repeated(Hex("FF FA 2C 6B 30 FF F0"), 8192)}),
    [](const testing::TestParamInfo<SimFlood>& row) { return row.param.name; });

}  // namespace
