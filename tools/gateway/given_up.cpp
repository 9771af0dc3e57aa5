/*
 * Turns a client's running total of given-up messages into the increase since the last call, for
 * the host and its log.
 */
#include "given_up.h"

#include "log.h"
#include "log_summary.h"

namespace gateway {

void GivenUpTeller::Tell(const MqttClient& mqtt, Output& by, OutputHost& host,
                         double now) {
  const long givenUp = mqtt.messagesGivenUp();
  if (givenUp == told_) return;
  OutputNotice n;
  n.kind = OutputNotice::kBrokerGaveUp;
  n.count = givenUp - told_;
  // Moves up before host.Tell: with 5 told and 8 now, n.count is 3.
  told_ = givenUp;
  host.Tell(by, n);
  const std::string of = connection_.empty() ? "" : " (" + connection_ + ")";
  host.log().Event("messages given up" + of, LOG_WARNING,
                   "the broker takes no messages" + of + ": " +
                       CountText(n.count) +
                       " messages given up, older values of a topic first",
                   now, n.count);
}

}  // namespace gateway
