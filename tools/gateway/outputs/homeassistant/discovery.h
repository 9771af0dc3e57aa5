// Home Assistant's MQTT discovery as pure functions: the configuration in,
// a retained config message per variable out, which Home Assistant makes
// an entity of. A read-only variable is a sensor, a writable one a number
// whose command topic is the variable's set topic, so that Home
// Assistant's writes are sets like any other and pass the same checks.
// The entity's state is the gateway's own record on PREFIX/NAME; it is
// available while the gateway's status and its station's status both say
// online; each station is a device.
#ifndef ZUMIK_TOOLS_GATEWAY_OUTPUTS_HOMEASSISTANT_DISCOVERY_H
#define ZUMIK_TOOLS_GATEWAY_OUTPUTS_HOMEASSISTANT_DISCOVERY_H

#include <string>
#include <vector>

#include "config.h"

namespace gateway {

// A unit as Home Assistant spells it, and the device class it names, if
// any: "degC" is "°C", a temperature; "%" names no class; a unit Home
// Assistant does not know stays as it is, without a class.
struct DiscoveryUnit {
  std::string unit;
  std::string deviceClass;  // empty: none
};
DiscoveryUnit DiscoveryUnitOf(const std::string& unit);

// DISCOVERY_PREFIX/sensor/NODE/NAME/config, or .../number/... for a
// writable variable.
std::string DiscoveryTopic(const Config& config, const VariableConfig& v);

// The config message of the variable's entity, JSON; `version` is the
// gateway's, in the message's origin.
std::string DiscoveryPayload(const Config& config, const VariableConfig& v,
                             const std::string& version);

// The config topics of every variable; none without a homeassistant
// section.
std::vector<std::string> DiscoveryTopics(const Config& config);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OUTPUTS_HOMEASSISTANT_DISCOVERY_H
