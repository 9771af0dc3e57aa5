/*
 * Builds the retained-style config topic and JSON payload by which Home Assistant's MQTT discovery
 * learns of each variable. DiscoveryPayload looks up the unit, then chains members onto an Object,
 * with nested objects for availability, device and origin. A variable's writable flag picks number
 * or sensor in both topic and payload, so the two must agree. Everything is computed from the
 * configuration passed in; nothing is kept between calls.
 */
#include "discovery.h"

#include <algorithm>
#include <cmath>

#include "payload.h"
#include "values.h"

namespace gateway {

namespace {

struct UnitRow {
  const char* given;
  const char* unit;
  const char* deviceClass;
};

// The units a configuration is likely to give, and the device classes
// Home Assistant knows them by; it accepts a class only with one of its
// own units, so "degC" goes out as "°C".
const UnitRow kUnits[] = {
    {"degC", "\u00b0C", "temperature"},
    {"\u00b0C", "\u00b0C", "temperature"},
    {"degF", "\u00b0F", "temperature"},
    {"\u00b0F", "\u00b0F", "temperature"},
    {"K", "K", "temperature"},
    {"Pa", "Pa", "pressure"},
    {"hPa", "hPa", "pressure"},
    {"kPa", "kPa", "pressure"},
    {"mbar", "mbar", "pressure"},
    {"bar", "bar", "pressure"},
    {"psi", "psi", "pressure"},
    {"m3/h", "m\u00b3/h", "volume_flow_rate"},
    {"m\u00b3/h", "m\u00b3/h", "volume_flow_rate"},
    {"l/min", "L/min", "volume_flow_rate"},
    {"L/min", "L/min", "volume_flow_rate"},
    {"W", "W", "power"},
    {"kW", "kW", "power"},
    {"V", "V", "voltage"},
    {"mV", "mV", "voltage"},
    {"A", "A", "current"},
    {"mA", "mA", "current"},
    {"Hz", "Hz", "frequency"},
};

// A JSON object written member by member.
class Object {
 public:
  // Adds json as it stands, so it must already be valid JSON; only the key is escaped here. The
  // first member opens the brace, later ones add a comma, and text_ stays unclosed until Json
  // copies it with the closing brace.
  Object& Raw(const char* key, const std::string& json) {
    text_ += (text_.empty() ? "{" : ",") + host::JsonString(key) + ":" + json;
    return *this;
  }
  Object& Text(const char* key, const std::string& value) {
    return Raw(key, host::JsonString(value));
  }
  Object& Number(const char* key, double value) {
    return Raw(key, NumberText(value));
  }
  std::string Json() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

// Home Assistant's number takes no step finer than this.
constexpr double kFinestStep = 0.001;

// A number's step: what the web view shows of the value, no finer than an
// ASCII write frame's tenth.
double StepOf(const VariableConfig& v, bool binary) {
  // With decimals 2, shown is 0.01: binary keeps 0.01, ASCII rises to 0.1. With decimals 4, binary
  // stops at 0.001. With decimals 0, both give 1.
  const double shown = std::pow(10.0, -v.decimals);
  return std::max(binary ? kFinestStep : 0.1, shown);
}

// The record's value while it is good; None otherwise, which Home
// Assistant shows as unknown.
const char* const kValueTemplate =
    "{{ value_json.value if value_json.quality == 'good' else None }}";

// Two topics, the gateway's own status and the station's; the payload's availability_mode "all"
// makes the entity available only while both are.
std::string Availability(const Config& config, const VariableConfig& v) {
  const std::string station = std::to_string(v.var.station);
  return "[" + Object().Text("topic", config.prefix + "/status").Json() + "," +
         Object()
             .Text("topic", config.prefix + "/station/" + station + "/status")
             .Json() +
         "]";
}

// The identifier depends on node and station alone, so Home Assistant gathers all variables of one
// station under one device: node "gw", station 3 gives "zumik_gw_station_3".
std::string Device(const Config& config, const VariableConfig& v) {
  const std::string& node = config.homeAssistant.nodeId;
  const std::string station = std::to_string(v.var.station);
  return Object()
      .Raw(
          "identifiers",
          "[" + host::JsonString("zumik_" + node + "_station_" + station) + "]")
      .Text("name", node + " station " + station)
      .Text("model", "station " + station + " on " + config.line)
      .Json();
}

}  // namespace

DiscoveryUnit DiscoveryUnitOf(const std::string& unit) {
  for (const UnitRow& row : kUnits)
    if (unit == row.given) return {row.unit, row.deviceClass};
  // The match is exact, case included. A unit outside the table passes through without a class:
  // "rpm" gives {"rpm", ""}.
  return {unit, ""};
}

// Changing writable moves the variable to another topic, from /sensor/ to /number/ or back.
std::string DiscoveryTopic(const Config& config, const VariableConfig& v) {
  const HomeAssistantConfig& h = config.homeAssistant;
  return h.discoveryPrefix + (v.writable ? "/number/" : "/sensor/") + h.nodeId +
         "/" + v.name + "/config";
}

std::string DiscoveryPayload(const Config& config, const VariableConfig& v,
                             const std::string& version) {
  // One JSON message on this topic serves both the value template and the entity's attributes.
  const std::string state = config.prefix + "/" + v.name;
  Object o;
  o.Text("name", v.name)
      .Text("unique_id", "zumik_" + config.homeAssistant.nodeId + "_" + v.name)
      .Text("state_topic", state)
      .Text("value_template", kValueTemplate)
      .Text("json_attributes_topic", state)
      .Raw("availability", Availability(config, v))
      .Text("availability_mode", "all")
      .Number("qos", config.broker.qos);
  const DiscoveryUnit unit = DiscoveryUnitOf(v.unit);
  if (!unit.unit.empty()) o.Text("unit_of_measurement", unit.unit);
  if (!unit.deviceClass.empty()) o.Text("device_class", unit.deviceClass);
  // Number entities take the command topic and limits; state_class and display precision belong to
  // sensors.
  if (v.writable) {
    double lo = 0, hi = 0;
    WriteRange(v, config.binary, &lo, &hi);
    o.Text("command_topic", state + "/set")
        .Number("min", lo)
        .Number("max", hi)
        .Number("step", StepOf(v, config.binary));
  } else {
    o.Text("state_class", "measurement")
        .Number("suggested_display_precision", v.decimals);
  }
  o.Raw("device", Device(config, v))
      .Raw("origin", Object()
                         .Text("name", "zumik-gateway")
                         .Text("sw_version", version)
                         .Json());
  return o.Json();
}

std::vector<std::string> DiscoveryTopics(const Config& config) {
  std::vector<std::string> topics;
  // With discovery disabled the list is empty, whatever variables are configured.
  if (!config.homeAssistant.enabled) return topics;
  for (const GroupConfig& g : config.groups)
    for (const VariableConfig& v : g.variables)
      topics.push_back(DiscoveryTopic(config, v));
  return topics;
}

}  // namespace gateway
