/*
 * Turns the configuration into a list of outputs that the caller owns, in the order they are
 * pushed here.
 */
#include "outputs.h"

#include "homeassistant_output.h"
#include "lend_output.h"
#include "mqtt_json_output.h"
#include "sparkplug_output.h"
#include "web_view.h"

namespace gateway {

std::vector<std::unique_ptr<Output>> MakeOutputs(const Config& config,
                                                 const OutputParts& parts) {
  std::vector<std::unique_ptr<Output>> outputs;
  // Before the JSON output: a reload takes an entity away before its state.
  if (config.homeAssistant.enabled)
    outputs.push_back(
        std::make_unique<HomeAssistantOutput>(config, *parts.mqtt));
  // Made under every configuration, so parts.mqtt must point to a client, and one that outlives
  // this output, which keeps a reference to it.
  outputs.push_back(std::make_unique<MqttJsonOutput>(config, *parts.mqtt));
  // Takes nothing from parts: it starts a broker connection of its own, under its own client id.
  if (config.sparkplug.enabled)
    outputs.push_back(std::make_unique<SparkplugOutput>(config));
  if (config.http.enabled)
    outputs.push_back(
        std::make_unique<liveview::WebView>(config, parts.keptHistories));
  if (config.lend.enabled)
    outputs.push_back(std::make_unique<LendOutput>(config));
  return outputs;
}

}  // namespace gateway
