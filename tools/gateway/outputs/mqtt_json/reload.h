// The gateway's own retained topics, which a reload clears where the new
// configuration leaves them (left_behind.h).
#ifndef ZUMIK_TOOLS_GATEWAY_RELOAD_H
#define ZUMIK_TOOLS_GATEWAY_RELOAD_H

#include <string>
#include <vector>

#include "config.h"

namespace gateway {

// The retained topics of a configuration: the status, each station's, each
// variable's.
std::vector<std::string> RetainedTopics(const Config& config);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_RELOAD_H
