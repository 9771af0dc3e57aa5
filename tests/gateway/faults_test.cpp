// The gateway through faults, with the real parts: the broker killed and
// restarted, the line lost and restored, and SIGHUP with a good and a bad
// file.
#include <signal.h>

#include "gateway_fixture.h"

namespace gwtest {
namespace {

using testsupport::MonotonicSeconds;
using testsupport::SleepSeconds;

bool HasQuality(const std::string& payload, const char* quality) {
  return Json(payload).value("quality").toString() == quality;
}

class GatewayFaults : public GatewayTest {
 protected:
  void StartAll(const std::string& more = "") {
    StartBroker();
    StartSimulator();
    ASSERT_TRUE(sub_.Connect(port_));
    config_ = WriteConfig(ExampleConfig(more));
    StartGateway(config_);
    ASSERT_TRUE(sub_.WaitForPayload(kStatus, "online", 10)) << GatewayLog();
  }
  std::string config_;
};

// Polling goes on while the broker is away; once it is back every retained
// value is there again, on a broker that kept nothing.
TEST_F(GatewayFaults, ABrokerRestartedGetsTheWholeStateAgain) {
  StartAll();
  ASSERT_TRUE(sub_.WaitFor(
      kSp, [](const std::string&) { return true; }, 5));
  StopBroker();
  const std::size_t readsBefore = SimulatorLog().requests.size();
  SleepSeconds(1.5);
  EXPECT_GE(SimulatorLog().requests.size(), readsBefore + 4)
      << "polling stopped while the broker was away";
  StartBroker();  // the same port, nothing retained
  const double back = MonotonicSeconds();
  Subscriber late;
  ASSERT_TRUE(late.Connect(port_));
  // The first reconnect comes within the back-off's first pauses (1 s,
  // 2 s), the state within a second of it.
  Message online;
  ASSERT_TRUE(late.WaitFor(
      kStatus, [](const std::string& p) { return p == "online"; }, 8, &online))
      << GatewayLog();
  EXPECT_LT(online.at - back, 8.0);
  // The whole state within a second of the connection.
  for (const std::string& topic : {kTemp, kSp, kStation1}) {
    Message m;
    EXPECT_TRUE(late.WaitFor(
        topic, [](const std::string&) { return true; }, 2, &m))
        << topic;
    EXPECT_LT(m.at - online.at, 1.0) << topic;
  }
  for (const Message& m : late.Messages(kSp))
    EXPECT_TRUE(HasQuality(m.payload, "good")) << m.payload;
  EXPECT_NE(GatewayLog().find("broker lost"), std::string::npos);
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

// An ASCII answer names no station: one that comes after timeout_ms is
// never published as the next variable's. Every answer comes 150 ms late,
// the gateway waits 100 ms; station 3 does not exist.
TEST_F(GatewayFaults, ALateAnswerIsNeverCreditedToTheNextRequest) {
  StartBroker();
  StartSimulator({"-S", "1", "-f", "late=1", "--late-ms", "150"});
  ASSERT_TRUE(sub_.Connect(port_));
  std::string yaml = ExampleConfig();
  yaml.replace(yaml.find("timeout_ms: 200"), 15, "timeout_ms: 100");
  yaml += "      - {name: absent_pv, station: 3, parameter: PV}\n";
  StartGateway(WriteConfig(yaml));
  const std::string absent = std::string(kPrefix) + "/absent_pv";
  ASSERT_TRUE(WaitForLog("station 3 offline", 10)) << GatewayLog();
  ASSERT_TRUE(WaitForLog("answers come after timeout_ms", 5)) << GatewayLog();
  SleepSeconds(1.0);  // passes in which a late answer could be misread
  ASSERT_TRUE(sub_.WaitFor(
      absent, [](const std::string&) { return true; }, 5));
  EXPECT_NE(GatewayLog().find("would catch them"), std::string::npos);
  for (const std::string& topic : {absent, kTemp})
    for (const Message& m : sub_.Messages(topic))
      EXPECT_FALSE(HasQuality(m.payload, "good")) << topic << " " << m.payload;
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

TEST_F(GatewayFaults, ABrokerDownAtTheStartIsNoReasonToWait) {
  port_ = FreePort();
  StartSimulator();
  StartGateway(WriteConfig(ExampleConfig()));
  SleepSeconds(1.0);
  EXPECT_GE(SimulatorLog().requests.size(), 4u) << GatewayLog();
  StartBroker();
  ASSERT_TRUE(sub_.Connect(port_));
  EXPECT_TRUE(sub_.WaitForPayload(kStatus, "online", 8)) << GatewayLog();
  EXPECT_TRUE(sub_.WaitFor(
      kTemp, [](const std::string& p) { return HasQuality(p, "good"); }, 5));
  EXPECT_EQ(StopGateway(), 0);
}

// A pass starts every period; one due while the last is on its way is an
// overrun, counted and logged, and the rate is not stretched.
TEST_F(GatewayFaults, AGroupThatCannotKeepItsPeriodCountsOverruns) {
  StartBroker();
  StartSimulator({"--pace-baud", "9600"});  // two reads take 20 ms or more
  std::string text = ExampleConfig();
  text.replace(text.find("period_ms: 500"), 14, "period_ms: 10");
  StartGateway(WriteConfig(text));
  EXPECT_TRUE(WaitForLog("overran its 10 ms period", 5)) << GatewayLog();
  EXPECT_EQ(StopGateway(), 0);
}

TEST_F(GatewayFaults, ALostLineTurnsValuesStaleAndComesBackGood) {
  StartAll();
  ASSERT_TRUE(sub_.WaitFor(
      kTemp, [](const std::string& p) { return HasQuality(p, "good"); }, 5));
  StopSimulator();
  EXPECT_TRUE(sub_.WaitFor(
      kTemp, [](const std::string& p) { return HasQuality(p, "stale"); }, 5));
  EXPECT_TRUE(sub_.WaitForPayload(kStation1, "offline", 5));
  const std::size_t seen = sub_.Messages(kTemp).size();
  StartSimulator();  // the same link
  EXPECT_TRUE(sub_.WaitForPayload(kStation1, "online", 10)) << GatewayLog();
  EXPECT_TRUE(sub_.WaitForCount(kTemp, seen + 1, 5));
  EXPECT_TRUE(HasQuality(sub_.Messages(kTemp).back().payload, "good"))
      << sub_.Messages(kTemp).back().payload;
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

// A line not there at the start is tried again until it comes.
TEST_F(GatewayFaults, ALineAbsentAtTheStartIsOpenedWhenItComes) {
  StartBroker();
  ASSERT_TRUE(sub_.Connect(port_));
  line_ = dir_.File("line");  // the simulator's link, not made yet
  StartGateway(WriteConfig(ExampleConfig()));
  ASSERT_TRUE(sub_.WaitForPayload(kStatus, "online", 8)) << GatewayLog();
  EXPECT_TRUE(WaitForLog("cannot open the line", 5)) << GatewayLog();
  StartSimulator();
  EXPECT_TRUE(sub_.WaitFor(
      kTemp, [](const std::string& p) { return HasQuality(p, "good"); }, 10))
      << GatewayLog();
  EXPECT_TRUE(sub_.WaitForPayload(kStation1, "online", 5));
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

// A station that does not answer: its values turn bad with the reason,
// the station offline; the line and the other station are fine.
TEST_F(GatewayFaults, AStationThatDoesNotAnswerIsBadAndOffline) {
  StartAll(
      "  - period_ms: 300\n"
      "    variables:\n"
      "      - {name: far_pv, station: 9, parameter: PV}\n");
  const std::string far = std::string(kPrefix) + "/far_pv";
  Message m;
  ASSERT_TRUE(sub_.WaitFor(
      far, [](const std::string& p) { return HasQuality(p, "bad"); }, 8, &m))
      << GatewayLog();
  EXPECT_FALSE(Json(m.payload).value("reason").toString().isEmpty());
  EXPECT_TRUE(sub_.WaitForPayload(std::string(kPrefix) + "/station/9/status",
                                  "offline", 5));
  EXPECT_EQ(sub_.Messages(kStation1).back().payload, "online");
  EXPECT_EQ(StopGateway(), 0);
}

TEST_F(GatewayFaults, SighupTakesAGoodFileAndKeepsTheRunningOneForABadOne) {
  StartAll();
  // A bad file: said why, and the gateway goes on as it was.
  WriteConfig(ExampleConfig("colour: red\n"));
  gateway_.Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog("refused", 5));
  const std::size_t seen = sub_.Messages(kTemp).size();
  EXPECT_TRUE(sub_.WaitForCount(kTemp, seen + 2, 5)) << "stopped publishing";
  EXPECT_NE(GatewayLog().find(":15:1: unknown key 'colour'"), std::string::npos)
      << GatewayLog();
  // A good file with one more variable: it appears.
  WriteConfig(ExampleConfig(
      "  - period_ms: 200\n"
      "    variables:\n"
      "      - {name: reactor_out, station: 1, parameter: OP}\n"));
  gateway_.Signal(SIGHUP);
  EXPECT_TRUE(sub_.WaitFor(
      std::string(kPrefix) + "/reactor_out",
      [](const std::string& p) { return HasQuality(p, "good"); }, 10))
      << GatewayLog();
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
  EXPECT_EQ(sub_.Messages(kStatus).back().payload, "offline");
}

TEST_F(GatewayFaults, SigintPublishesOfflineAndExitsZero) {
  StartAll();
  gateway_.Signal(SIGINT);
  EXPECT_EQ(gateway_.Wait(5), 0);
  EXPECT_TRUE(sub_.WaitForPayload(kStatus, "offline", 2));
}

}  // namespace
}  // namespace gwtest
