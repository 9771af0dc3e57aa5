// Home Assistant's MQTT discovery as an output: the config message of
// every variable (discovery.h), retained, sent on every connect of the
// broker, as the gateway's own topics are, so that a broker that lost its
// retained messages has them again; and on a reload those of variables
// the new configuration leaves cleared, which removes their entities.
//
// It publishes through the program's one MQTT connection, whose events
// the JSON output takes: it hears of a connect from that output (Told).
// The states, the availability and the writes are the JSON output's
// topics; this output adds only the messages that describe them.
#ifndef ZUMIK_TOOLS_GATEWAY_OUTPUTS_HOMEASSISTANT_HOMEASSISTANT_OUTPUT_H
#define ZUMIK_TOOLS_GATEWAY_OUTPUTS_HOMEASSISTANT_HOMEASSISTANT_OUTPUT_H

#include <string>
#include <vector>

#include "config.h"
#include "mqtt.h"
#include "output.h"

namespace gateway {

class HomeAssistantOutput : public Output {
 public:
  HomeAssistantOutput(const Config& config, MqttClient& mqtt);

  void Told(const OutputNotice& notice) override;
  void Reloading(const Config& next) override;

 private:
  struct Message {
    std::string topic;
    std::string payload;
  };

  const Config& config_;
  MqttClient& mqtt_;
  std::vector<Message> messages_;  // made once, sent on every connect
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OUTPUTS_HOMEASSISTANT_HOMEASSISTANT_OUTPUT_H
