// Hostile peers against the real programs: small scripted servers and
// clients on loopback that flood, stall, reset or never read. Each case is
// bounded in time, checks the program's memory (resident set) against a
// bound, has one clear outcome, and ends with the program stopping within
// a second of SIGTERM. Bounds on time are the idle machine's, times
// TimeLimitScale() on a slow or busy one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "poll_exit_codes.h"
#include "poll_statistics.h"
#include "sanitized.h"
#include "scripted_server.h"
#include "tcp_listener.h"

namespace {

using testsupport::ChildProcess;
using testsupport::MonotonicSeconds;
using testsupport::ResidentKb;
using testsupport::SleepSeconds;
using testsupport::TimeLimitScale;

// How much a flooded program's resident set may grow over a second of the
// flood, after its first fraction of a second: its buffers are bounded far
// below this (a flood that is kept grows it by tens of MB a second). Under
// AddressSanitizer the allocator's own caches and shadow grow with the
// traffic even with the small quarantine below (a simulator that drops
// every answer grew 9.3 MB there, 0.5 MB plain).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssGrowthBoundKb = 24 * 1024;
#else
constexpr long kRssGrowthBoundKb = 8 * 1024;
#endif
constexpr double kStopSeconds = 1.0;

// Under AddressSanitizer freed memory waits in a quarantine (256 MB by
// default) before it is used again: growth of the resident set that no
// buffer of the program holds. The programs the suite starts run with a
// small one.
const bool kSmallQuarantine = [] {
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string options = given != nullptr ? std::string(given) + ":" : "";
  return ::setenv("ASAN_OPTIONS", (options + "quarantine_size_mb=1").c_str(),
                  1) == 0;
}();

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
  s.exit = child.Wait(3 * TimeLimitScale());
  s.seconds = MonotonicSeconds() - start;
  return s;
}

// The end of every case: the program's resident set has grown by less
// than the bound since `before`, and SIGTERM ends it within a second with
// the exit code expected.
void ExpectBoundedAndStopped(ChildProcess& child, long before, int exit,
                             const std::string& log) {
  const long rss = ResidentKb(child.pid());
  const Stopped stopped = StopWithTerm(child);
  EXPECT_EQ(stopped.exit, exit) << log << child.err();
  EXPECT_LT(stopped.seconds, kStopSeconds * TimeLimitScale());
  EXPECT_GT(before, 0);
  EXPECT_LT(rss - before, kRssGrowthBoundKb);
  testing::Test::RecordProperty("rss_kb", std::to_string(rss));
  testing::Test::RecordProperty("rss_growth_kb", std::to_string(rss - before));
  testing::Test::RecordProperty("stop_ms",
                                std::to_string(int(stopped.seconds * 1000)));
}

// The simulator on a line that floods it. Whatever comes, its memory stays
// bounded; what it does depends on what the flood asks of it:
enum class FloodOutcome {
  kKeepsAnswering,  // nothing to answer: SIGTERM ends it, exit 0
  // Requests whose answers the server never reads: the answers that cannot
  // go are dropped and counted, the line is kept, SIGTERM ends it, exit 0.
  kDropsAnswers,
  // Telnet requests whose replies the server never reads: a reply cannot be
  // dropped, so the line is broken, by the simulator itself, exit 1.
  kBreaksTheLine,
};
struct SimFlood {
  const char* name;
  const char* prefix;  // of the line name
  std::string chunk;
  FloodOutcome outcome = FloodOutcome::kKeepsAnswering;
};
// A row prints as its name: its bytes hold a string's unused inside, which
// gtest would print (and memcheck report) otherwise.
void PrintTo(const SimFlood& row, std::ostream* os) { *os << row.name; }

// The number after "KEY": in the simulator's summary line; -1 without.
long SummaryCount(const std::string& log, const std::string& key) {
  const std::size_t at = log.rfind("\"" + key + "\":");
  return at == std::string::npos ? -1
                                 : std::atol(log.c_str() + at + key.size() + 3);
}

class SimulatorFlood : public testing::TestWithParam<SimFlood> {};

TEST_P(SimulatorFlood, HasItsOutcomeWithBoundedMemory) {
  const SimFlood& flood = GetParam();
  const bool telnet = std::string(flood.prefix) == "rfc2217";
  ScriptedServer server([&flood, telnet](Peer& peer) {
    if (telnet) {
      peer.Send(Hex(kAgreement));
      PEER_EXPECT(peer, Hex("FF FA 2C 04 01 FF F0"));
    }
    peer.Flood(flood.chunk, 30);
  });
  ChildProcess sim;
  ASSERT_TRUE(sim.Start(
      {ZUMIK_SIM_PATH, "--device", server.Address(flood.prefix), "-S", "1"}));
  ASSERT_TRUE(sim.WaitForError("answering on", 5 * TimeLimitScale()))
      << sim.err();
  if (flood.outcome == FloodOutcome::kBreaksTheLine) {
    EXPECT_EQ(sim.Wait(10 * TimeLimitScale()), 1) << sim.err();
    EXPECT_NE(sim.err().find(": read: telnet: the server does not read the "
                             "telnet replies it asked for"),
              std::string::npos)
        << sim.err();
    server.Finish();
    return;
  }
  if (flood.outcome == FloodOutcome::kDropsAnswers) {
    ASSERT_TRUE(sim.WaitForError("the host does not read the answers",
                                 10 * TimeLimitScale()))
        << sim.err();
  }
  SleepSeconds(0.3);
  const long before = ResidentKb(sim.pid());
  SleepSeconds(1);
  ExpectBoundedAndStopped(sim, before, 0, "");
  EXPECT_EQ(SummaryCount(sim.err(), "unsent_answers") > 0,
            flood.outcome == FloodOutcome::kDropsAnswers)
      << sim.err();
  server.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Floods, SimulatorFlood,
    testing::Values(
        SimFlood{"RawZeros", "tcp", std::string(65536, '\0')},
        SimFlood{"TelnetNops", "rfc2217", Repeated(Hex("FF F1"), 32768)},
        // Each asks for a refusal (WONT), which the server never reads.
        SimFlood{"TelnetOptionRequestsNeverRead", "rfc2217",
                 Repeated(Hex("FF FD 18"), 16384),
                 FloodOutcome::kBreaksTheLine},
        SimFlood{"RequestsNeverRead", "tcp", Repeated(kPollStation1, 8192),
                 FloodOutcome::kDropsAnswers},
        SimFlood{"TelnetRequestsNeverRead", "rfc2217",
                 Repeated(kPollStation1, 8192), FloodOutcome::kDropsAnswers}),
    [](const testing::TestParamInfo<SimFlood>& row) { return row.param.name; });

// zumik-poll against a device server that agrees (telnet) and then floods:
// no serial line carries that much, so the line is broken. Without
// --reconnect the run ends at once as for a line that has gone; with it the
// program drops the connection, backs off and connects again, and stays
// near idle with bounded memory however long the flood goes on.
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

// A program on a flooded line with a long timeout: the share of a core it
// takes over a second, after its first fraction of a second. Reading the
// flood for every exchange's timeout took a whole core; the sanitizers make
// each reconnection's read of the flood dearer (16 % under
// AddressSanitizer against raw zeros, 6 % plain).
#if defined(ZUMIK_TEST_SANITIZED)
constexpr double kFloodedCpuShare = 0.5;
#else
constexpr double kFloodedCpuShare = 0.25;
#endif
double CpuShareOverASecond(const ChildProcess& child) {
  const double cpu = testsupport::CpuSeconds(child.pid());
  const double start = MonotonicSeconds();
  SleepSeconds(1);
  return (testsupport::CpuSeconds(child.pid()) - cpu) /
         (MonotonicSeconds() - start);
}

class PollFlood : public testing::TestWithParam<SimFlood> {
 protected:
  testsupport::ScratchDir dir_{"zumik-hostile"};
};

TEST_P(PollFlood, IsALineThatHasGone) {
  ScriptedServer server(Flooding(GetParam()));
  const double start = MonotonicSeconds();
  const testsupport::RunResult run = testsupport::RunProgram(
      PollArgs(server.Address(GetParam().prefix), {"-t", "5000", "-c", "3"}),
      10);
  const double took = MonotonicSeconds() - start;
  EXPECT_EQ(run.exitCode, testsupport::kExitLineLost) << run.err;
  EXPECT_NE(run.err.find("flooded: the far end sent"), std::string::npos)
      << run.err;
  EXPECT_LT(took, 2.0 * TimeLimitScale());
  RecordProperty("run_ms", std::to_string(int(took * 1000)));
  server.Finish();
}

TEST_P(PollFlood, WithReconnectStaysNearIdleAndStopsAtOnce) {
  ScriptedServer server(Flooding(GetParam()), true);
  ChildProcess poll;
  testsupport::ChildStreams streams;
  streams.err = dir_.File("poll.err");
  ASSERT_TRUE(poll.Start(PollArgs(server.Address(GetParam().prefix),
                                  {"-t", "5000", "--reconnect", "-q"}),
                         streams));
  SleepSeconds(0.3);
  const long before = ResidentKb(poll.pid());
  const double share = CpuShareOverASecond(poll);
  const long rss = ResidentKb(poll.pid());
  const Stopped stopped = StopWithTerm(poll);
  const std::string log = testsupport::ReadFile(dir_.File("poll.err"));
  // Stopped while the line was away (4), or in the moment it was open
  // between two floods (1).
  EXPECT_TRUE(stopped.exit == testsupport::kExitLineLost ||
              stopped.exit == testsupport::kExitFailed)
      << stopped.exit << log;
  EXPECT_LT(stopped.seconds, kStopSeconds);
  EXPECT_LT(share, kFloodedCpuShare) << log;
  EXPECT_LT(rss - before, kRssGrowthBoundKb);
  EXPECT_GE(server.connections(), 2) << log;
  EXPECT_NE(log.find("flooded"), std::string::npos) << log;
  RecordProperty("cpu_percent", std::to_string(int(share * 100)));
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

// A listening simulator and the clients that meet it: each case ends with
// a real host served correctly, the simulator's memory bounded and a stop
// within a second of SIGTERM.
class ListeningSimulator : public testing::Test {
 protected:
  void SetUp() override {
    // Standard error to a file: a thousand connections log more than a
    // pipe holds.
    testsupport::ChildStreams streams;
    streams.err = dir_.File("sim.err");
    ASSERT_TRUE(sim_.Start({ZUMIK_SIM_PATH, "--listen", "tcp:127.0.0.1:0", "-S",
                            "1", "--client-timeout", "1"},
                           streams));
    address_ = sim_.FirstLine(5);
    ASSERT_EQ(address_.rfind("tcp:127.0.0.1:", 0), 0u) << SimErr();
    port_ = std::stoi(address_.substr(address_.rfind(':') + 1));
    SleepSeconds(0.2);
    rssAtStart_ = ResidentKb(sim_.pid());
  }

  std::string SimErr() const {
    return testsupport::ReadFile(dir_.File("sim.err"));
  }

  // A client socket connecting to the simulator, not waiting for it.
  int Connect(bool wait) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small window: a client that does not read stops the simulator's
    // answers soon.
    const int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!wait) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }

  // A real host polls station 1 twice: every value read, within seconds
  // (an exchange that waited behind another client may be repeated).
  void ExpectARealHostServed(double seconds) {
    const double start = MonotonicSeconds();
    const testsupport::RunResult run = testsupport::RunProgram(
        {ZUMIK_POLL_PATH, "-L", ZUMIK_LIBRARY_FILE, "-t", "500", "-c", "2",
         "-i", "0", address_, "1:PV"},
        10);
    const testsupport::PollStatistics stats =
        testsupport::ParsePollStatistics(run.err);
    EXPECT_EQ(run.exitCode, 0) << run.err << SimErr();
    EXPECT_GE(stats.exchanges, 2) << run.err;
    EXPECT_EQ(stats.failures, 0) << run.err;
    EXPECT_LT(MonotonicSeconds() - start, seconds * TimeLimitScale());
  }

  void ExpectBoundedAndStopped() {
    ::ExpectBoundedAndStopped(sim_, rssAtStart_, 0, SimErr());
  }

  testsupport::ScratchDir dir_{"zumik-hostile"};
  ChildProcess sim_;
  std::string address_;
  int port_ = 0;
  long rssAtStart_ = 0;
};

// A client that connects and says nothing is dropped after
// --client-timeout, and the host that waited behind it is served.
TEST_F(ListeningSimulator, ASilentClientIsDroppedAndTheHostBehindItServed) {
  const int silent = Connect(true);
  SleepSeconds(0.1);
  ExpectARealHostServed(3);
  EXPECT_NE(SimErr().find("dropped a host that sent nothing for 1 s"),
            std::string::npos)
      << SimErr();
  ::close(silent);
  ExpectBoundedAndStopped();
}

TEST_F(ListeningSimulator, TwoHundredSimultaneousConnections) {
  std::vector<int> clients;
  for (int i = 0; i < 200; ++i) clients.push_back(Connect(false));
  SleepSeconds(0.3);
  for (int fd : clients) ::close(fd);
  ExpectARealHostServed(5);
  ExpectBoundedAndStopped();
}

TEST_F(ListeningSimulator, AThousandConnectsAndDisconnects) {
  // As a port scanner does: connect, and close without waiting.
  for (int i = 0; i < 1000; ++i) ::close(Connect(false));
  ExpectARealHostServed(5);
  ExpectBoundedAndStopped();
}

// A client that sends requests without end and never reads the answers:
// the simulator drops the answers it cannot send, says so, and its memory
// stays flat; once the client goes, the next host is served.
TEST_F(ListeningSimulator, AClientThatNeverReads) {
  const int greedy = Connect(true);
  const std::string requests = Repeated(kPollStation1, 4096);
  const double end = MonotonicSeconds() + 10 * TimeLimitScale();
  double nextLook = 0;
  bool told = false;
  while (!told && MonotonicSeconds() < end) {
    if (::send(greedy, requests.data(), requests.size(), MSG_DONTWAIT) < 0)
      SleepSeconds(0.001);
    if (MonotonicSeconds() < nextLook) continue;
    told = SimErr().find("the host does not read the answers") !=
           std::string::npos;
    nextLook = MonotonicSeconds() + 0.05;
  }
  EXPECT_TRUE(told) << SimErr();
  const long rss = ResidentKb(sim_.pid());
  ::close(greedy);
  EXPECT_LT(rss - rssAtStart_, kRssGrowthBoundKb);
  ExpectARealHostServed(3);
  ExpectBoundedAndStopped();
  // How many answers were dropped depends on how fast the simulator ran
  // against the socket buffers (which hold about a megabyte); the
  // transmitter's test shows the drop itself.
  const long unsent = SummaryCount(SimErr(), "unsent_answers");
  EXPECT_GT(unsent, 0) << SimErr();
  RecordProperty("unsent_answers", std::to_string(unsent));
}

// Device servers that misbehave in the middle of an answer: one that
// sends it a byte at a time, slower than -t, and one that resets the
// connection halfway through. zumik-poll reports each for what it is,
// within its time.
TEST(MisbehavingServer, ASlowSenderTimesOutEachExchange) {
  ScriptedServer server([](Peer& peer) {
    const std::string answer = Hex("02 50 56 20 32 30 2E 32 03 3B");
    for (int n = 0; n < 2; ++n) {
      PEER_EXPECT(peer, kPollStation1);
      for (char c : answer.substr(0, 6)) {
        peer.Send(std::string(1, c));
        SleepSeconds(0.03);
      }
    }
    peer.Expect("nothing more", 3);  // until the host has gone
  });
  const double start = MonotonicSeconds();
  const testsupport::RunResult run =
      testsupport::RunProgram(PollArgs(server.Address("tcp"), {"-c", "2"}), 10);
  const testsupport::PollStatistics stats =
      testsupport::ParsePollStatistics(run.err);
  EXPECT_EQ(run.exitCode, testsupport::kExitFailed) << run.err;
  EXPECT_EQ(stats.exchanges, 2) << run.err;
  EXPECT_EQ(stats.failures, 2) << run.err;
  EXPECT_LT(MonotonicSeconds() - start, 2.0 * TimeLimitScale());
  server.Finish();
}

TEST(MisbehavingServer, AResetMidAnswerIsALostLine) {
  ScriptedServer server([](Peer& peer) {
    PEER_EXPECT(peer, kPollStation1);
    peer.Send(Hex("02 50 56 20"));
    peer.Reset();
  });
  const double start = MonotonicSeconds();
  const testsupport::RunResult run = testsupport::RunProgram(
      PollArgs(server.Address("tcp"), {"-c", "1", "-t", "2000"}), 10);
  EXPECT_EQ(run.exitCode, testsupport::kExitLineLost) << run.err;
  EXPECT_LT(MonotonicSeconds() - start, 1.0 * TimeLimitScale());
  server.Finish();
}

// A line that never answers, stopped while the driver repeats: nothing was
// read, so the run did not succeed.
TEST(MisbehavingServer, ARunStoppedBeforeAnyValueFails) {
  ScriptedServer server([](Peer& peer) { peer.Expect("never", 5); });
  ChildProcess poll;
  ASSERT_TRUE(
      poll.Start(PollArgs(server.Address("tcp"), {"-t", "200", "-r", "9"})));
  SleepSeconds(0.5);
  const Stopped stopped = StopWithTerm(poll);
  EXPECT_EQ(stopped.exit, testsupport::kExitFailed) << poll.err();
  EXPECT_LT(stopped.seconds, kStopSeconds * TimeLimitScale());
  server.Finish();
}

// A server that accepts and closes at once, counted: how often
// --reconnect connects to it.
class ClosingServer {
 public:
  ClosingServer() {
    serial::NetAddress any;
    any.kind = serial::NetAddress::kTcp;
    any.host = "127.0.0.1";
    std::string error;
    listener_.Listen(any, &error);
    thread_ = std::thread([this] {
      while (!stop_) {
        serial::PortResult r;
        std::unique_ptr<serial::Port> c =
            listener_.Accept(serial::DeadlineIn(20), nullptr, &r);
        if (c) ++accepted_;
      }
    });
  }
  ~ClosingServer() {
    stop_ = true;
    thread_.join();
  }
  const std::string& address() const { return listener_.name(); }
  int accepted() const { return accepted_; }

 private:
  serial::TcpListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// The back-off before reopening grows with every attempt (0.1 s, 0.2 s,
// 0.4 s, ...) until the line answers: about five connections in two
// seconds, not twenty.
TEST(MisbehavingServer, ReconnectBacksOffFromAServerThatClosesAtOnce) {
  ClosingServer server;
  const testsupport::RunResult run = testsupport::RunProgram(
      PollArgs(server.address(), {"--reconnect", "-D", "2"}), 10);
  EXPECT_GE(server.accepted(), 3) << run.err;
  EXPECT_LE(server.accepted(), 7) << run.err;
  RecordProperty("connections", std::to_string(server.accepted()));
}

// A device server that refuses the connection as ser2net does for a port
// another client holds: the same report for raw and telnet lines, with its
// words and an exit code of its own.
class RefusingServer : public testing::TestWithParam<const char*> {};

TEST_P(RefusingServer, IsReportedWithItsWordsAndItsOwnExitCode) {
  ScriptedServer server([](Peer& peer) {
    peer.Send("\r\nPort's device already in use\r\n");
    peer.Close();
  });
  const testsupport::RunResult run =
      testsupport::RunProgram(PollArgs(server.Address(GetParam()), {}), 10);
  EXPECT_EQ(run.exitCode, testsupport::kExitRefused) << run.err;
  EXPECT_NE(run.err.find("the device server refused the connection: Port's "
                         "device already in use"),
            std::string::npos)
      << run.err;
  server.Finish();
}

INSTANTIATE_TEST_SUITE_P(Lines, RefusingServer,
                         testing::Values("tcp", "rfc2217"));

}  // namespace
