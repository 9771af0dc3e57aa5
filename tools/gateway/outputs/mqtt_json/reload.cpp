/*
 * Collects the topics in one walk over the configured variables.
 */
#include "reload.h"

#include <set>

namespace gateway {

std::vector<std::string> RetainedTopics(const Config& config) {
  const std::string head = config.prefix + "/";
  std::vector<std::string> topics = {head + "status"};
  // Variables can share a station; the set yields each station's topic once, in ascending order.
  std::set<int> stations;
  for (const GroupConfig& g : config.groups)
    for (const VariableConfig& v : g.variables) {
      topics.push_back(head + v.name);
      stations.insert(v.var.station);
    }
  for (int station : stations)
    topics.push_back(head + "station/" + std::to_string(station) + "/status");
  return topics;
}

}  // namespace gateway
