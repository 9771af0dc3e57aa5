/*
 * Finds the retained topics a new configuration no longer publishes and clears them from the
 * running broker. The first function is a set difference over the names topicsOf gives for both
 * configurations; the second publishes the clearing messages and logs one line on the outcome.
 */
#include "left_behind.h"

#include <algorithm>

#include "log.h"

namespace gateway {

std::vector<std::string> TopicsLeftBehind(const Config& running,
                                          const Config& next,
                                          RetainedTopicsOf topicsOf) {
  const bool sameBroker = running.broker.host == next.broker.host &&
                          running.broker.port == next.broker.port;
  std::vector<std::string> kept;
  // With another host or port kept stays empty, so every running topic counts as gone.
  if (sameBroker) kept = topicsOf(next);
  // binary_search below needs sorted input.
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> gone;
  for (const std::string& topic : topicsOf(running))
    if (!std::binary_search(kept.begin(), kept.end(), topic))
      gone.push_back(topic);
  return gone;
}

void ClearLeftBehind(MqttClient& mqtt, const std::vector<std::string>& topics,
                     const std::string& what, double seconds) {
  if (topics.empty()) return;
  bool cleared = true;
  std::string names;
  for (std::size_t i = 0; i < topics.size(); ++i) {
    // The publish stands left of the && so that one failure does not skip the topics after it.
    cleared = (i + 1 < topics.size()
                   ? mqtt.Publish(topics[i], "", true)
                   : mqtt.PublishAndWait(topics[i], "", true, seconds)) &&
              cleared;
    // Seven topics log five names "and 2 more".
    if (i < 5) names += (i ? ", " : "") + topics[i];
  }
  if (topics.size() > 5)
    names += " and " + std::to_string(topics.size() - 5) + " more";
  if (cleared)
    Log(LOG_INFO,
        "cleared the " + what + " the new configuration leaves: " + names);
  else
    Log(LOG_WARNING, "the broker did not take the clearing of the " + what +
                         " the new configuration leaves (" + names +
                         "): clear them with mosquitto_pub -r -n -t TOPIC");
}

}  // namespace gateway
