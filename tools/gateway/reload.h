// What a reload changes on the broker: the retained topics the running
// configuration publishes that the new one will not (a variable or a
// station gone, another prefix, another broker). Left alone they would
// hold their last record for ever, as if the variable were still polled.
#ifndef ZUMIK_TOOLS_GATEWAY_RELOAD_H
#define ZUMIK_TOOLS_GATEWAY_RELOAD_H

#include <string>
#include <vector>

#include "config.h"

namespace gateway {

// The retained topics of a configuration: the status, each station's, each
// variable's.
std::vector<std::string> RetainedTopics(const Config& config);

// Those of `running` that `next` leaves behind on the running broker: all
// of them when `next` names another broker.
std::vector<std::string> TopicsLeftBehind(const Config& running,
                                          const Config& next);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_RELOAD_H
