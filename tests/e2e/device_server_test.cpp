// zumik-poll through a real serial device server: Debian's ser2net on
// loopback, with the simulator's pseudo-terminal as its serial end, in raw
// mode (tcp:) and in telnet mode with the COM-PORT-OPTION (rfc2217:).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "end_to_end.h"
#include "ser2net.h"

namespace e2e {
namespace {

constexpr int kTimeoutMs = 500;
// Bounds for a loaded machine; an exchange through the server takes
// milliseconds.
constexpr double kWaitSeconds = 10;
constexpr double kSchedulingSlackSeconds = 1;

class DeviceServer : public EndToEndTest {
 protected:
  // The simulator on its pty, and ser2net in front of it.
  void StartLine(Ser2net::Mode mode, bool kickOldUser = false) {
    ASSERT_NO_FATAL_FAILURE(StartSimulator({"--stations", "1,2"}));
    ASSERT_NO_FATAL_FAILURE(server_.Start(mode, device_, dir_, kickOldUser));
  }
  // zumik-poll on the server's port until it ends by itself.
  void RunThrough(const std::vector<std::string>& options,
                  const std::vector<std::string>& variables, PollRun* run) {
    ChildProcess poll;
    ASSERT_NO_FATAL_FAILURE(StartPoll(poll, HostOptions(kTimeoutMs, options),
                                      variables, server_.line()));
    ASSERT_NO_FATAL_FAILURE(FinishPoll(poll, kWaitSeconds, run));
  }
  void TearDown() override {
    server_.process().Stop(1);
    EndToEndTest::TearDown();
  }

  Ser2net server_;
};

TEST_F(DeviceServer, ARawStreamCarriesPollsAndWrites) {
  ASSERT_NO_FATAL_FAILURE(StartLine(Ser2net::Mode::kRaw));
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(
      RunThrough({"-c", "4", "-w", "1:SP=42.5", "-o", "1:SP"},
                 {"1:PV", "2:PV", "1:SP"}, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.statistics.exchanges, long(log.requests.size()));
  EXPECT_EQ(run.statistics.failures, 0);
  ExpectReportedAsSent(
      run, log, {ParseVariable("1:PV", false), ParseVariable("2:PV", false)},
      kTimeoutMs);
  // The write went first, and every read of the setpoint shows it.
  const std::vector<PollLine> written = run.Lines("write", "1:SP");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].status, "ok");
  const std::vector<PollLine> readBack = run.Lines("read", "1:SP");
  ASSERT_EQ(readBack.size(), 1u);
  ASSERT_EQ(readBack[0].values.size(), 1u);
  EXPECT_NEAR(readBack[0].values[0], 42.5, 1e-4);
  const std::vector<double> polled =
      ReportedValues(run, ParseVariable("1:SP", false));
  EXPECT_EQ(polled.size(), 4u);
  for (double v : polled) EXPECT_NEAR(v, 42.5, 1e-4);
}

// The settings a run asks for, what ser2net answers that it set, and what
// its serial end then holds. A pseudo-terminal keeps the rate and the stop
// bits it is given (its data bits and parity are always 8N): those are
// read back from the terminal itself while the connection is up.
struct LineCase {
  const char* name;
  std::vector<std::string> options;
  const char* reported;
  speed_t speed;
  bool twoStopBits;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const LineCase kLineCases[] = {
    {"Even7Bits19200",
     {"-b", "19200", "-p", "even", "-d", "7"},
     "19200 7E1",
     B19200,
     false},
    {"OddTwoStopBits38400",
     {"-b", "38400", "-p", "odd", "-s", "2"},
     "38400 8O2",
     B38400,
     true},
};

class DeviceServerSettings : public DeviceServer,
                             public ::testing::WithParamInterface<LineCase> {
 protected:
  // The terminal settings of the server's serial end.
  termios SerialEnd() {
    termios t{};
    const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << device_;
    if (fd < 0) return t;
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
  }
};

TEST_P(DeviceServerSettings, Rfc2217SetsTheLineAsAsked) {
  const LineCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartLine(Ser2net::Mode::kTelnet));
  std::vector<std::string> options = c.options;
  options.insert(options.end(), {"-T", "-D", "60"});
  ChildProcess poll;
  ASSERT_NO_FATAL_FAILURE(StartPoll(poll, HostOptions(kTimeoutMs, options),
                                    {"1:PV", "2:OP"}, server_.line()));
  ASSERT_TRUE(WaitForRecords(dir_.File("poll.out"), 4, kWaitSeconds))
      << ReadFile(dir_.File("poll.err"));
  const termios t = SerialEnd();
  poll.Signal(SIGTERM);
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(FinishPoll(poll, kWaitSeconds, &run));
  SimLog log;
  ASSERT_NO_FATAL_FAILURE(StopSimulator(&log));

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("line " + server_.line() + " " + c.reported +
                         " (set by the server)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(cfgetospeed(&t), c.speed);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
  ExpectReportedAsSent(
      run, log, {ParseVariable("1:PV", false), ParseVariable("2:OP", false)},
      kTimeoutMs);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, DeviceServerSettings,
                         ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& p) {
                           return std::string(p.param.name);
                         });

class DeviceServerLoss : public DeviceServer,
                         public ::testing::WithParamInterface<Ser2net::Mode> {};

TEST_P(DeviceServerLoss, AKilledServerIsALostLine) {
  constexpr int kLossTimeoutMs = 1000;
  ASSERT_NO_FATAL_FAILURE(StartLine(GetParam()));
  ChildProcess poll;
  ASSERT_NO_FATAL_FAILURE(StartPoll(poll,
                                    HostOptions(kLossTimeoutMs, {"-D", "60"}),
                                    {"1:PV", "2:PV"}, server_.line()));
  ASSERT_TRUE(WaitForRecords(dir_.File("poll.out"), 4, kWaitSeconds))
      << ReadFile(dir_.File("poll.err"));

  server_.process().Signal(SIGKILL);
  ASSERT_EQ(server_.process().Wait(kWaitSeconds), 128 + SIGKILL);
  const double killed = testsupport::MonotonicSeconds();
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(FinishPoll(poll, kWaitSeconds, &run));
  const double took = testsupport::MonotonicSeconds() - killed;

  EXPECT_EQ(run.exitCode, kExitLineLost) << run.err;
  EXPECT_NE(run.err.find("the line " + server_.line() + " has gone"),
            std::string::npos)
      << run.err;
  EXPECT_LT(took, kLossTimeoutMs / 1000.0 + kSchedulingSlackSeconds);
  EXPECT_EQ(run.statistics.outages, 1) << run.err;
  EXPECT_EQ(run.statistics.failures, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, DeviceServerLoss,
                         ::testing::Values(Ser2net::Mode::kRaw,
                                           Ser2net::Mode::kTelnet),
                         [](const ::testing::TestParamInfo<Ser2net::Mode>& p) {
                           return p.param == Ser2net::Mode::kRaw ? "Raw"
                                                                 : "Rfc2217";
                         });

// A simulator whose line is a connection to a device server waits for
// requests with its stop signals let in, over the telnet option as over a
// raw stream: a stop signal ends it at once, not after some wait.
TEST_P(DeviceServerLoss, ASimulatorOnTheServerStopsOnSignal) {
  ASSERT_NO_FATAL_FAILURE(StartLine(GetParam()));
  ChildProcess far;
  std::string error;
  ASSERT_TRUE(far.Start({ZUMIK_SIM_PATH, "--device", server_.line()},
                        Files("far-sim"), &error))
      << error;
  ASSERT_TRUE(WaitForText(dir_.File("far-sim.err"), "zumik-sim: answering on",
                          kWaitSeconds))
      << ReadFile(dir_.File("far-sim.err"));

  const double signalled = testsupport::MonotonicSeconds();
  far.Signal(SIGTERM);
  EXPECT_EQ(far.Wait(kWaitSeconds), 0) << ReadFile(dir_.File("far-sim.err"));
  EXPECT_LT(testsupport::MonotonicSeconds() - signalled,
            kSchedulingSlackSeconds);
}

// A connection to 127.0.0.1:port, or -1.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// True when the far end closes the connection within the time.
bool ClosedWithin(int fd, double seconds) {
  pollfd p{fd, POLLIN, 0};
  char scrap[64];
  const double until = testsupport::MonotonicSeconds() + seconds;
  while (testsupport::MonotonicSeconds() < until) {
    if (::poll(&p, 1, 10) > 0 && ::read(fd, scrap, sizeof scrap) <= 0)
      return true;
  }
  return false;
}

// A server that closes the connection (here: for another user, as
// ser2net's kickolduser does) takes the line away; with --reconnect the
// host connects again, which takes it back from the other user.
TEST_F(DeviceServer, ReconnectsWhenTheServerClosesTheConnection) {
  ASSERT_NO_FATAL_FAILURE(StartLine(Ser2net::Mode::kRaw, true));
  ChildProcess poll;
  ASSERT_NO_FATAL_FAILURE(
      StartPoll(poll, HostOptions(kTimeoutMs, {"--reconnect", "-D", "60"}),
                {"1:PV"}, server_.line()));
  ASSERT_TRUE(WaitForRecords(dir_.File("poll.out"), 2, kWaitSeconds))
      << ReadFile(dir_.File("poll.err"));

  const int other = Connect(server_.port());
  ASSERT_GE(other, 0);
  ASSERT_TRUE(WaitForText(dir_.File("poll.err"), "has gone", kWaitSeconds))
      << ReadFile(dir_.File("poll.err"));
  ASSERT_TRUE(WaitForText(dir_.File("poll.err"), "is back", kWaitSeconds))
      << ReadFile(dir_.File("poll.err"));
  EXPECT_TRUE(ClosedWithin(other, kWaitSeconds)) << "the other user stayed";
  ::close(other);
  const std::size_t before = Records(dir_.File("poll.out"));
  ASSERT_TRUE(WaitForRecords(dir_.File("poll.out"), before + 2, kWaitSeconds));

  poll.Signal(SIGTERM);
  PollRun run;
  ASSERT_NO_FATAL_FAILURE(FinishPoll(poll, kWaitSeconds, &run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.statistics.outages, 1) << run.err;
  EXPECT_EQ(run.statistics.failures, 0) << run.err;
}

}  // namespace
}  // namespace e2e
