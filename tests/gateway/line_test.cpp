// The gateway's line when it is not well, with the real parts: a line that
// never opened, a station that does not answer, a device server that
// floods, an exchange longer than the watchdog, a group the line cannot
// serve in its period; and the time of every record, which is its last
// read's.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "gateway_fixture.h"
#include "http_client.h"
#include "instrument.h"
#include "lock_dir.h"
#include "notify_socket.h"
#include "sanitized.h"
#include "scripted_server.h"

namespace gwtest {
namespace {

using testsupport::MonotonicSeconds;
using testsupport::SleepSeconds;

std::string Quality(const std::string& payload) {
  return Json(payload).value("quality").toString().toStdString();
}
std::string Reason(const std::string& payload) {
  return Json(payload).value("reason").toString().toStdString();
}
// How many of the messages say stale.
int Stale(const std::vector<Message>& messages) {
  int n = 0;
  for (const Message& m : messages) n += Quality(m.payload) == "stale";
  return n;
}
// The record's time in milliseconds since 1970; 0 without one.
std::int64_t TimeMs(const QJsonObject& record) {
  const std::string text = record.value("time").toString().toStdString();
  std::tm utc = {};
  int ms = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &utc.tm_year,
                  &utc.tm_mon, &utc.tm_mday, &utc.tm_hour, &utc.tm_min,
                  &utc.tm_sec, &ms) != 7)
    return 0;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::int64_t(timegm(&utc)) * 1000 + ms;
}

// The example's text with one piece replaced.
std::string Replaced(std::string text, const std::string& from,
                     const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A command to the simulator's control socket, and its reply line.
std::string Control(const std::string& socketPath, const std::string& command) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      httptest::SendAll(fd, command + "\n"))
    reply = httptest::ReadFor(fd, 5000, "\n");
  ::close(fd);
  return reply;
}

class GatewayLine : public GatewayTest {
 protected:
  // The broker, and the subscriber on it.
  void StartBrokerAndSubscriber() {
    StartBroker();
    ASSERT_TRUE(sub_.Connect(port_));
  }
  // A web view on a port of its own, for the configuration's end.
  std::string HttpSection() {
    httpPort_ = FreePort();
    return "http:\n  listen: 127.0.0.1:" + std::to_string(httpPort_) + "\n";
  }
  QJsonObject ApiValues() const {
    return Json(httptest::Get(httpPort_, "/api/values").body);
  }
  int httpPort_ = 0;
};

// A line that never opened says so everywhere from the start: on the
// broker, every value stale with the reason and every station offline; in
// /api/values; and in the status systemd shows.
struct Unopened {
  const char* name;
  std::string line;    // relative to the test's directory, or tcp:
  const char* reason;  // in the values' reason
};
void PrintTo(const Unopened& row, std::ostream* os) { *os << row.name; }

class LineNeverOpened : public GatewayLine,
                        public testing::WithParamInterface<Unopened> {};

TEST_P(LineNeverOpened, IsStaleOfflineAndToldToSystemd) {
  const Unopened& row = GetParam();
  testsupport::ScopedLockDir locks;
  ASSERT_NO_FATAL_FAILURE(StartBrokerAndSubscriber());
  if (row.line == "held") {
    // Another program (this test) holds the simulator's line.
    StartSimulator();
    std::FILE* lock = std::fopen(locks.File("LCK..line").c_str(), "w");
    ASSERT_NE(lock, nullptr);
    std::fprintf(lock, "%10d\n", int(::getpid()));
    std::fclose(lock);
  } else {
    line_ = row.line.rfind("tcp:", 0) == 0 ? row.line : dir_.File(row.line);
  }
  NotifySocket systemd;
  systemd.SetEnvironment();
  StartGateway(WriteConfig(ExampleConfig(HttpSection())));
  for (const std::string& topic : {kTemp, kSp}) {
    Message m;
    ASSERT_TRUE(sub_.WaitFor(
        topic, [](const std::string& p) { return Quality(p) == "stale"; }, 10,
        &m))
        << topic << GatewayLog();
    EXPECT_EQ(Reason(m.payload).rfind("line not open: ", 0), 0u) << m.payload;
    EXPECT_NE(Reason(m.payload).find(row.reason), std::string::npos)
        << m.payload;
  }
  EXPECT_TRUE(sub_.WaitForPayload(kStation1, "offline", 5));
  EXPECT_TRUE(sub_.WaitForPayload(kStatus, "online", 5));
  EXPECT_TRUE(systemd.WaitFor("STATUS=waiting for line " + line_, 5));
  const QJsonObject values = ApiValues();
  for (const char* name : {"reactor_temp", "reactor_sp"})
    EXPECT_EQ(values.value(name).toObject().value("quality").toString(),
              "stale")
        << name;
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineNeverOpened,
    testing::Values(Unopened{"MissingDevice", "absent", "No such file"},
                    Unopened{"HeldByAnotherProgram", "held", "in use"},
                    Unopened{"RefusedConnection",
                             "tcp:127.0.0.1:" + std::to_string(FreePort()),
                             "Connection refused"}),
    [](const testing::TestParamInfo<Unopened>& row) { return row.param.name; });

// A station that does not answer is probed: its reads no longer take the
// healthy station's line time, and once it answers it is read as before.
TEST_F(GatewayLine, ASilentStationIsProbedAndTheHealthyOnesKeepTheirPace) {
  ASSERT_NO_FATAL_FAILURE(StartBrokerAndSubscriber());
  const std::string control = dir_.File("sim.control");
  StartSimulator({"-S", "1", "--control", control});
  // No repeats and a short timeout, for a short test: a read of station 9
  // costs 217 ms, close to the healthy group's period.
  std::string yaml = ExampleConfig(
      "      - {name: far_pv, station: 9, parameter: PV}\n"
      "probe_max_s: 2\n");
  yaml = Replaced(yaml, "period_ms: 500", "period_ms: 200");
  yaml = Replaced(yaml, "timeout_ms: 200", "timeout_ms: 100");
  StartGateway(WriteConfig(Replaced(yaml, "retries: 2", "retries: 0")));
  const std::string far = std::string(kPrefix) + "/far_pv";
  ASSERT_TRUE(sub_.WaitForPayload(std::string(kPrefix) + "/station/9/status",
                                  "offline", 10))
      << GatewayLog();
  SleepSeconds(0.5);  // its second read: from now on it is probed
  // From now on, within the time the healthy station is read twenty times
  // (ten passes), station 9 gets a probe at most every 2 s: fewer frames
  // than a quarter of the healthy ones. Asked on every pass, it took one.
  auto frames = [this](int station) {
    long n = 0;
    for (const e2e::SimRequest& r : SimulatorLog().requests)
      n += r.request.station == station;
    return n;
  };
  const long healthyBefore = frames(1), silentBefore = frames(9);
  const double until = MonotonicSeconds() + 15;
  while (frames(1) < healthyBefore + 20 && MonotonicSeconds() < until)
    SleepSeconds(0.05);
  const long healthy = frames(1) - healthyBefore;
  const long silent = frames(9) - silentBefore;
  ASSERT_GE(healthy, 20);
  EXPECT_LT(silent, healthy / 4) << silent << " frames to station 9";
  EXPECT_NE(Reason(sub_.Messages(far).back().payload)
                .find("no answer: station 9 is probed until it answers"),
            std::string::npos)
      << sub_.Messages(far).back().payload;
  EXPECT_EQ(Stale(sub_.Messages(kTemp)), 0);
  // The station comes: the next probe finds it.
  EXPECT_EQ(Control(control, "station 9 on").rfind("ok", 0), 0u);
  EXPECT_TRUE(sub_.WaitFor(
      far, [](const std::string& p) { return Quality(p) == "good"; }, 8))
      << GatewayLog();
  EXPECT_TRUE(sub_.WaitForPayload(std::string(kPrefix) + "/station/9/status",
                                  "online", 5));
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

// A device server that floods the line is dropped, and connected again
// after a pause that grows; the gateway stays near idle meanwhile (5 % of a
// core, 11 % under AddressSanitizer; a whole one when it read the flood
// for every exchange's timeout), and its values are stale with the reason.
#if defined(ZUMIK_TEST_SANITIZED)
constexpr double kFloodedCpuShare = 0.5;
#else
constexpr double kFloodedCpuShare = 0.25;
#endif
TEST_F(GatewayLine, AFloodedLineIsDroppedAndTheGatewayStaysNearIdle) {
  ASSERT_NO_FATAL_FAILURE(StartBrokerAndSubscriber());
  ScriptedServer server(
      [](Peer& peer) { peer.Flood(std::string(65536, '\0'), 8); }, true);
  line_ = server.Address("tcp");
  StartGateway(WriteConfig(ExampleConfig()));
  Message m;
  ASSERT_TRUE(sub_.WaitFor(
      kTemp, [](const std::string& p) { return Quality(p) == "stale"; }, 10,
      &m))
      << GatewayLog();
  EXPECT_NE(Reason(m.payload).find("flooded: the far end sent"),
            std::string::npos)
      << m.payload;
  const double cpu = testsupport::CpuSeconds(gateway_.pid());
  const double start = MonotonicSeconds();
  SleepSeconds(1.5);
  const double share = (testsupport::CpuSeconds(gateway_.pid()) - cpu) /
                       (MonotonicSeconds() - start);
  EXPECT_LT(share, kFloodedCpuShare) << GatewayLog();
  EXPECT_GE(server.connections(), 2) << GatewayLog();
  RecordProperty("cpu_percent", std::to_string(int(share * 100)));
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
  server.Finish();
}

// An exchange may take longer than the watchdog (timeout_ms 3000 against
// a watchdog of 1.5 s here, 60000 against 30 s in a plant): the watchdog
// is told through the wait.
TEST_F(GatewayLine, TheWatchdogIsKeptThroughAnExchangeLongerThanIt) {
  ASSERT_NO_FATAL_FAILURE(StartBrokerAndSubscriber());
  StartSimulator({"-S", "1"});
  constexpr double kWatchdogSeconds = 1.5;
  NotifySocket systemd;
  systemd.SetEnvironment(kWatchdogSeconds);
  StartGateway(WriteConfig(
      Replaced(Replaced(ExampleConfig(), "timeout_ms: 200", "timeout_ms: 3000"),
               "station: 1, parameter: PV", "station: 9, parameter: PV")));
  ASSERT_TRUE(systemd.WaitFor("WATCHDOG=1", 10)) << GatewayLog();
  // Station 9 never answers: every read of it waits 3 s and the guard.
  const double from = MonotonicSeconds();
  SleepSeconds(2.5);
  double last = from, longest = 0;
  for (const NotifySocket::Notice& n : systemd.Notices()) {
    if (n.text != "WATCHDOG=1" || n.at < from) continue;
    longest = std::max(longest, n.at - last);
    last = n.at;
  }
  longest = std::max(longest, MonotonicSeconds() - last);
  EXPECT_LT(longest, kWatchdogSeconds) << GatewayLog();
  RecordProperty("longest_watchdog_gap_ms",
                 std::to_string(int(longest * 1000)));
  // A stop would wait for the exchange on the line to end.
  gateway_.Signal(SIGKILL);
  gateway_.Wait(5);
}

// A group that the line cannot serve in its period (twenty reads of about
// 11 ms each at 9600 baud every 10 ms) is not called stale at every read:
// staleness is judged against the pass the line achieves.
TEST_F(GatewayLine, AGroupSlowerThanItsPeriodDoesNotFlapStale) {
  ASSERT_NO_FATAL_FAILURE(StartBrokerAndSubscriber());
  StartSimulator({"-S", "1-10", "--pace-baud", "9600"});
  std::string yaml = "line: " + line_ +
                     "\ntimeout_ms: 200\nbroker: {host: 127.0.0.1, port: " +
                     std::to_string(port_) +
                     "}\nprefix: plant/line1\ngroups:\n  - period_ms: 10\n"
                     "    variables:\n";
  std::vector<std::string> topics;
  for (int station = 1; station <= 10; ++station)
    for (const char* parameter : {"PV", "SP"}) {
      const std::string name = std::string(parameter) + std::to_string(station);
      yaml += "      - {name: " + name +
              ", station: " + std::to_string(station) +
              ", parameter: " + parameter + "}\n";
      topics.push_back(std::string(kPrefix) + "/" + name);
    }
  StartGateway(WriteConfig(yaml));
  // Three passes or more: every variable read three times, the last one
  // only after the others of its pass.
  const double until = MonotonicSeconds() + 15;
  const auto reads = [this]() { return long(SimulatorLog().requests.size()); };
  while (reads() < 3 * long(topics.size()) && MonotonicSeconds() < until)
    SleepSeconds(0.05);
  ASSERT_GE(reads(), 3 * long(topics.size())) << GatewayLog();
  EXPECT_TRUE(WaitForLog("overran its 10 ms period", 5)) << GatewayLog();
  for (const std::string& topic : topics) {
    EXPECT_FALSE(sub_.Messages(topic).empty()) << topic;
    EXPECT_EQ(Stale(sub_.Messages(topic)), 0) << topic;
  }
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

// The time of a record is its last read's, in /api/values and on the
// broker (a heartbeat carries the last read's time), and the page's event
// stream hears of the reads that changed nothing; a value never read has
// no time.
TEST_F(GatewayLine, TimeMeansTheLastRead) {
  ASSERT_NO_FATAL_FAILURE(StartBrokerAndSubscriber());
  StartSimulator({"-S", "1"});
  StartGateway(WriteConfig(
      ExampleConfig("      - {name: far_pv, station: 9, parameter: PV}\n"
                    "heartbeat_s: 1\n" +
                    HttpSection())));
  // The setpoint does not move: published once, read twice a second.
  Message first;
  ASSERT_TRUE(sub_.WaitFor(
      kSp, [](const std::string& p) { return Quality(p) == "good"; }, 10,
      &first))
      << GatewayLog();
  const std::int64_t firstMs = TimeMs(Json(first.payload));
  bool later = false;
  const double until = MonotonicSeconds() + 5;
  while (!later && MonotonicSeconds() < until) {
    later =
        TimeMs(ApiValues().value("reactor_sp").toObject()) >= firstMs + 1000;
    SleepSeconds(0.1);
  }
  EXPECT_TRUE(later) << "/api/values keeps the time of the first read";
  // Heartbeats carry the time of the read before them: a later one than
  // the first, although the value has not moved. (How many heartbeats come
  // before the next read is the load's to say: a loaded machine reads less
  // often than once a heartbeat.)
  EXPECT_TRUE(sub_.WaitFor(
      kSp,
      [firstMs](const std::string& p) {
        return TimeMs(Json(p)) >= firstMs + 1000;
      },
      10))
      << "no heartbeat carries a later read's time";
  // The stream: the snapshot has no time for the value never read, and a
  // reads event follows within a second or two.
  ASSERT_TRUE(sub_.WaitFor(
      std::string(kPrefix) + "/far_pv",
      [](const std::string& p) { return Quality(p) == "bad"; }, 10));
  const int fd = httptest::Connect(httpPort_);
  ASSERT_TRUE(httptest::SendAll(fd, "GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string stream = httptest::ReadFor(fd, 5000, "event: reads");
  ::close(fd);
  const std::size_t snapshot = stream.find("event: snapshot");
  ASSERT_NE(snapshot, std::string::npos) << stream;
  const std::size_t far = stream.find("\"name\":\"far_pv\"", snapshot);
  ASSERT_NE(far, std::string::npos) << stream;
  EXPECT_EQ(stream.substr(far, stream.find('}', far) - far).find("\"ms\":0"),
            std::string::npos)
      << stream;
  EXPECT_NE(stream.find("event: reads"), std::string::npos) << stream;
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

// The line time each group takes a pass, as --check prints it; a group
// that cannot keep its period is warned of (a hundred reads of 18.75 ms at
// 9600 baud take 1.9 s, against a period of 1 s).
TEST(GatewayLineTime, CheckPrintsEachGroupsLineTimeAndWarnsOfOverruns) {
  testsupport::ScratchDir dir("zumik-gateway-check");
  const auto check = [&dir](const std::string& text) {
    std::ofstream(dir.File("plant.yaml")) << text;
    return testsupport::RunProgram(
        {ZUMIK_GATEWAY_PATH, "--check", dir.File("plant.yaml")}, 20);
  };
  const testsupport::RunResult example =
      check(ExampleYaml("/dev/ttyUSB0", 1883));
  EXPECT_EQ(example.exitCode, 0) << example.err;
  EXPECT_NE(example.out.find("group 1: 38 ms of its 500 ms period (8 %)"),
            std::string::npos)
      << example.out;
  EXPECT_NE(example.out.find("a read that gets no answer: 1276 ms"),
            std::string::npos)
      << example.out;
  EXPECT_EQ(example.out.find("warning"), std::string::npos) << example.out;

  std::string many = Replaced(ExampleYaml("/dev/ttyUSB0", 1883),
                              "period_ms: 500", "period_ms: 1000");
  for (int station = 2; station <= 51; ++station)
    for (const char* parameter : {"PV", "SP"})
      many += "      - {name: " + std::string(parameter) +
              std::to_string(station) +
              ", station: " + std::to_string(station) +
              ", parameter: " + parameter + "}\n";
  const testsupport::RunResult overrun = check(many);
  EXPECT_EQ(overrun.exitCode, 0) << overrun.err;
  EXPECT_NE(overrun.out.find("warning: group 1 needs 1913 ms of line time a "
                             "pass, more than its 1000 ms period"),
            std::string::npos)
      << overrun.out;
}

}  // namespace
}  // namespace gwtest
