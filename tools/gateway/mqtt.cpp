#include "mqtt.h"

#include <mosquitto.h>
#include <time.h>

#include <algorithm>

namespace gateway {

namespace {

// Reconnecting: first after a second, then twice as long each time, up to
// half a minute.
constexpr unsigned kFirstReconnectS = 1;
constexpr unsigned kLongestReconnectS = 30;

double Monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

MqttClient::MqttClient() {}

MqttClient::~MqttClient() { Stop(); }

bool MqttClient::Start(const BrokerConfig& b, const std::string& willTopic,
                       const std::string& subscription, std::string* error) {
  qos_ = b.qos;
  subscription_ = subscription;
  mosq_ = mosquitto_new(b.clientId.c_str(), true, this);
  if (mosq_ == nullptr) {
    *error = "cannot make an MQTT client";
    return false;
  }
  mosquitto_connect_callback_set(mosq_, &OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &OnDisconnect);
  mosquitto_message_callback_set(mosq_, &OnMessage);
  mosquitto_publish_callback_set(mosq_, &OnPublish);
  mosquitto_log_callback_set(mosq_, &OnLog);
  mosquitto_reconnect_delay_set(mosq_, kFirstReconnectS, kLongestReconnectS,
                                true);
  const std::string offline = "offline";
  int rc = mosquitto_will_set(mosq_, willTopic.c_str(), int(offline.size()),
                              offline.data(), qos_, true);
  if (rc == MOSQ_ERR_SUCCESS && !b.username.empty())
    rc = mosquitto_username_pw_set(
        mosq_, b.username.c_str(),
        b.passwordFile.empty() ? nullptr : b.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && !b.tls.caFile.empty()) {
    // The broker's certificate is checked against the CA, its name
    // against the host: the default of libmosquitto, never turned off.
    rc = mosquitto_tls_set(
        mosq_, b.tls.caFile.c_str(), nullptr,
        b.tls.certFile.empty() ? nullptr : b.tls.certFile.c_str(),
        b.tls.keyFile.empty() ? nullptr : b.tls.keyFile.c_str(), nullptr);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = std::string("the broker settings: ") + mosquitto_strerror(rc);
    return false;
  }
  broker_ = b;
  // A broker that is not there yet is no error: Poll tries again.
  nextTry_ = 0;
  return Connect(error);
}

// Once a connection has begun, the network thread keeps it and makes it
// again after a loss. A connection refused at once leaves the thread
// nothing to work on (it would wait a keepalive first): the loop tries
// again itself.
bool MqttClient::Connect(std::string* error) {
  if (mosquitto_connect_async(mosq_, broker_.host.c_str(), broker_.port,
                              broker_.keepaliveS) != MOSQ_ERR_SUCCESS)
    return true;
  nextTry_ = -1;
  const int rc = mosquitto_loop_start(mosq_);
  if (rc != MOSQ_ERR_SUCCESS) {
    *error =
        std::string("cannot start the MQTT thread: ") + mosquitto_strerror(rc);
    return false;
  }
  started_ = true;
  return true;
}

void MqttClient::Poll(double now) {
  if (nextTry_ < 0 || now < nextTry_) return;
  if (nextTry_ > 0) {
    std::string error;
    if (!Connect(&error)) Push({MqttEvent::kDisconnected, error, "", 0});
    if (nextTry_ < 0) return;
    delay_ = std::min(2 * delay_, double(kLongestReconnectS));
  }
  nextTry_ = now + delay_;
}

bool MqttClient::Publish(const std::string& topic, const std::string& payload,
                         bool retain) {
  if (!connected_) return false;
  return mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()),
                           payload.data(), qos_, retain) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::PublishAndWait(const std::string& topic,
                                const std::string& payload, bool retain,
                                double seconds) {
  if (!connected_) return false;
  int mid = 0;
  if (mosquitto_publish(mosq_, &mid, topic.c_str(), int(payload.size()),
                        payload.data(), qos_, retain) != MOSQ_ERR_SUCCESS)
    return false;
  const double until = Monotonic() + seconds;
  while (lastAcked_ != mid && connected_ && Monotonic() < until) {
    timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return lastAcked_ == mid;
}

void MqttClient::Stop() {
  if (mosq_ == nullptr) return;
  if (started_) {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
  }
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  started_ = false;
  connected_ = false;
}

std::vector<MqttEvent> MqttClient::TakeEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<MqttEvent> events(inbox_.begin(), inbox_.end());
  inbox_.clear();
  for (auto& lost : lost_) events.push_back(std::move(lost.second));
  lost_.clear();
  return events;
}

void MqttClient::Push(MqttEvent e) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (e.kind == MqttEvent::kMessage && inbox_.size() >= kLongestInbox) {
    ++dropped_;
    if (e.payloadSize == 0 ||
        (lost_.size() >= kLongestInbox && lost_.count(e.text) == 0))
      return;
    MqttEvent& lost = lost_[e.text];
    lost.kind = MqttEvent::kLost;
    lost.text = e.text;
    ++lost.lost;
    if (e.retained) ++lost.lostRetained;
    return;
  }
  inbox_.push_back(std::move(e));
}

// These run on libmosquitto's thread.
void MqttClient::OnConnect(mosquitto* m, void* self, int rc) {
  MqttClient* c = static_cast<MqttClient*>(self);
  if (rc != 0) {  // refused: the thread tries again
    c->Push({MqttEvent::kProblem,
             std::string("the broker refused: ") + mosquitto_connack_string(rc),
             "", 0});
    return;
  }
  mosquitto_subscribe(m, nullptr, c->subscription_.c_str(), c->qos_);
  c->connected_ = true;
  MqttEvent e;
  e.kind = MqttEvent::kConnected;
  c->Push(e);
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int rc) {
  MqttClient* c = static_cast<MqttClient*>(self);
  const bool was = c->connected_.exchange(false);
  if (!was) return;
  MqttEvent e;
  e.kind = MqttEvent::kDisconnected;
  e.text = rc == 0 ? "disconnected" : mosquitto_strerror(rc);
  c->Push(e);
}

void MqttClient::OnMessage(mosquitto*, void* self,
                           const mosquitto_message* msg) {
  MqttEvent e;
  e.kind = MqttEvent::kMessage;
  e.text = msg->topic != nullptr ? msg->topic : "";
  e.payloadSize = msg->payloadlen > 0 ? std::size_t(msg->payloadlen) : 0;
  e.retained = msg->retain;
  if (e.payloadSize > 0)
    e.payload.assign(static_cast<const char*>(msg->payload),
                     std::min(e.payloadSize, kLongestPayload));
  static_cast<MqttClient*>(self)->Push(std::move(e));
}

void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text) {
  if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr)
    static_cast<MqttClient*>(self)->Push({MqttEvent::kProblem, text, "", 0});
}

void MqttClient::OnPublish(mosquitto*, void* self, int mid) {
  static_cast<MqttClient*>(self)->lastAcked_ = mid;
}

}  // namespace gateway
