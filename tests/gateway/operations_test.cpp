// The gateway as operators run it for months, with the real parts: what
// its log and plan tell them, and the limits of the line they must know.
#include "child_process.h"
#include "gateway_fixture.h"

namespace gwtest {
namespace {

bool HasQuality(const std::string& payload, const char* quality) {
  return Json(payload).value("quality").toString() == quality;
}

using GatewayOperations = GatewayTest;

// A pseudo-terminal has neither modem lines nor a serial driver: the log
// says what their lack means for the line, not only that they lack.
TEST_F(GatewayOperations, TheLogSaysWhatAMissingControlMeans) {
  StartBroker();
  StartSimulator();
  StartGateway(WriteConfig(ExampleConfig()));
  EXPECT_TRUE(
      WaitForLog("the device has no modem lines: DTR and RTS are not "
                 "raised, which matters only to",
                 10))
      << GatewayLog();
  EXPECT_NE(GatewayLog().find("the device has no low-latency mode: an answer "
                              "may reach the program a few milliseconds"),
            std::string::npos)
      << GatewayLog();
  EXPECT_EQ(StopGateway(), 0);
}

// Every answer to station 1 comes from station 2. An ASCII answer names
// no station: it passes as station 1's, as the plan and the manual say. A
// binary answer names its station, and the host layer refuses it.
TEST_F(GatewayOperations, AWrongStationsAnswerPassesOnAsciiAndFailsOnBinary) {
  StartBroker();
  StartSimulator({"-S", "1,2", "-f", "wrong=1@1"});
  ASSERT_TRUE(sub_.Connect(port_));
  const std::string config = WriteConfig(ExampleConfig());
  const testsupport::RunResult plan =
      testsupport::RunProgram({ZUMIK_GATEWAY_PATH, "--check", config}, 20);
  EXPECT_NE(plan.out.find("note: ASCII answers carry no station address"),
            std::string::npos)
      << plan.out;
  StartGateway(config);
  EXPECT_TRUE(sub_.WaitFor(
      kTemp, [](const std::string& p) { return HasQuality(p, "good"); }, 10))
      << GatewayLog();
  EXPECT_EQ(StopGateway(), 0);

  const std::string binary =
      "line: " + line_ + "\nframes: binary\nbroker: {host: 127.0.0.1, port: " +
      std::to_string(port_) +
      "}\nprefix: plant/line2\ngroups:\n  - period_ms: 200\n"
      "    variables:\n"
      "      - {name: pv, station: 1, register: \"0:0:2\"}\n";
  const std::string binaryConfig = WriteConfig(binary, "binary.yaml");
  EXPECT_EQ(
      testsupport::RunProgram({ZUMIK_GATEWAY_PATH, "--check", binaryConfig}, 20)
          .out.find("note: ASCII"),
      std::string::npos);
  StartGateway(binaryConfig);
  const std::string pv = "plant/line2/pv";
  EXPECT_TRUE(sub_.WaitFor(
      pv, [](const std::string& p) { return HasQuality(p, "bad"); }, 10))
      << GatewayLog();
  EXPECT_TRUE(
      sub_.WaitForPayload("plant/line2/station/1/status", "offline", 5));
  EXPECT_EQ(StopGateway(), 0);
  for (const Message& m : sub_.Messages(pv))
    EXPECT_FALSE(HasQuality(m.payload, "good")) << m.payload;
  StopSimulator();
  EXPECT_GE(SimulatorLog().Summary("faults", "wrong"), 3);
}

}  // namespace
}  // namespace gwtest
