// The gateway's side of the broker: libmosquitto on a network thread of
// the gateway's own, so that a slow or absent broker never holds up the
// exchange loop. What the broker sends (connects, losses, messages) waits
// in an inbox that the loop empties on its own thread.
//
// What the loop publishes waits in a bounded outbox (outbox.h) until the
// loop hands the burst over (Flush): one wake-up of the network thread per
// burst, which then writes the whole burst back to back, corked, so that
// it leaves in as few segments as the socket allows. The network thread
// hands libmosquitto no more while its last burst is still unwritten or
// too many QoS 1 messages wait for their PUBACK: a broker that stops
// reading fills the outbox, never the loop's memory or time.
//
// The thread owns the connection: every error it meets (a refusal, a
// malformed packet, a failed allocation, a lost socket) ends the
// connection and leads to another attempt after a pause (backoff.h); no
// error ends the thread. The first failed attempt and each change of its
// reason are told, so that a broker that stays away is one line in the
// log.
#ifndef ZUMIK_TOOLS_GATEWAY_MQTT_H
#define ZUMIK_TOOLS_GATEWAY_MQTT_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "backoff.h"
#include "config.h"
#include "mutex.h"
#include "outbox.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace gateway {

struct MqttEvent {
  enum Kind { kConnected, kDisconnected, kMessage, kProblem, kLost };
  Kind kind = kMessage;
  // kDisconnected: why; kMessage and kLost: the topic; kProblem: why the
  // broker cannot be reached (a refusal, a certificate, no route)
  std::string text;
  std::string payload;          // at most kLongestPayload bytes of it
  std::size_t payloadSize = 0;  // as it came
  // The broker's retained message, sent on subscribing (kMessage), not a
  // live one.
  bool retained = false;
  // kLost: messages on the topic that came while the inbox was full, with
  // a payload; of those, retained ones.
  long lost = 0;
  long lostRetained = 0;
  // kMessage over MQTT 5: where and with which correlation data the
  // sender wants its answer (at most kLongestProperty bytes of each; the
  // sizes as they came)
  std::string responseTopic;
  std::string correlation;
  std::size_t responseTopicSize = 0, correlationSize = 0;
  // kConnected: the attempt that made the connection, from 0; its will
  // was Will::payload(attempt).
  unsigned long attempt = 0;
};

// The last will the broker sends when the connection ends without a
// DISCONNECT. Its payload is made afresh before every attempt to connect,
// for a will that names the connection it belongs to.
struct Will {
  std::string topic;
  bool retain = true;
  std::function<std::string(unsigned long attempt)> payload;
};

class MqttClient {
 public:
  // Payloads longer than this are kept only in part: no set value is long.
  static constexpr std::size_t kLongestPayload = 256;
  // A response topic or correlation data longer than this is not kept.
  static constexpr std::size_t kLongestProperty = 1024;
  // Messages waiting beyond this are dropped: those of this many topics at
  // most are counted by topic and come as kLost events after the
  // messages, so that each can still be answered.
  static constexpr std::size_t kLongestInbox = 1000;
  // The outbox's room unless Start is told otherwise.
  static constexpr std::size_t kOutboxMessages = 4096;
  // QoS 1 messages handed to libmosquitto and not yet acknowledged, at
  // most; the rest wait in the outbox.
  static constexpr int kMostInFlight = 128;
  // The longest a message waits in the outbox for the rest of its burst.
  static constexpr double kBurstSeconds = 0.001;

  MqttClient();
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Sets the protocol, the last will (willTopic, "offline", retained), the
  // credentials and TLS, subscribes to the topics on every connect, and
  // starts the network thread, which connects in the background. False
  // only for settings libmosquitto refuses (a TLS file it cannot use).
  // The outbox holds at most outboxMessages messages.
  bool Start(const BrokerConfig& broker, const std::string& willTopic,
             const std::vector<std::string>& subscriptions, std::string* error,
             std::size_t outboxMessages = kOutboxMessages);
  // The same with a will of the caller's.
  bool Start(const BrokerConfig& broker, const Will& will,
             const std::vector<std::string>& subscriptions, std::string* error,
             std::size_t outboxMessages = kOutboxMessages);
  // Queues a message in the outbox, to go with the next Flush; false when
  // the broker is not connected (the loop publishes the whole state again
  // on the next connect).
  bool Publish(const std::string& topic, const std::string& payload,
               bool retain,
               const MessageProperties& properties = MessageProperties());
  // Hands what the outbox holds to the network thread: one wake-up,
  // unless the last one has not been taken yet.
  void Flush();
  // Flushes when the oldest message queued has waited kBurstSeconds, or
  // will have before the loop looks again (`ahead` seconds from now), or
  // when the next look is a quarter of that away: the added latency is
  // bounded by kBurstSeconds, and a slow line's messages do not wait.
  void FlushIfDue(double ahead);
  // The loop's turn pacing its bursts: TurnEnded after each turn, with
  // Exchanged before it when the turn had an exchange. A turn without an
  // exchange comes when a pass is done or the line pauses: nothing more is
  // on its way for a while, so the burst goes then; otherwise FlushIfDue
  // with the exchange's time as how long until the loop looks again.
  void Exchanged(double roundTripS);
  void TurnEnded();
  // Publishes after what is queued, flushes, and waits at most `seconds`
  // until the broker has it (QoS 1 and 2) or it has been written (QoS 0):
  // the last word before exit.
  bool PublishAndWait(const std::string& topic, const std::string& payload,
                      bool retain, double seconds);
  // Messages the full outbox gave up so far (outbox.h): older retained
  // ones replaced by newer ones of their topic, and dropped ones. On any
  // thread.
  long messagesGivenUp() const;
  // Messages the outbox takes now and stays at most half full: what a
  // store's replay may queue (change_store.h), the other half of the room
  // left to the live values, so that a full outbox never drops a kept one.
  std::size_t replayRoom() const;
  // Disconnects and ends the network thread. With leaveWill the
  // connection is closed without a DISCONNECT, so that the broker sends
  // the last will: for a last word that did not get through.
  void Stop(bool leaveWill = false);

  std::vector<MqttEvent> TakeEvents();

 private:
  static void OnConnect(mosquitto* m, void* self, int rc, int flags,
                        const mqtt5__property* properties);
  static void OnDisconnect(mosquitto* m, void* self, int rc,
                           const mqtt5__property* properties);
  static void OnMessage(mosquitto* m, void* self, const mosquitto_message* msg,
                        const mqtt5__property* properties);
  static void OnPublish(mosquitto* m, void* self, int mid, int reason,
                        const mqtt5__property* properties);
  static void OnLog(mosquitto* m, void* self, int level, const char* text);
  static MqttEvent Received(const mosquitto_message* msg,
                            const mqtt5__property* properties);
  void Push(MqttEvent e);
  int SetWill(unsigned long attempt);

  // The network thread: an attempt, the connection it made until it
  // ends, a pause, and again, until Stop.
  void Run();
  void Serve();
  int Turn(int* loopErrno);
  bool HandOver();
  void Wake();
  void DrainWakes();
  bool Pause(double seconds);
  void AttemptFailed(const std::string& reason);
  void ConnectionEnded(const std::string& reason, int loopRc, double seconds);
  std::string EndReason(int loopRc, int loopErrno) const;
  void Queue(const std::string& topic, const std::string& payload, bool retain,
             const MessageProperties& properties, bool awaited);
  bool Send(const OutgoingMessage& m, int* mid);

  BrokerConfig broker_;
  mosquitto* mosq_ = nullptr;
  int qos_ = 1;
  bool mqtt5_ = false;
  std::vector<std::string> subscriptions_;
  Will will_;
  std::thread thread_;
  Mutex stopMutex_;  // orders stopRequested_ with the pauses' waits
  std::condition_variable_any wake_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> leaveWill_{false};
  // The network thread's own.
  Backoff backoff_;
  unsigned long attempt_ = 0;  // of the connection now, or the next one
  double connectedAt_ = -1;    // of the connection now; -1 before CONNACK
  std::string refusal_;        // of the CONNACK in this attempt
  int disconnectRc_ = 0;       // what the broker's DISCONNECT said
  std::string libraryError_ GUARDED_BY(mutex_);  // libmosquitto's last
  std::string lastFailure_;  // the reason told last; empty once connected

  std::atomic<bool> connected_{false};
  // The awaited message's id once handed to libmosquitto (0 before), and
  // whether the broker has it.
  std::atomic<int> awaitedMid_{0};
  std::atomic<bool> awaitedDone_{false};
  // The loop's own: when the oldest message of the burst was queued.
  double burstSince_ = -1;
  // Whether the loop exchanged since its last turn ended, and how long the
  // last exchange took.
  bool exchanged_ = false;
  double roundTripS_ = 0;
  // An eventfd: the loop's hand-over and Stop wake the network thread.
  int wakeFd_ = -1;
  std::atomic<bool> wakeAsked_{false};
  // The network thread's own: a hand-over not yet all passed on, what it
  // passes (kept for its room), and the QoS 1 messages awaiting PUBACK.
  bool handing_ = false;
  double gatherUntil_ = 0;  // PUBACKs of a burst gather until then
  std::vector<OutgoingMessage> batch_;
  int inFlight_ = 0;
  mutable Mutex mutex_;
  Outbox outbox_ GUARDED_BY(mutex_);
  std::deque<MqttEvent> inbox_ GUARDED_BY(mutex_);
  std::map<std::string, MqttEvent> lost_ GUARDED_BY(mutex_);  // by topic
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_MQTT_H
