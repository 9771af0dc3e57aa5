// What the broker keeps says the truth: after a clean stop no value says
// good and no station online; over MQTT 5 values can expire after a
// crash; and two gateways on one prefix or one client id are told.
#include <signal.h>

#include <atomic>

#include "fake_broker.h"
#include "gateway_fixture.h"
#include "status_watch.h"

namespace gwtest {
namespace {

using gateway::StatusWatch;
using testsupport::ChildStreams;
using testsupport::MonotonicSeconds;

bool Retained(const Message& m) { return m.retained; }

// A thousand variables more than the example, in a group of their own.
std::string ThousandVariables() {
  std::string text = "  - period_ms: 1000\n    variables:\n";
  for (int i = 0; i < 1000; ++i)
    text += "      - {name: v" + std::to_string(i) +
            ", station: " + std::to_string(1 + i % 2) + ", parameter: PV}\n";
  return text;
}

TEST_F(GatewayTest, ACleanStopLeavesNothingThatSaysGood) {
  // The subscriber gets the thousand stale values at once: the broker
  // keeps them all for it (its default drops what is beyond 1,000).
  StartBroker(false, "max_queued_messages 0\n");
  StartSimulator();
  ASSERT_TRUE(sub_.Connect(port_));
  StartGateway(WriteConfig(ExampleConfig(ThousandVariables())));
  ASSERT_TRUE(sub_.WaitForQuality(kTemp, "good", 10)) << GatewayLog();
  const double stop = MonotonicSeconds();
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
  const double stopped = MonotonicSeconds() - stop;
  EXPECT_LT(stopped, 4.0);  // the last word's 2 s and the exchange's end
  RecordProperty("stop_ms", std::to_string(int(stopped * 1000)));

  // What a subscriber that comes later finds.
  Subscriber late;
  ASSERT_TRUE(late.Connect(port_));
  ASSERT_TRUE(late.WaitForPayload(kStatus, "offline", 5));
  const std::size_t topics = 1002 + 2 + 1;  // values, stations, status
  const double until = MonotonicSeconds() + 10;
  while (late.All().size() < topics && MonotonicSeconds() < until)
    testsupport::SleepSeconds(0.05);
  int values = 0, stations = 0;
  for (const Message& m : late.All()) {
    EXPECT_TRUE(Retained(m)) << m.topic;
    if (m.topic.find("/station/") != std::string::npos) {
      EXPECT_EQ(m.payload, "offline") << m.topic;
      ++stations;
    } else if (m.topic != kStatus) {
      const QJsonObject o = Json(m.payload);
      EXPECT_EQ(o.value("quality").toString(), "stale") << m.payload;
      EXPECT_EQ(o.value("reason").toString(), "gateway stopped") << m.payload;
      ++values;
    }
  }
  EXPECT_EQ(values, 1002);
  EXPECT_EQ(stations, 2);
  // The status goes last: who sees it offline finds the values stale.
  ASSERT_TRUE(sub_.WaitForPayload(kStatus, "offline", 5));
  int staleBefore = 0;
  for (const Message& m : sub_.All()) {
    if (m.topic == kStatus && m.payload == "offline") break;
    if (m.payload.find("gateway stopped") != std::string::npos) ++staleBefore;
  }
  EXPECT_EQ(staleBefore, 1002);
}

// A broker that does not take the last word (it acknowledges nothing) is
// left without a DISCONNECT, so that it sends the will instead: a clean
// DISCONNECT would leave the status online.
TEST_F(GatewayTest, ALastWordNotTakenLeavesTheWillToSayIt) {
  StartSimulator();
  std::atomic<bool> closed{false}, disconnect{false};
  FakeBroker broker(Bytes({0x20, 0x02, 0x00, 0x00}),
                    [&](BrokerPeer& peer, int index) {
                      std::string packet;
                      while (index == 0 && peer.ReadPacket(&packet, 20))
                        if (static_cast<unsigned char>(packet[0]) == 0xE0)
                          disconnect = true;
                      closed = index == 0;
                    });
  port_ = broker.port();
  StartGateway(WriteConfig(ExampleConfig()));
  ASSERT_TRUE(broker.WaitForConnects(1, 10)) << GatewayLog();
  ASSERT_TRUE(WaitForLog("broker connected", 5)) << GatewayLog();
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
  const double until = MonotonicSeconds() + 5;
  while (!closed && MonotonicSeconds() < until) testsupport::SleepSeconds(0.02);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(disconnect);
}

// After a crash only the will speaks; with message expiry the values the
// crashed gateway left go too.
TEST_F(GatewayTest, OverMqtt5ValuesExpireAfterACrash) {
  StartBroker();
  StartSimulator();
  ASSERT_TRUE(sub_.Connect(port_));
  StartGateway(WriteConfig(
      "heartbeat_s: 1\n" +
      ExampleConfigWithBroker("  protocol: 5\n  value_expiry_s: 2\n")));
  ASSERT_TRUE(sub_.WaitFor(
      kTemp, [](const std::string&) { return true; }, 10))
      << GatewayLog();
  gateway_.Signal(SIGKILL);
  gateway_.Wait(5);
  ASSERT_TRUE(sub_.WaitForPayload(kStatus, "offline", 5));
  const double crashed = MonotonicSeconds();
  // Retained values expire 2 s after their last publication, as the
  // broker counts whole seconds: within 3 s.
  Subscriber late;
  while (MonotonicSeconds() < crashed + 4) testsupport::SleepSeconds(0.05);
  ASSERT_TRUE(late.Connect(port_));
  ASSERT_TRUE(late.WaitForPayload(kStatus, "offline", 5));
  EXPECT_TRUE(late.Messages(kTemp).empty()) << late.Messages(kTemp)[0].payload;
}

class TwoGateways : public GatewayTest {
 protected:
  // A second gateway, on a line that is not there (it needs none to
  // speak to the broker), with more broker keys.
  void StartSecond(const std::string& prefix, const std::string& broker) {
    ChildStreams streams;
    streams.err = dir_.File("second.err");
    const std::string path = WriteConfig(
        "line: " + dir_.File("no-line") +
            "\nbroker:\n  host: 127.0.0.1\n  port: " + std::to_string(port_) +
            "\n" + broker + "prefix: " + prefix +
            "\ngroups:\n  - period_ms: 500\n    variables:\n"
            "      - {name: other, station: 1, parameter: PV}\n",
        "second.yaml");
    ASSERT_TRUE(second_.Start({ZUMIK_GATEWAY_PATH, "--config", path}, streams));
  }
  std::string SecondLog() const {
    return testsupport::ReadFile(dir_.File("second.err"));
  }
  bool WaitForSecondLog(const std::string& text, double seconds) const {
    return WaitForText(dir_.File("second.err"), text, seconds);
  }
  void StartFirst(const std::string& broker) {
    StartBroker();
    StartSimulator();
    ASSERT_TRUE(sub_.Connect(port_));
    StartGateway(WriteConfig(ExampleConfigWithBroker(broker)));
    ASSERT_TRUE(sub_.WaitForPayload(kStatus, "online", 10)) << GatewayLog();
  }
  void TearDown() override {
    second_.Stop(5);
    GatewayTest::TearDown();
  }
  ChildProcess second_;
};

// Both are told at once, and the status stays online while one runs.
TEST_F(TwoGateways, OnOnePrefixBothAreToldAndTheStatusStaysTrue) {
  StartFirst("  client_id: first\n");
  // Online for a second, as the subscriber saw it: it answers a newcomer.
  testsupport::SleepSeconds(StatusWatch::kSettledSeconds);
  StartSecond(kPrefix, "  client_id: second\n");
  const std::string told = "another client published 'online' on " + kStatus;
  EXPECT_TRUE(WaitForSecondLog(told, 10)) << SecondLog();
  EXPECT_TRUE(WaitForLog(told, 5)) << GatewayLog();
  // The second stops and says offline; the first says online again.
  second_.Signal(SIGTERM);
  EXPECT_EQ(second_.Wait(5), 0) << SecondLog();
  ASSERT_TRUE(sub_.WaitForPayload(kStatus, "offline", 5));
  EXPECT_TRUE(
      WaitForLog("'offline' on " + kStatus + " while this gateway runs", 5))
      << GatewayLog();
  const double until = MonotonicSeconds() + 5;
  while (sub_.Messages(kStatus).back().payload != "online" &&
         MonotonicSeconds() < until)
    testsupport::SleepSeconds(0.02);
  EXPECT_EQ(sub_.Messages(kStatus).back().payload, "online");
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

class ClientIdTakeover : public TwoGateways,
                         public testing::WithParamInterface<const char*> {};

// Two gateways configured with one client id take each other's
// connection; the one that loses it says what may have taken it (the
// broker closes the connection without a word, over MQTT 5 too).
TEST_P(ClientIdTakeover, TheGatewayThatLosesItsConnectionSaysWhy) {
  const std::string keys = std::string("  client_id: plant-gateway\n") +
                           "  protocol: " + GetParam() + "\n";
  StartFirst(keys);
  StartSecond("plant/line2", keys);
  ASSERT_TRUE(WaitForLog(
      "the broker closed it: it stopped, or another client connected with "
      "this gateway's client id 'plant-gateway'",
      10))
      << GatewayLog();
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

INSTANTIATE_TEST_SUITE_P(Protocols, ClientIdTakeover,
                         testing::Values("3.1.1", "5"),
                         [](const testing::TestParamInfo<const char*>& row) {
                           return row.param[0] == '5' ? "Mqtt5" : "Mqtt311";
                         });

// A broker that says so over MQTT 5 (a DISCONNECT with "session taken
// over") is taken at its word.
TEST_F(GatewayTest, ATakeoverTheBrokerNamesIsLoggedAsSuch) {
  StartSimulator();
  FakeBroker broker(Bytes({0x20, 0x03, 0x00, 0x00, 0x00}),
                    [](BrokerPeer& peer, int index) {
                      std::string subscribe;
                      if (index > 0 || !peer.ReadPacket(&subscribe, 5)) return;
                      peer.Send(Bytes({0xE0, 0x02, 0x8E, 0x00}));
                      peer.WaitForClose(5);
                    });
  port_ = broker.port();
  StartGateway(WriteConfig(
      ExampleConfigWithBroker("  protocol: 5\n  client_id: plant-gateway\n")));
  EXPECT_TRUE(WaitForLog(
      "the broker ended the connection: session taken over: another client "
      "connected with this gateway's client id 'plant-gateway'",
      10))
      << GatewayLog();
  EXPECT_TRUE(broker.WaitForConnects(2, 5));
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

}  // namespace
}  // namespace gwtest
