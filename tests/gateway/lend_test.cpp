// The line lent to tools, with the real parts: zumik-poll --via reads and
// writes through the running gateway, with the checks of every set; a tool
// that sends garbage or leaves in the middle of its requests costs the
// line nothing more and is counted; and the socket is the gateway's user's,
// root's and its group's alone, by its mode and by the peer's uid.
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "gateway_fixture.h"
#include "http_client.h"
#include "instrument.h"

namespace gwtest {
namespace {

using testsupport::MonotonicSeconds;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TimeLimitScale;

const std::string kSp = std::string(kPrefix) + "/reactor_sp";
const std::string kTemp = std::string(kPrefix) + "/reactor_temp";
const int kSpIndex = instrument::ParameterIndex('S', 'P');
const int kHaIndex = instrument::ParameterIndex('H', 'A');

// A connection to the socket, its first line read; the whole exchange
// bounded by the socket's timeouts.
int ConnectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const timeval wait = {5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Reads until the text has come, the peer closes or a read times out.
std::string ReadUntil(int fd, const std::string& text) {
  std::string got;
  char buffer[4096];
  while (got.find(text) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, std::size_t(n));
  }
  return got;
}

class LendTest : public GatewayTest {
 protected:
  // The example with a lend section (its path and these keys) and a web
  // view for the metrics, polling.
  void StartLending(const std::string& keys = "") {
    StartBroker();
    StartSimulator();
    ASSERT_TRUE(sub_.Connect(port_));
    http_ = FreePort();
    socket_ = dir_.File("line1.sock");
    StartGateway(WriteConfig(ExampleConfig(
        "lend:\n  path: " + socket_ + "\n" + keys +
        "http:\n  listen: 127.0.0.1:" + std::to_string(http_) + "\n")));
    ASSERT_TRUE(WaitForLog("lending the line on", 10 * TimeLimitScale()))
        << GatewayLog();
    ASSERT_TRUE(sub_.WaitForQuality(kTemp, "good", 10 * TimeLimitScale()))
        << GatewayLog();
  }

  RunResult Poll(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ZUMIK_POLL_PATH, "--via", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, 20 * TimeLimitScale());
  }

  // A series of /metrics, as its text; empty when it is not there.
  std::string Metric(const std::string& series) {
    const std::string body = "\n" + httptest::Get(http_, "/metrics").body;
    const std::size_t at = body.find("\n" + series + " ");
    if (at == std::string::npos) return "";
    const std::size_t from = at + series.size() + 2;
    return body.substr(from, body.find('\n', from) - from);
  }

  // Waits until the series reads `value`.
  bool WaitForMetric(const std::string& series, const std::string& value) {
    const double until = MonotonicSeconds() + 10 * TimeLimitScale();
    while (Metric(series) != value) {
      if (MonotonicSeconds() >= until) return false;
      testsupport::SleepSeconds(0.05);
    }
    return true;
  }

  int http_ = 0;
  std::string socket_;
};

// zumik-poll's usual output, values and statistics, from exchanges the
// gateway made between its own; the write goes through the set path: the
// instrument gets it, the gateway reads it back and publishes it.
TEST_F(LendTest, APollAndAWriteGoThroughTheRunningGateway) {
  StartLending();
  const RunResult poll = Poll({"1:PV", "-c", "2", "-j"});
  EXPECT_EQ(poll.exitCode, 0) << poll.err << GatewayLog();
  EXPECT_EQ(CountOf(poll.out, "\"op\":\"poll\",\"var\":\"1:PV\""), 2)
      << poll.out;
  EXPECT_EQ(CountOf(poll.out, "\"status\":\"ok\""), 2) << poll.out;
  EXPECT_NE(poll.err.find("statistics: 2 exchanges, 0 failures"),
            std::string::npos)
      << poll.err;

  const RunResult write = Poll({"-w", "1:SP=42.55", "-o", "1:SP", "-j", "-T"});
  EXPECT_EQ(write.exitCode, 0) << write.err << GatewayLog();
  EXPECT_NE(write.out.find("\"op\":\"write\",\"var\":\"1:SP\",\"station\":1,"
                           "\"area\":0,\"address\":2,\"count\":2,\"status\":"
                           "\"ok\",\"code\":1,\"values\":[42.6],"
                           "\"requested\":[42.55]"),
            std::string::npos)
      << write.out;
  EXPECT_NE(write.out.find("\"op\":\"read\",\"var\":\"1:SP\""),
            std::string::npos);
  EXPECT_NE(write.out.find("\"values\":[42.6]}"), std::string::npos);
  // The trace: the gateway's line, and the write frame as it went out.
  EXPECT_NE(write.err.find(" line " + line_ + " 9600 8N1"), std::string::npos)
      << write.err;
  EXPECT_NE(write.err.find(" tx 04 30 30 31 31 02 53 50 30 34 32 2E 36 03"),
            std::string::npos)
      << write.err;
  EXPECT_TRUE(sub_.WaitForValue(kSp, 42.6, 10)) << GatewayLog();
  EXPECT_NE(GatewayLog().find("set of reactor_sp to 42.55 done, sent 42.6"),
            std::string::npos);

  EXPECT_EQ(Metric("zumik_gateway_lent_requests_total{result=\"done\"}"), "4");
  EXPECT_EQ(Metric("zumik_gateway_lent_exchanges_total"), "4");
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();
  EXPECT_EQ(WritesOf(SimulatorLog(), kSpIndex), std::vector<double>{42.6});
}

struct RefusalRow {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

// Whatever the gateway does not lend is refused before the line, with its
// reason in the tool's record and a failed exit; nothing reaches the
// instrument.
TEST_F(LendTest, WhatTheGatewayDoesNotLendIsRefusedBeforeTheLine) {
  StartLending();
  const std::vector<RefusalRow> rows = {
      {"not writable", {"-w", "1:PV=4"}, "reactor_temp is not writable"},
      {"beyond max", {"-w", "1:SP=500"}, "500 is above max 200"},
      {"not a variable of the gateway",
       {"-w", "1:HA=10"},
       "1:HA is no variable of the gateway: the lent line writes its "
       "writable variables only"},
      {"a read of no variable, without raw",
       {"1:HA", "-c", "1"},
       "1:HA is no variable of the gateway (raw: true in its lend section "
       "allows reads of any station and parameter)"}};
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    args.push_back("-j");
    const RunResult r = Poll(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const QJsonObject record = Json(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(record.value("status").toString(), "failed") << r.out;
    EXPECT_EQ(record.value("code").toInt(), 0);
    EXPECT_EQ(record.value("reason").toString().toStdString(), row.reason);
    EXPECT_NE(r.err.find("1 request the gateway did not send"),
              std::string::npos)
        << r.err;
  }
  // Settings of a line of its own, or frames other than the gateway's,
  // are the tool's usage errors.
  EXPECT_EQ(Poll({"-b", "19200", "1:PV"}).exitCode, 2);
  const RunResult binary = Poll({"-B", "1:0:0:2"});
  EXPECT_EQ(binary.exitCode, 2);
  EXPECT_NE(binary.err.find("the gateway's line has ASCII frames"),
            std::string::npos)
      << binary.err;
  EXPECT_EQ(Metric("zumik_gateway_lent_requests_total{result=\"refused\"}"),
            "4");
  EXPECT_EQ(Metric("zumik_gateway_lent_exchanges_total"), "0");
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();
  const e2e::SimLog log = SimulatorLog();
  EXPECT_TRUE(WritesOf(log, kSpIndex).empty());
  EXPECT_TRUE(WritesOf(log, kHaIndex).empty());
}

// A tool that leaves while its first request is on the line (a raw read of
// a station that never answers: three tries of 200 ms) takes its waiting
// requests with it: they never go out. Garbage and an endless line get
// their error and the end of the connection. Each is counted, and the
// line serves the next tool at once.
TEST_F(LendTest, AToolThatVanishesOrSendsGarbageCostsNothingMore) {
  StartLending("  raw: true\n");
  const int vanishing = ConnectTo(socket_);
  ASSERT_GE(vanishing, 0) << std::strerror(errno);
  ASSERT_NE(ReadUntil(vanishing, "\n").find("zumik-lend 1 ascii raw-reads"),
            std::string::npos);
  const std::string reads =
      "read 1 9 0 0 2\nread 2 9 0 0 2\nread 3 9 0 0 2\nread 4 9 0 0 2\n";
  ASSERT_EQ(::send(vanishing, reads.data(), reads.size(), 0),
            ssize_t(reads.size()));
  ASSERT_NE(ReadUntil(vanishing, "exchange 1 ").find("exchange 1 "),
            std::string::npos)
      << GatewayLog();
  ::close(vanishing);
  ASSERT_TRUE(WaitForMetric(
      "zumik_gateway_lent_clients_dropped_total{reason=\"vanished\"}", "1"))
      << GatewayLog();

  const std::vector<std::pair<std::string, std::string>> garbage = {
      {"\x01\x02 hello\n", "error no request (read or write)"},
      {std::string(3000, 'x'), "error a message is at most 2048 bytes"}};
  for (const auto& [sent, error] : garbage) {
    const int fd = ConnectTo(socket_);
    ASSERT_GE(fd, 0);
    ReadUntil(fd, "\n");
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), 0), ssize_t(sent.size()));
    EXPECT_NE(ReadUntil(fd, "\n").find(error), std::string::npos) << error;
    char more = 0;
    EXPECT_EQ(::recv(fd, &more, 1, 0), 0);  // the gateway closed it
    ::close(fd);
  }
  EXPECT_EQ(
      Metric("zumik_gateway_lent_clients_dropped_total{reason=\"garbage\"}"),
      "2");

  // The next tool's read goes after what the vanished one had on its way,
  // and none of what it left waiting.
  const RunResult r = Poll({"1:PV", "-c", "1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const int silent = std::atoi(
      Metric("zumik_gateway_lent_requests_total{result=\"failed\"}").c_str());
  EXPECT_GE(silent, 1);
  EXPECT_LE(silent, 2) << "requests of a tool that left went out";
  EXPECT_EQ(Metric("zumik_gateway_lent_requests_total{result=\"done\"}"), "1");
  // zumik-poll has closed its end; the gateway sees it on its next turn.
  EXPECT_TRUE(WaitForMetric("zumik_gateway_lent_clients", "0"));
  EXPECT_TRUE(sub_.WaitForQuality(kTemp, "good", 5));
  EXPECT_EQ(StopGateway(), 0);
}

// A pass of more variables than the gateway takes of one tool at once: the
// tool sends the rest as the answers come, and every one is read.
TEST_F(LendTest, APassOfMoreThanMayWaitAtOnceIsReadWhole) {
  StartLending("  raw: true\n");
  const std::string names =
      "PV,OP,SP,SL,HA,LA,DA,XP,TI,TD,HB,LB,CH,CC,RG,HS,LS,BP,HO,SR,Hb,Lc,"
      "r1,l1,t1,r2,l2,t2,r3,l3,t3,r4,l4,t4,r5,l5";
  const RunResult r = Poll({"1:" + names, "-c", "1", "-j"});
  EXPECT_EQ(r.exitCode, 0) << r.err << GatewayLog();
  EXPECT_EQ(CountOf(r.out, "\"status\":\"ok\""), 36) << r.out;
  EXPECT_EQ(Metric("zumik_gateway_lent_requests_total{result=\"done\"}"), "36");
  EXPECT_EQ(StopGateway(), 0);
}

// A child process as another user connects: its end, as the exit code
// (0: the gateway greeted it, 1: it refused it, 2: the socket could not be
// opened, 3: anything else). keepDac: it keeps the power to override
// file modes, so that only the gateway's own check stands in its way.
int ConnectAs(const std::string& path, uid_t uid, gid_t group, bool keepDac) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t groups[] = {group};
    if (::setgroups(group != 0 ? 1 : 0, groups) != 0 ||
        ::setresgid(65534, 65534, 65534) != 0 ||
        ::prctl(PR_SET_KEEPCAPS, keepDac ? 1 : 0) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(3);
    if (keepDac) {
      __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2] = {};
      data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
      if (::syscall(SYS_capset, &header, data) != 0) ::_exit(3);
    }
    const int fd = ConnectTo(path);
    if (fd < 0) ::_exit(errno == EACCES ? 2 : 3);
    const std::string first = ReadUntil(fd, "\n");
    ::_exit(first.rfind("zumik-lend 1 ", 0) == 0        ? 0
            : first.rfind("refused uid 65534 ", 0) == 0 ? 1
                                                        : 3);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// Who may use the line: the socket's mode keeps others out, and the peer's
// uid, which the kernel names, keeps out one that gets past the mode; a
// member of the configured group is let in by both.
TEST_F(LendTest, AnotherUserCannotOpenTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const gid_t group = 4242;
  StartLending("  mode: \"0660\"\n  group: \"4242\"\n");
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);  // the way in, for all
  struct stat st {};
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(ConnectAs(socket_, 65534, 0, false), 2);
  EXPECT_EQ(ConnectAs(socket_, 65534, 0, true), 1);
  EXPECT_EQ(ConnectAs(socket_, 65534, group, false), 0);
  ASSERT_TRUE(WaitForMetric(
      "zumik_gateway_lent_clients_dropped_total{reason=\"not_allowed\"}", "1"));
  EXPECT_NE(GatewayLog().find("lent line: refused uid 65534 (pid "),
            std::string::npos);
  EXPECT_EQ(StopGateway(), 0);
  EXPECT_NE(::lstat(socket_.c_str(), &st), 0) << "the socket stayed";
}

// What the gateway finds at its socket's path: a socket of a gateway that
// died is replaced; a file, a symlink or a live socket is no socket of its
// own, and it does not start.
TEST_F(LendTest, TheSocketReplacesADeadOneAndNothingElse) {
  StartBroker();
  StartSimulator();
  socket_ = dir_.File("line1.sock");
  const std::string config =
      WriteConfig(ExampleConfig("lend:\n  path: " + socket_ + "\n"));
  const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socket_.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ::close(dead);  // bound and never listened on: a gateway's that died
  StartGateway(config);
  ASSERT_TRUE(WaitForLog("lending the line on", 10 * TimeLimitScale()))
      << GatewayLog();
  const int fd = ConnectTo(socket_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadUntil(fd, "\n").rfind("zumik-lend 1 ", 0), 0u);
  ::close(fd);

  // A second gateway on the same path finds the first listening.
  ChildProcess second;
  testsupport::ChildStreams streams;
  ASSERT_TRUE(second.Start({ZUMIK_GATEWAY_PATH, "--config", config}, streams));
  EXPECT_EQ(second.Wait(10 * TimeLimitScale()), 3);
  EXPECT_NE(second.err().find("another program listens on " + socket_),
            std::string::npos)
      << second.err();
  EXPECT_EQ(StopGateway(), 0);

  const std::string target = dir_.File("target");
  { std::ofstream file(target); }
  ASSERT_EQ(::symlink(target.c_str(), socket_.c_str()), 0);
  const RunResult r = RunProgram({ZUMIK_GATEWAY_PATH, "--config", config},
                                 10 * TimeLimitScale());
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find(socket_ + " is a symlink, not the lent line's socket"),
            std::string::npos)
      << r.err;
  struct stat st {};
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ::unlink(socket_.c_str());
  ::unlink(target.c_str());
  StopSimulator();
}

}  // namespace
}  // namespace gwtest
