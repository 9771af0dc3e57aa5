// Home Assistant's discovery with the real parts: the config messages the
// gateway leaves on mosquitto name topics that carry what Home Assistant
// expects of them, a write on a number's command topic reaches the
// simulator through the checks every set passes, and a reload that
// removes a variable takes its entity away.
#include <QtCore/QJsonArray>

#include "gateway_fixture.h"
#include "instrument.h"

namespace gwtest {
namespace {

const char* const kDiscovery =
    "homeassistant:\n"
    "  discovery_prefix: homeassistant\n"
    "  node_id: line1\n";
const std::string kTempConfig =
    "homeassistant/sensor/line1/reactor_temp/config";
const std::string kSpConfig = "homeassistant/number/line1/reactor_sp/config";
const int kSpIndex = instrument::ParameterIndex('S', 'P');

bool NotEmpty(const std::string& payload) { return !payload.empty(); }

std::string Text(const QJsonObject& o, const char* key) {
  return o.value(key).toString().toStdString();
}

class HomeAssistant : public GatewayTest {
 protected:
  // The gateway on the example with discovery; the two config messages.
  void Start(Message* temp, Message* sp) {
    StartBroker();
    StartSimulator();
    ASSERT_TRUE(sub_.Connect(port_));
    StartGateway(WriteConfig(ExampleConfig(kDiscovery)));
    ASSERT_TRUE(sub_.WaitFor(kTempConfig, NotEmpty, 10, temp)) << GatewayLog();
    ASSERT_TRUE(sub_.WaitFor(kSpConfig, NotEmpty, 10, sp)) << GatewayLog();
  }
};

TEST_F(HomeAssistant,
       TheConfigsNameTheTopicsAndTheNumberWritesThroughTheChecks) {
  Message temp, sp;
  ASSERT_NO_FATAL_FAILURE(Start(&temp, &sp));
  const QJsonObject sensor = Json(temp.payload), number = Json(sp.payload);
  ASSERT_FALSE(sensor.isEmpty()) << temp.payload;
  ASSERT_FALSE(number.isEmpty()) << sp.payload;
  EXPECT_EQ(Text(sensor, "state_topic"), "plant/line1/reactor_temp");
  EXPECT_EQ(Text(sensor, "device_class"), "temperature");
  EXPECT_EQ(Text(number, "state_topic"), "plant/line1/reactor_sp");
  EXPECT_EQ(Text(number, "command_topic"), "plant/line1/reactor_sp/set");
  EXPECT_EQ(number.value("max").toDouble(), 200);

  // Retained: a Home Assistant that starts after the gateway finds them.
  Subscriber late;
  ASSERT_TRUE(late.Connect(port_));
  Message kept;
  ASSERT_TRUE(late.WaitFor(kSpConfig, NotEmpty, 5, &kept));
  EXPECT_TRUE(kept.retained);
  EXPECT_EQ(kept.payload, sp.payload);

  // What the messages expect of their topics: each availability topic
  // says "online" while the gateway polls, and the state is a record
  // whose value and quality the value template reads.
  for (const QJsonObject& o : {sensor, number}) {
    const QJsonArray availability = o.value("availability").toArray();
    EXPECT_EQ(availability.size(), 2);
    for (const QJsonValue& a : availability) {
      const std::string topic = Text(a.toObject(), "topic");
      EXPECT_TRUE(sub_.WaitForPayload(topic, "online", 10)) << topic;
    }
    EXPECT_TRUE(sub_.WaitForQuality(Text(o, "state_topic"), "good", 10));
  }

  // A write as Home Assistant sends one: the number as text on the
  // command topic, not retained. One beyond the max the number offers is
  // refused by the checks every set passes.
  const std::string command = Text(number, "command_topic");
  sub_.Publish(command, "40");
  ASSERT_TRUE(sub_.WaitForCount(command + "/result", 1, 10)) << GatewayLog();
  sub_.Publish(command, "201");
  ASSERT_TRUE(sub_.WaitForCount(command + "/result", 2, 10)) << GatewayLog();
  EXPECT_TRUE(sub_.WaitForValue(Text(number, "state_topic"), 40, 5));
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();
  const std::vector<Message> results = sub_.Messages(command + "/result");
  EXPECT_TRUE(Json(results[0].payload).value("ok").toBool())
      << results[0].payload;
  EXPECT_EQ(Json(results[1].payload).value("reason").toString(),
            "201 is above max 200");
  EXPECT_EQ(WritesOf(SimulatorLog(), kSpIndex), std::vector<double>{40});
}

TEST_F(HomeAssistant, AReloadThatRemovesAVariableClearsItsConfigFirst) {
  Message temp, sp;
  ASSERT_NO_FATAL_FAILURE(Start(&temp, &sp));
  std::string fewer = ExampleConfig(kDiscovery);
  const std::size_t at = fewer.find("      - {name: reactor_sp");
  fewer.erase(at, fewer.find('\n', at) + 1 - at);
  WriteConfig(fewer);
  gateway_.Signal(SIGHUP);
  ASSERT_TRUE(sub_.WaitForPayload(kSpConfig, "", 10)) << GatewayLog();
  ASSERT_TRUE(sub_.WaitForPayload(kSp, "", 10)) << GatewayLog();
  // The entity goes before its state: Home Assistant never reads an empty
  // state as a record.
  const std::vector<Message> all = sub_.All();
  const auto cleared = [&](const std::string& topic) {
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].topic == topic && all[i].payload.empty()) return i;
    return all.size();
  };
  EXPECT_LT(cleared(kSpConfig), cleared(kSp));
  EXPECT_TRUE(
      WaitForLog("cleared the discovery configs the new configuration "
                 "leaves: " +
                     kSpConfig,
                 5))
      << GatewayLog();
  // The sensor stays, sent again by the restarted gateway.
  EXPECT_TRUE(sub_.WaitForCount(kTempConfig, 2, 10)) << GatewayLog();
  EXPECT_EQ(sub_.Messages(kTempConfig).back().payload, temp.payload);
  EXPECT_EQ(sub_.Messages(kSpConfig).size(), 2u);
  EXPECT_EQ(StopGateway(), 0);
}

}  // namespace
}  // namespace gwtest
