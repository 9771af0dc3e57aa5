// The gateway's side of the broker: libmosquitto with its own network
// thread, so that a slow or absent broker never holds up the exchange
// loop. What the broker sends (connects, losses, messages) waits in an
// inbox that the loop empties on its own thread.
#ifndef ZUMIK_TOOLS_GATEWAY_MQTT_H
#define ZUMIK_TOOLS_GATEWAY_MQTT_H

#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"

struct mosquitto;
struct mosquitto_message;

namespace gateway {

struct MqttEvent {
  enum Kind { kConnected, kDisconnected, kMessage, kProblem, kLost };
  Kind kind = kMessage;
  // kDisconnected: why; kMessage and kLost: the topic; kProblem: what
  // libmosquitto found wrong (a certificate, a refusal)
  std::string text;
  std::string payload;          // at most kLongestPayload bytes of it
  std::size_t payloadSize = 0;  // as it came
  // The broker's retained message, sent on subscribing (kMessage).
  bool retained = false;
  // kLost: messages on the topic that came while the inbox was full, with
  // a payload; of those, retained ones.
  long lost = 0;
  long lostRetained = 0;
};

class MqttClient {
 public:
  // Payloads longer than this are kept only in part: no set value is long.
  static constexpr std::size_t kLongestPayload = 256;
  // Messages waiting beyond this are dropped (and counted): those of this
  // many topics at most are counted by topic and come as kLost events
  // after the messages, so that each can still be answered.
  static constexpr std::size_t kLongestInbox = 1000;

  MqttClient();
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Sets the last will (willTopic, "offline", retained), the credentials
  // and TLS, subscribes to `subscription` on every connect, and starts
  // connecting in the background with a bounded back-off. False only for
  // settings libmosquitto refuses (a TLS file it cannot use).
  bool Start(const BrokerConfig& broker, const std::string& willTopic,
             const std::string& subscription, std::string* error);
  // Queues a message; false when the broker is not connected (the loop
  // publishes the whole state again on the next connect).
  bool Publish(const std::string& topic, const std::string& payload,
               bool retain);
  // Publishes and waits at most `seconds` until the broker has it (QoS 1
  // and 2) or it has been written (QoS 0): the last word before exit.
  bool PublishAndWait(const std::string& topic, const std::string& payload,
                      bool retain, double seconds);
  void Stop();
  // Called by the loop: tries again a first connection that failed at
  // once (a broker not there at the start), with the same back-off.
  void Poll(double now);

  std::vector<MqttEvent> TakeEvents();
  bool connected() const { return connected_; }
  long dropped() const { return dropped_; }

 private:
  static void OnConnect(mosquitto* m, void* self, int rc);
  static void OnDisconnect(mosquitto* m, void* self, int rc);
  static void OnMessage(mosquitto* m, void* self, const mosquitto_message* msg);
  static void OnPublish(mosquitto* m, void* self, int mid);
  static void OnLog(mosquitto* m, void* self, int level, const char* text);
  void Push(MqttEvent e);
  bool Connect(std::string* error);

  BrokerConfig broker_;
  mosquitto* mosq_ = nullptr;
  int qos_ = 1;
  std::string subscription_;
  bool started_ = false;  // the network thread runs
  double nextTry_ = -1;   // of a first connection; -1 once it is made
  double delay_ = 1;
  std::atomic<bool> connected_{false};
  std::atomic<int> lastAcked_{0};
  std::atomic<long> dropped_{0};
  std::mutex mutex_;  // guards inbox_ and lost_
  std::deque<MqttEvent> inbox_;
  std::map<std::string, MqttEvent> lost_;  // kLost, by topic
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_MQTT_H
