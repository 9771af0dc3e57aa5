// The example of the issue run as it stands, against the real broker and
// simulator: values arrive as the simulator sent them, writes reach it
// with their result and read-back, refusals leave it untouched, and the
// status follows the gateway's life.

#include "gateway_fixture.h"
#include "instrument.h"

namespace gwtest {
namespace {

// The values the simulator sent for reads of one parameter of station 1.
std::vector<double> SentValues(const e2e::SimLog& log, int parameter) {
  std::vector<double> values;
  for (const e2e::SimRequest& r : log.requests)
    if (r.request.type == instrument::FrameType::kPoll &&
        r.request.station == 1 && r.request.parameter == parameter &&
        r.Answer().size() >= 8)
      values.push_back(instrument::ParseValueField(r.Answer().substr(3, 5)));
  return values;
}

const int kPv = instrument::ParameterIndex('P', 'V');
const int kSpIndex = instrument::ParameterIndex('S', 'P');

class GatewayRun : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    StartBroker();
    StartSimulator();
    ASSERT_TRUE(sub_.Connect(port_));
    StartGateway(WriteConfig(ExampleConfig()));
    ASSERT_TRUE(sub_.WaitForPayload(kStatus, "online", 10)) << GatewayLog();
  }
};

TEST_F(GatewayRun, ValuesArriveAsTheSimulatorSentThemAndStatusFollows) {
  ASSERT_TRUE(sub_.WaitFor(
      kTemp, [](const std::string&) { return true; }, 5));
  testsupport::SleepSeconds(2.0);
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
  ASSERT_TRUE(sub_.WaitForPayload(kStatus, "offline", 5));
  EXPECT_TRUE(sub_.WaitForPayload(std::string(kPrefix) + "/station/1/status",
                                  "online", 1));
  StopSimulator();

  // Every value the simulator sent is published, in order, each change
  // once (the deadband is 0; a repeated value is no change).
  const std::vector<double> sent = SentValues(SimulatorLog(), kPv);
  std::vector<double> changes;
  for (double v : sent)
    if (changes.empty() || changes.back() != v) changes.push_back(v);
  // The last word after SIGTERM says the value is no longer kept fresh.
  std::vector<Message> messages = sub_.Messages(kTemp);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(Json(messages.back().payload).value("reason").toString(),
            "gateway stopped")
      << messages.back().payload;
  messages.pop_back();
  std::vector<double> published;
  for (const Message& m : messages) {
    const QJsonObject o = Json(m.payload);
    ASSERT_EQ(o.value("quality").toString().toStdString(), "good") << m.payload;
    EXPECT_EQ(o.value("unit").toString().toStdString(), "degC");
    EXPECT_EQ(o.value("time").toString().size(), 24) << m.payload;
    const double v = o.value("value").toDouble();
    if (published.empty() || published.back() != v) published.push_back(v);
  }
  ASSERT_GE(changes.size(), 4u);
  ASSERT_EQ(published.size(), changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i)
    EXPECT_NEAR(published[i], changes[i], 1e-4) << i;
}

TEST_F(GatewayRun, AWriteReachesTheInstrumentWithResultAndReadBack) {
  sub_.Publish(kSp + "/set", "42.55");
  Message result;
  ASSERT_TRUE(sub_.WaitFor(
      kSp + "/set/result", [](const std::string&) { return true; }, 5, &result))
      << GatewayLog();
  const QJsonObject o = Json(result.payload);
  EXPECT_TRUE(o.value("ok").toBool()) << result.payload;
  EXPECT_DOUBLE_EQ(o.value("requested").toDouble(), 42.55);
  // Rounded to one decimal on its digits, as zumik-poll rounds a write.
  EXPECT_NEAR(o.value("sent").toDouble(), 42.6, 1e-6) << result.payload;
  EXPECT_TRUE(sub_.WaitForValue(kSp, 42.6, 5)) << "no read-back";
  sub_.Publish(kSp + "/set", "{\"value\": 17}");
  EXPECT_TRUE(sub_.WaitForValue(kSp, 17, 5));
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();
  EXPECT_EQ(WritesOf(SimulatorLog(), kSpIndex),
            (std::vector<double>{42.6, 17}));
}

TEST_F(GatewayRun, EveryRefusedSetLeavesTheInstrumentUntouched) {
  struct Refusal {
    std::string name;  // the variable of the topic
    std::string payload;
    std::string reason;
  };
  const std::vector<Refusal> rows = {
      {"reactor_temp", "4", "reactor_temp is not writable"},
      {"reactor_sp", "500", "500 is above max 200"},
      {"reactor_sp", "-1", "-1 is below min 0"},
      {"reactor_sp", "abc", "not a number"},
      {"reactor_sp", "nan", "not a number"},
      {"reactor_sp", "1e999", "not a finite number"},
      {"reactor_sp", "{\"value\":\"42\"}", "not a number"},
      {"reactor_sp", "42 43", "not a number"},
      {"reactor_sp",
       std::string("\x01\x02\xff\x00"
                   "7",
                   5),
       "binary bytes"},
      {"reactor_sp", std::string(1 << 20, '7'), "a payload of 1048576 bytes"},
      {"no_such", "4", "no variable is named 'no_such'"},
  };
  for (const Refusal& row : rows) {
    const std::string topic = std::string(kPrefix) + "/" + row.name;
    const std::size_t before = sub_.Messages(topic + "/set/result").size();
    sub_.Publish(topic + "/set", row.payload);
    ASSERT_TRUE(sub_.WaitForCount(topic + "/set/result", before + 1, 5))
        << row.payload.substr(0, 20);
    const QJsonObject o =
        Json(sub_.Messages(topic + "/set/result").back().payload);
    EXPECT_FALSE(o.value("ok").toBool(true)) << row.payload.substr(0, 20);
    EXPECT_NE(o.value("reason").toString().toStdString().find(row.reason),
              std::string::npos)
        << o.value("reason").toString().toStdString();
  }
  // A wildcard in a topic never reaches the gateway: the broker refuses it.
  sub_.Publish(std::string(kPrefix) + "/+/set", "4");
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();
  EXPECT_TRUE(WritesOf(SimulatorLog(), kSpIndex).empty());
  EXPECT_NE(GatewayLog().find("set of reactor_sp refused: 500 is above max"),
            std::string::npos);
}

// Binary frames: a register in area 0 read as a single, and a set that
// goes out as the single asked for, read back the same.
TEST_F(GatewayTest, BinaryFramesReadAndWriteSingles) {
  StartBroker();
  StartSimulator();
  ASSERT_TRUE(sub_.Connect(port_));
  StartGateway(WriteConfig(BinaryConfig(
      "      - {name: pv, station: 1, register: \"0:0:2\", type: float}\n"
      "      - {name: sp, station: 1, register: \"0:2:2\", writable: true, "
      "min: -100, max: 5000}\n")));
  const std::string pv = std::string(kPrefix) + "/pv";
  const std::string sp = std::string(kPrefix) + "/sp";
  ASSERT_TRUE(sub_.WaitFor(
      pv,
      [](const std::string& p) {
        return Json(p).value("quality").toString() == "good";
      },
      5))
      << GatewayLog();
  sub_.Publish(sp + "/set", "1234.56");
  ASSERT_TRUE(sub_.WaitForCount(sp + "/set/result", 1, 5)) << GatewayLog();
  const QJsonObject r = Json(sub_.Messages(sp + "/set/result")[0].payload);
  EXPECT_TRUE(r.value("ok").toBool());
  EXPECT_NEAR(r.value("sent").toDouble(), 1234.56, 1e-3);
  EXPECT_TRUE(sub_.WaitForValue(sp, 1234.56, 5, 1e-3));
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();
  int writes = 0;
  for (const e2e::SimRequest& q : SimulatorLog().requests)
    if (q.request.type == instrument::FrameType::kBinaryWrite) ++writes;
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace gwtest
