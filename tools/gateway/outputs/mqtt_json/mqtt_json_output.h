// The gateway's own MQTT topics, one JSON record per variable: PREFIX/NAME
// retained (sent on every change and again at least every heartbeat_s),
// PREFIX/status and PREFIX/station/N/status retained, the whole state sent
// again on every connect, and the plant's writes from PREFIX/NAME/set
// with their results on PREFIX/NAME/set/result (or, over MQTT 5, where the
// set asked).
//
// It runs on the exchange loop's thread, without a queue of its own: a
// publish through MqttClient is an append to the client's outbox under its
// lock, and the inbox it takes sets from is the same kind of queue the
// other way. Measured with every value published at every read
// (bench/gateway.sh cpu, docs/performance.md), behind a QueuedOutput the
// loop's thread saved 2 to 4 us an exchange and the process spent 17 to
// 25 us more: the hop costs more than the publish it moves.
//
// The messages go to the broker in bursts: the output hands the outbox
// over when a turn of the loop made no exchange (a pass is done, the line
// pauses or is away), and otherwise once its oldest message would wait
// MqttClient::kBurstSeconds by the end of the next exchange.
//
// With a store_and_forward section the changes the broker did not take
// (it was away) are kept (change_store.h) and sent once it is back, after
// the whole state: on their topics, not retained, "historical":true, a
// burst each turn of the loop.
#ifndef ZUMIK_TOOLS_GATEWAY_OUTPUTS_MQTT_JSON_MQTT_JSON_OUTPUT_H
#define ZUMIK_TOOLS_GATEWAY_OUTPUTS_MQTT_JSON_MQTT_JSON_OUTPUT_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "change_store.h"
#include "config.h"
#include "given_up.h"
#include "mqtt.h"
#include "output.h"
#include "status_watch.h"

namespace gateway {

class MqttJsonOutput : public Output {
 public:
  // The client is started (and stopped) by the program; the output
  // publishes through it and takes its events.
  MqttJsonOutput(const Config& config, MqttClient& mqtt);

  bool Start(OutputHost& host, std::string* error) override;
  void Poll(double now) override;
  void ValueChanged(const ValueRecord& record) override;
  void ValueRefreshed(const ValueRecord& record) override;
  void StationChanged(int station, bool online) override;
  void Exchanged(const ExchangeOutcome& outcome) override;
  void WriteDone(const WriteOutcome& outcome) override;
  void Reloading(const Config& next) override;
  void Finish(bool reloading) override;

 private:
  // Where a set's result goes: its variable's result topic, or over MQTT
  // 5 the response topic the set named, with its correlation data; and
  // the id its payload carried.
  struct ResultRoute {
    std::string topic;
    std::string correlation;
    std::string id;
  };
  // What was last published of a variable (or would be, on a heartbeat).
  struct Topic {
    std::string name;  // PREFIX/NAME
    bool published = false;
    double publishedAt = 0;
    ValueRecord record;
  };

  void HandleEvents(double now);
  void Connected(double now);
  void PublishStatus(double now);
  void ActOn(const StatusWatch::Verdict& v, double now);
  void Heartbeats(double now);
  bool Publish(Topic& topic, double now);
  void Replay();
  void PublishStation(int station, bool online);
  std::string SetTopicName(const std::string& topic) const;
  void HandleSet(const MqttEvent& e);
  void HandleLostSets(const MqttEvent& e);
  bool RouteResult(const MqttEvent& e, const std::string& name,
                   ResultRoute* route, std::string* reason) const;
  ResultRoute DefaultRoute(const std::string& name) const;
  void DropSet(const std::string& name);
  void IgnoreRetainedSet(const ResultRoute& route, const std::string& name);
  // An outcome settled here, without the core: told to every output.
  void SettleHere(const ResultRoute& route, const std::string& name,
                  const std::string& reason, bool logged);
  std::uint64_t Keep(const ResultRoute& route);
  std::string TopicOf(const std::string& tail) const {
    return config_.prefix + "/" + tail;
  }

  const Config& config_;
  MqttClient& mqtt_;
  OutputHost* host_ = nullptr;
  std::vector<Topic> topics_;          // by the records' index
  std::map<std::string, bool> known_;  // the variables' names
  std::map<int, bool> stations_;       // as last told: online
  std::unordered_map<std::uint64_t, ResultRoute> routes_;  // by reply
  std::uint64_t nextReply_ = 1;
  StatusWatch statusWatch_;
  double lastHeartbeatCheck_ = 0;
  GivenUpTeller givenUp_;
  std::unique_ptr<ChangeStore> store_;  // with store_and_forward
  // Sets on names longer than any variable's are dropped without a result
  // (whose topic would echo the name) and counted.
  std::size_t longestName_ = 0;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OUTPUTS_MQTT_JSON_MQTT_JSON_OUTPUT_H
