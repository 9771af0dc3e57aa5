// Home Assistant's discovery messages as rows: a configuration in, the
// config topics and their JSON out, read back with a JSON parser as Home
// Assistant reads them; and what a reload clears of them.
#include "discovery.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <ostream>
#include <stdexcept>

#include "gateway_fixture.h"
#include "left_behind.h"

namespace gateway {
namespace {

using gwtest::Json;

// The tests build a plant configuration, have the discovery code describe one of its variables and
// compare the parsed JSON key by key. Message() ties the helpers together: Named() finds the
// variable, DiscoveryPayload() writes the text and Json() parses it. The parameterized suites
// alter the plant row by row: the unit of its first variable, the frames, limits and decimals for
// its second, or the configuration that a reload brings. They reach variables by position, so the
// order in which Plant() adds them matters.
VariableConfig Variable(const std::string& name, int station,
                        const std::string& unit, bool writable) {
  VariableConfig v;
  v.name = name;
  v.var.station = station;
  v.unit = unit;
  v.writable = writable;
  v.decimals = 1;
  return v;
}

// The plant of the docs, with a second station.
Config Plant() {
  Config c;
  c.line = "/dev/ttyUSB0";
  c.prefix = "plant/line1";
  c.homeAssistant.enabled = true;
  c.homeAssistant.nodeId = "line1";
  GroupConfig g;
  // Positions count: the rows below change variables[0] as reactor_temp and variables[1] as
  // reactor_sp, and the lists of cleared topics follow this order.
  g.variables.push_back(Variable("reactor_temp", 1, "degC", false));
  VariableConfig sp = Variable("reactor_sp", 1, "", true);
  // min is left at its default, which the first test reads back as 0; the empty unit above lets it
  // check that no unit key is sent.
  sp.hasMin = sp.hasMax = true;
  sp.max = 200;
  g.variables.push_back(sp);
  g.variables.push_back(Variable("feed_flow", 2, "m3/h", false));
  c.groups.push_back(g);
  return c;
}

// Looks in the first group only and returns a reference into c, so c must outlive it. An unknown
// name throws, which fails the test at once instead of comparing another variable.
const VariableConfig& Named(const Config& c, const std::string& name) {
  for (const VariableConfig& v : c.groups[0].variables)
    if (v.name == name) return v;
  throw std::out_of_range(name);
}

QJsonObject Message(const Config& c, const std::string& name) {
  return Json(DiscoveryPayload(c, Named(c, name), "1.2.3"));
}

// A missing key and an empty string both read as "", so a test that must tell them apart also asks
// contains().
std::string Text(const QJsonObject& o, const char* key) {
  return o.value(key).toString().toStdString();
}

std::vector<std::string> AvailabilityTopics(const QJsonObject& o) {
  std::vector<std::string> topics;
  for (const QJsonValue& a : o.value("availability").toArray())
    topics.push_back(a.toObject().value("topic").toString().toStdString());
  return topics;
}

TEST(Discovery, ASensorAndANumberNameTheGatewaysTopics) {
  const Config c = Plant();
  EXPECT_EQ(DiscoveryTopic(c, Named(c, "reactor_temp")),
            "homeassistant/sensor/line1/reactor_temp/config");
  EXPECT_EQ(DiscoveryTopic(c, Named(c, "reactor_sp")),
            "homeassistant/number/line1/reactor_sp/config");

  const QJsonObject temp = Message(c, "reactor_temp");
  // Text that does not parse gives an empty object, on which the checks that a key is absent would
  // pass.
  ASSERT_FALSE(temp.isEmpty()) << "not JSON";
  EXPECT_EQ(Text(temp, "state_topic"), "plant/line1/reactor_temp");
  EXPECT_EQ(Text(temp, "json_attributes_topic"), "plant/line1/reactor_temp");
  EXPECT_EQ(Text(temp, "unique_id"), "zumik_line1_reactor_temp");
  EXPECT_EQ(Text(temp, "state_class"), "measurement");
  EXPECT_FALSE(temp.contains("command_topic"));
  // Available only while the gateway and the variable's station are.
  EXPECT_EQ(AvailabilityTopics(temp),
            (std::vector<std::string>{"plant/line1/status",
                                      "plant/line1/station/1/status"}));
  // With "all" Home Assistant needs every listed topic to report available, so an offline station
  // is enough to make its entities unavailable.
  EXPECT_EQ(Text(temp, "availability_mode"), "all");
  // The state is the JSON record: its value while the quality is good.
  EXPECT_NE(Text(temp, "value_template").find("value_json.value"),
            std::string::npos);
  EXPECT_NE(Text(temp, "value_template").find("value_json.quality"),
            std::string::npos);
  EXPECT_EQ(Text(temp.value("origin").toObject(), "sw_version"), "1.2.3");

  const QJsonObject sp = Message(c, "reactor_sp");
  EXPECT_EQ(Text(sp, "state_topic"), "plant/line1/reactor_sp");
  EXPECT_EQ(Text(sp, "command_topic"), "plant/line1/reactor_sp/set");
  EXPECT_EQ(sp.value("min").toDouble(), 0);
  EXPECT_EQ(sp.value("max").toDouble(), 200);
  // The one decimal set in Variable() makes the step 0.1.
  EXPECT_DOUBLE_EQ(sp.value("step").toDouble(), 0.1);
  EXPECT_FALSE(sp.contains("unit_of_measurement"));
  EXPECT_FALSE(sp.contains("state_class"));  // a sensor's key

  // A device per station: the two of station 1 share one.
  const QJsonObject flow = Message(c, "feed_flow");
  // Compares the identifiers, by which Home Assistant groups entities into devices. Two missing
  // lists would be equal, but the inequality with station 2 would then fail.
  const auto device = [](const QJsonObject& o) {
    return o.value("device").toObject().value("identifiers").toArray();
  };
  EXPECT_EQ(device(temp), device(sp));
  EXPECT_NE(device(temp), device(flow));
  EXPECT_EQ(Text(flow.value("device").toObject(), "name"), "line1 station 2");
  EXPECT_EQ(AvailabilityTopics(flow)[1], "plant/line1/station/2/status");
}

// given is the configured unit, the other two are what the message must hold; an empty string
// there means that the key must be absent.
struct UnitRow {
  const char* name;
  const char* given;
  const char* unit;
  const char* deviceClass;
};

// GoogleTest prints a parameter through this overload, so a failing row shows its name instead of
// its bytes.
void PrintTo(const UnitRow& row, std::ostream* os) { *os << row.name; }

class DiscoveryUnits : public ::testing::TestWithParam<UnitRow> {};

// Home Assistant takes a device class with one of its own units only.
TEST_P(DiscoveryUnits, AreHomeAssistantsWithTheClassTheUnitNames) {
  Config c = Plant();
  c.groups[0].variables[0].unit = GetParam().given;
  const QJsonObject o = Message(c, "reactor_temp");
  EXPECT_EQ(Text(o, "unit_of_measurement"), GetParam().unit);
  EXPECT_EQ(o.contains("unit_of_measurement"), *GetParam().unit != '\0');
  EXPECT_EQ(Text(o, "device_class"), GetParam().deviceClass);
  EXPECT_EQ(o.contains("device_class"), *GetParam().deviceClass != '\0');
}

// The m3_per_h row goes in as m3/h and must come out with the superscript three and its class;
// percent keeps its unit but gets no class.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiscoveryUnits,
    ::testing::Values(
        UnitRow{"degC", "degC", "\u00b0C", "temperature"},
        UnitRow{"degree_sign_C", "\u00b0C", "\u00b0C", "temperature"},
        UnitRow{"kelvin", "K", "K", "temperature"},
        UnitRow{"bar", "bar", "bar", "pressure"},
        UnitRow{"kPa", "kPa", "kPa", "pressure"},
        UnitRow{"m3_per_h", "m3/h", "m\u00b3/h", "volume_flow_rate"},
        UnitRow{"percent", "%", "%", ""},
        // Not guessed: a unit of no class stays as given.
        UnitRow{"C_is_no_class", "C", "C", ""},
        UnitRow{"rpm", "rpm", "rpm", ""}, UnitRow{"none", "", "", ""}));

struct RangeRow {
  const char* name;
  bool binary;
  bool limits;  // min -5, max 5
  int decimals;
  double min, max, step;
};

void PrintTo(const RangeRow& row, std::ostream* os) { *os << row.name; }

class DiscoveryRange : public ::testing::TestWithParam<RangeRow> {};

// A number offers what a set may be: its limits, or what the frames carry,
// in steps no finer than the frames or the view resolve.
TEST_P(DiscoveryRange, IsWhatASetMayBe) {
  const RangeRow& row = GetParam();
  Config c = Plant();
  c.binary = row.binary;
  VariableConfig& v = c.groups[0].variables[1];
  v.hasMin = v.hasMax = row.limits;
  // Without limits both are set to 0, replacing the 200 of Plant(), so a message that used them in
  // spite of the flags would offer 0 to 0 and fail.
  v.min = row.limits ? -5 : 0;
  v.max = row.limits ? 5 : 0;
  v.decimals = row.decimals;
  const QJsonObject o = Message(c, "reactor_sp");
  EXPECT_DOUBLE_EQ(o.value("min").toDouble(), row.min);
  EXPECT_DOUBLE_EQ(o.value("max").toDouble(), row.max);
  EXPECT_DOUBLE_EQ(o.value("step").toDouble(), row.step);
}

// Two decimals give a step of 0.01, but there is a floor: 3 decimals stay at 0.1 in ASCII, and 6
// stay at 0.001 in binary. Without limits ASCII offers 0 to 999.9, and binary about the range of a
// single-precision float.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiscoveryRange,
    ::testing::Values(
        RangeRow{"ascii_frame", false, false, 1, 0, 999.9, 0.1},
        RangeRow{"ascii_whole", false, false, 0, 0, 999.9, 1},
        RangeRow{"ascii_no_finer_than_a_tenth", false, false, 3, 0, 999.9, 0.1},
        RangeRow{"binary_single", true, false, 3, -3.4e38, 3.4e38, 0.001},
        RangeRow{"binary_limits", true, true, 2, -5, 5, 0.01},
        RangeRow{"binary_finest_step", true, true, 6, -5, 5, 0.001}));

struct ReloadRow {
  const char* name;
  void (*change)(Config* next);
  std::vector<std::string> cleared;
};

void PrintTo(const ReloadRow& row, std::ostream* os) { *os << row.name; }

class DiscoveryReload : public ::testing::TestWithParam<ReloadRow> {};

TEST_P(DiscoveryReload, ClearsTheConfigsTheNextLeaves) {
  const Config running = Plant();
  Config next = Plant();
  GetParam().change(&next);
  EXPECT_EQ(TopicsLeftBehind(running, next, &DiscoveryTopics),
            GetParam().cleared);
}

// Spelt out and not built with DiscoveryTopic(), so a change in the form of the topics fails these
// rows.
const std::string kTemp = "homeassistant/sensor/line1/reactor_temp/config";
const std::string kSp = "homeassistant/number/line1/reactor_sp/config";
const std::string kFlow = "homeassistant/sensor/line1/feed_flow/config";

// A change of broker clears all three although their names stay the same, because the messages
// would otherwise remain on the old broker.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiscoveryReload,
    ::testing::Values(
        ReloadRow{"the_same", [](Config*) {}, {}},
        ReloadRow{"a_unit_changed_keeps_the_topic",
                  [](Config* n) { n->groups[0].variables[0].unit = "K"; },
                  {}},
        ReloadRow{"a_variable_removed",
                  [](Config* n) {
                    n->groups[0].variables.erase(
                        n->groups[0].variables.begin() + 1);
                  },
                  {kSp}},
        // A number becomes a sensor: another component, another topic.
        ReloadRow{"no_longer_writable",
                  [](Config* n) { n->groups[0].variables[1].writable = false; },
                  {kSp}},
        ReloadRow{"another_node_id",
                  [](Config* n) { n->homeAssistant.nodeId = "line2"; },
                  {kTemp, kSp, kFlow}},
        ReloadRow{"discovery_left_out",
                  [](Config* n) { n->homeAssistant.enabled = false; },
                  {kTemp, kSp, kFlow}},
        ReloadRow{"another_broker",
                  [](Config* n) { n->broker.host = "10.0.0.2"; },
                  {kTemp, kSp, kFlow}}));

}  // namespace
}  // namespace gateway
