#include "homeassistant_output.h"

#include "discovery.h"
#include "left_behind.h"
#include "tool_start.h"

namespace gateway {

namespace {

// How long a reload waits for the broker to take the configs it clears.
constexpr double kClearSeconds = 2.0;

}  // namespace

HomeAssistantOutput::HomeAssistantOutput(const Config& config, MqttClient& mqtt)
    : config_(config), mqtt_(mqtt) {
  for (const GroupConfig& g : config.groups)
    for (const VariableConfig& v : g.variables)
      messages_.push_back({DiscoveryTopic(config, v),
                           DiscoveryPayload(config, v, serial::ToolVersion())});
}

void HomeAssistantOutput::Told(const OutputNotice& notice) {
  if (notice.kind != OutputNotice::kBrokerConnected) return;
  for (const Message& m : messages_) mqtt_.Publish(m.topic, m.payload, true);
}

// Made before the JSON output, this output is told of the reload first:
// an entity goes before its state topic is cleared, and Home Assistant
// never reads the empty state as a record.
void HomeAssistantOutput::Reloading(const Config& next) {
  ClearLeftBehind(mqtt_, TopicsLeftBehind(config_, next, &DiscoveryTopics),
                  "discovery configs", kClearSeconds);
}

}  // namespace gateway
