// Where the gateway's outputs are made: each output of the configuration,
// in the order they hear of every event. A new output is a folder beside
// this file, its keys in the configuration's tables (config.cpp) and one
// line in MakeOutputs.
#ifndef ZUMIK_TOOLS_GATEWAY_OUTPUTS_OUTPUTS_H
#define ZUMIK_TOOLS_GATEWAY_OUTPUTS_OUTPUTS_H

#include <memory>
#include <vector>

#include "config.h"
#include "history_handover.h"
#include "mqtt.h"
#include "output.h"

namespace gateway {

// What the program has made before the outputs, for them to share: the
// broker's connection, and the trends a reload handed over.
struct OutputParts {
  MqttClient* mqtt = nullptr;
  std::vector<liveview::KeptHistory> keptHistories;
};

std::vector<std::unique_ptr<Output>> MakeOutputs(const Config& config,
                                                 const OutputParts& parts);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OUTPUTS_OUTPUTS_H
