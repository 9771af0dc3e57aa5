// What a reload takes off the broker. An output that keeps retained
// topics there names those a configuration publishes; the ones of the
// running configuration that the new one will not publish (a variable or
// a station gone, another prefix, another broker) are cleared before the
// restart. Left alone they would hold their last message for ever, as if
// the variable were still polled.
#ifndef ZUMIK_TOOLS_GATEWAY_LEFT_BEHIND_H
#define ZUMIK_TOOLS_GATEWAY_LEFT_BEHIND_H

#include <string>
#include <vector>

#include "config.h"
#include "mqtt.h"

namespace gateway {

// An output's retained topics under a configuration.
using RetainedTopicsOf = std::vector<std::string> (*)(const Config& config);

// The topics of `running` that `next` leaves behind on the running
// broker: all of them when `next` names another broker.
std::vector<std::string> TopicsLeftBehind(const Config& running,
                                          const Config& next,
                                          RetainedTopicsOf topicsOf);

// An empty retained message on each (how MQTT removes a retained one),
// the last waited for at most `seconds`, so that all are with the broker
// before the restart; logged, `what` naming the topics ("retained
// topics").
void ClearLeftBehind(MqttClient& mqtt, const std::vector<std::string>& topics,
                     const std::string& what, double seconds);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_LEFT_BEHIND_H
