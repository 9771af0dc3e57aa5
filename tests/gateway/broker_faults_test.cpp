// The gateway against broker faults: malformed packets from a fake broker
// on loopback, a broker that accepts and drops every connection, one that
// stops reading, and the real mosquitto stopped, refusing and back. Every
// fault of the broker's connection ends in a reconnect, with pauses that
// grow to a cap and are logged when their reason changes; a broker that
// takes nothing costs the polling nothing and the memory a bounded outbox.
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "fake_broker.h"
#include "gateway_fixture.h"
#include "sanitized.h"

namespace gwtest {
namespace {

using testsupport::MonotonicSeconds;
using testsupport::ReadFile;
using testsupport::ResidentKb;

// A CONNACK of MQTT 3.1.1: no session, accepted.
const std::string kConnack = Bytes({0x20, 0x02, 0x00, 0x00});
constexpr double kReconnectSeconds = 8;

// The gateway's address space limited to what it maps now and a little
// more, so that a large allocation fails as on a machine short of memory.
bool LimitAddressSpace(pid_t pid, long moreKb) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  long sizeKb = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) sizeKb = std::atol(line.c_str() + 7);
  if (sizeKb <= 0) return false;
  const rlimit limit = {rlim_t(sizeKb + moreKb) * 1024,
                        rlim_t(sizeKb + moreKb) * 1024};
  return ::prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

// One more option in a colon-separated variable (a sanitizer's) for the
// programs started while it lives; the variable as it was afterwards.
class ScopedOption {
 public:
  ScopedOption(const char* name, const std::string& option) : name_(name) {
    const char* was = std::getenv(name);
    had_ = was != nullptr;
    if (had_) was_ = was;
    ::setenv(name, (had_ ? was_ + ":" : std::string()).append(option).c_str(),
             1);
  }
  ~ScopedOption() {
    if (had_)
      ::setenv(name_, was_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string was_;
};

struct MalformedPacket {
  const char* name;
  std::string bytes;
  bool limitMemory = false;  // the allocation for it fails
};
void PrintTo(const MalformedPacket& row, std::ostream* os) { *os << row.name; }

class BrokerFault : public GatewayTest,
                    public testing::WithParamInterface<MalformedPacket> {};

// After the first connection's CONNACK and its subscription, the broker
// sends the packet; the gateway must connect again.
TEST_P(BrokerFault, AMalformedPacketEndsInAReconnect) {
  const MalformedPacket& row = GetParam();
  StartSimulator();
  std::atomic<bool> limited{true};
  std::atomic<double> sent{0};
  FakeBroker broker(kConnack, [&](BrokerPeer& peer, int index) {
    std::string packet;
    if (index > 0 || !peer.ReadPacket(&packet, 5)) return;  // SUBSCRIBE
    if (row.limitMemory) limited = LimitAddressSpace(gateway_.pid(), 64 * 1024);
    peer.Send(row.bytes);
    sent = MonotonicSeconds();
    peer.WaitForClose(kReconnectSeconds);
  });
  ASSERT_GT(broker.port(), 0);
  port_ = broker.port();
  {
    // Under a sanitizer too, a failed allocation is an error the program
    // sees, not the end of it.
    const ScopedOption asan("ASAN_OPTIONS", "allocator_may_return_null=1");
    const ScopedOption tsan("TSAN_OPTIONS", "allocator_may_return_null=1");
    StartGateway(WriteConfig(ExampleConfig()));
  }
  ASSERT_TRUE(broker.WaitForConnects(1, 10)) << GatewayLog();
  ASSERT_TRUE(broker.WaitForConnects(2, kReconnectSeconds)) << GatewayLog();
  RecordProperty("reconnect_ms",
                 std::to_string(int((broker.connects()[1] - sent) * 1000)));
  EXPECT_TRUE(limited);
  EXPECT_TRUE(WaitForLog("broker lost", 2)) << GatewayLog();
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

INSTANTIATE_TEST_SUITE_P(
    Packets, BrokerFault,
    testing::Values(
        MalformedPacket{"ReservedType15", Bytes({0xF0, 0x00})},
        MalformedPacket{"FiveByteRemainingLength",
                        Bytes({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
        MalformedPacket{"TopicLengthPastThePacket",
                        Bytes({0x30, 0x05, 0x00, 0x20, 'a', 'b', 'c'})},
        MalformedPacket{"Qos3",
                        Bytes({0x36, 0x06, 0x00, 0x01, 'a', 0x00, 0x01, 'x'})},
        MalformedPacket{"Qos1WithoutItsId",
                        Bytes({0x32, 0x03, 0x00, 0x01, 'a'})},
        MalformedPacket{"EmptyPublish", Bytes({0x30, 0x00})},
        MalformedPacket{"HugePublishNoMemory",
                        Bytes({0x30, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x01, 'a'}),
                        true}),
    [](const testing::TestParamInfo<MalformedPacket>& row) {
      return std::string(row.param.name);
    });

// A broker that takes every connection and drops it before its CONNACK:
// the pauses between attempts grow instead of hammering it, and the
// failure is logged once, not at every attempt.
TEST_F(GatewayTest, ABrokerThatDropsEveryConnectionSeesThePausesGrow) {
  StartSimulator();
  FakeBroker broker("", [](BrokerPeer&, int) {});
  port_ = broker.port();
  StartGateway(WriteConfig(ExampleConfig()));
  ASSERT_TRUE(broker.WaitForConnects(4, 15)) << GatewayLog();
  const std::vector<double> at = broker.connects();
  std::string pauses;
  for (std::size_t i = 1; i < at.size(); ++i)
    pauses += std::to_string(int((at[i] - at[i - 1]) * 1000)) + " ";
  RecordProperty("pauses_ms", pauses);
  // Each pause lies in the upper half of a span twice the last one's, so
  // two steps on it is at least half as long again, whatever the noise.
  EXPECT_GE(at[3] - at[2], 1.5 * (at[1] - at[0])) << pauses;
  EXPECT_EQ(CountOf(GatewayLog(), "cannot connect to the broker"), 1)
      << GatewayLog();
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

// The bound on the gateway's growth while a stalled broker is sent value
// after value: what the outbox holds (a few thousand messages), and under
// a sanitizer its quarantine of freed blocks (32 MB for these tests) and
// shadow, filled before the count starts.
#if defined(ZUMIK_TEST_SANITIZED)
constexpr long kStallGrowthKb = 16 * 1024;
constexpr long kStallWarmUp = 30000;
#else
constexpr long kStallGrowthKb = 2 * 1024;
constexpr long kStallWarmUp = 10000;
#endif
// Each exchange publishes a value: kept whole, they would take 4 MB.
constexpr long kStallExchanges = 20000;

// A broker that takes the connection and its SUBSCRIBE, then reads no more
// (a broker that hangs, a network that stopped taking bytes): polling goes
// on at its pace with every value published, and the gateway's memory
// stays within the outbox's bound however many messages come, the ones
// beyond it given up and said.
TEST_F(GatewayTest, ABrokerThatStopsReadingCostsThePollingNothing) {
  StartSimulator();
  std::atomic<bool> stalled{false}, release{false};
  FakeBroker broker(kConnack, [&](BrokerPeer& peer, int index) {
    std::string packet;
    if (index > 0 || !peer.ReadPacket(&packet, 5)) return;  // SUBSCRIBE
    stalled = true;
    const double until = MonotonicSeconds() + 60;
    while (!release && MonotonicSeconds() < until)
      testsupport::SleepSeconds(0.01);
  });
  port_ = broker.port();
  std::string yaml = "line: " + line_ +
                     "\nframes: binary\nbroker: {host: 127.0.0.1, port: " +
                     std::to_string(port_) +
                     "}\nprefix: stall\ngroups:\n  - period_ms: 1\n"
                     "    variables:\n";
  for (int i = 0; i < 10; ++i)
    yaml += "      - {name: v" + std::to_string(i) +
            ", station: 1, register: \"0:0:2\"}\n";
  StartGateway(WriteConfig(yaml));
  const double scale = testsupport::TimeLimitScale();
  const std::string simLog = dir_.File("sim-1.err");
  const auto exchanges = [&] {
    return long(CountOf(ReadFile(simLog), "rx #"));
  };
  const auto waitForExchanges = [&](long n) {
    const double until = MonotonicSeconds() + 30 * scale;
    while (exchanges() < n && MonotonicSeconds() < until)
      testsupport::SleepSeconds(0.05);
    return exchanges() >= n;
  };
  ASSERT_TRUE(broker.WaitForConnects(1, 10 * scale)) << GatewayLog();
  const double stallUntil = MonotonicSeconds() + 10 * scale;
  while (!stalled && MonotonicSeconds() < stallUntil)
    testsupport::SleepSeconds(0.01);
  ASSERT_TRUE(stalled) << GatewayLog();
  // The socket's buffers and the outbox fill first.
  const long start = exchanges();
  ASSERT_TRUE(waitForExchanges(start + kStallWarmUp)) << GatewayLog();
  const long before = ResidentKb(gateway_.pid());
  ASSERT_TRUE(waitForExchanges(start + kStallWarmUp + kStallExchanges))
      << GatewayLog();
  const long after = ResidentKb(gateway_.pid());
  RecordProperty("growth_kb", std::to_string(after - before));
  EXPECT_LT(after - before, kStallGrowthKb);
  EXPECT_TRUE(WaitForLog("messages given up", 5 * scale)) << GatewayLog();
  release = true;
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

// The real broker away, refusing, and back: each reason of a failed
// attempt is logged once, however many attempts it fails, and once the
// broker takes the gateway again the whole state is there.
TEST_F(GatewayTest, EachReasonOfAFailedConnectIsLoggedOnce) {
  const std::string status = std::string(kPrefix) + "/status";
  StartBroker();
  StartSimulator();
  StartGateway(WriteConfig(ExampleConfig()));
  ASSERT_TRUE(WaitForLog("broker connected", 10)) << GatewayLog();
  StopBroker();
  ASSERT_TRUE(WaitForLog("connection refused", 5)) << GatewayLog();
  // A broker that takes no anonymous client refuses the gateway.
  StartBroker(false, "allow_anonymous false\n");
  ASSERT_TRUE(WaitForLog("not authorised", 10)) << GatewayLog();
  // Two refused attempts, as the broker saw them.
  const auto refusals = [this] {
    return CountOf(ReadFile(dir_.File("mosquitto.err")), "not authorised");
  };
  const double until = MonotonicSeconds() + 15;
  while (refusals() < 2 && MonotonicSeconds() < until)
    testsupport::SleepSeconds(0.05);
  ASSERT_GE(refusals(), 2) << ReadFile(dir_.File("mosquitto.err"));
  StopBroker();
  StartBroker();
  const double back = MonotonicSeconds();
  ASSERT_TRUE(sub_.Connect(port_));
  Message online;
  ASSERT_TRUE(sub_.WaitFor(
      status, [](const std::string& p) { return p == "online"; }, 15, &online))
      << GatewayLog();
  // The pause before an attempt is at most 10 s.
  EXPECT_LT(online.at - back, 11.0);
  const std::string log = GatewayLog();
  EXPECT_EQ(CountOf(log, "connection refused"), 1) << log;
  EXPECT_EQ(CountOf(log, "not authorised"), 1) << log;
  EXPECT_EQ(StopGateway(), 0) << log;
}

}  // namespace
}  // namespace gwtest
