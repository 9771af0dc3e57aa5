// The messages an MQTT client's full outbox gave up (a broker that takes
// nothing, outbox.h), told by the output whose client it is: to the other
// outputs, which count them (/metrics), and to the log as a summary of
// repeated events.
#ifndef ZUMIK_TOOLS_GATEWAY_GIVEN_UP_H
#define ZUMIK_TOOLS_GATEWAY_GIVEN_UP_H

#include <string>
#include <utility>

#include "mqtt.h"
#include "output.h"

namespace gateway {

class GivenUpTeller {
 public:
  // `connection` names the client in the log line; empty for the
  // gateway's own.
  explicit GivenUpTeller(std::string connection = std::string())
      : connection_(std::move(connection)) {}

  // Tells what was given up since the last call, if anything.
  void Tell(const MqttClient& mqtt, Output& by, OutputHost& host, double now);

 private:
  std::string connection_;
  long told_ = 0;  // of the client's messagesGivenUp
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_GIVEN_UP_H
