/*
 * Works out which retained topics a configuration makes the gateway publish, and compares two such
 * lists so that a reload can find the topics that lose their publisher.
 */
#include "reload.h"

#include <algorithm>
#include <set>

namespace gateway {

std::vector<std::string> RetainedTopics(const Config& config) {
  const std::string head = config.prefix + "/";
  std::vector<std::string> topics = {head + "status"};
  // Variables often share a station; the set gives each station one status topic however many
  // variables name it.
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

std::vector<std::string> TopicsLeftBehind(const Config& running,
                                          const Config& next) {
  const bool sameBroker = running.broker.host == next.broker.host &&
                          running.broker.port == next.broker.port;
  // With another broker this stays empty, so the search below finds nothing and every running
  // topic counts as gone.
  std::vector<std::string> kept;
  if (sameBroker) kept = RetainedTopics(next);
  // binary_search needs sorted input.
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> gone;
  for (const std::string& topic : RetainedTopics(running))
    if (!std::binary_search(kept.begin(), kept.end(), topic))
      gone.push_back(topic);
  return gone;
}

}  // namespace gateway
