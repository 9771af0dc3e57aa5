#include "mqtt.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "values.h"

namespace gateway {

namespace {

// How long one turn of the network loop waits for the socket; a burst
// handed over by the exchange loop wakes it at once.
constexpr int kLoopMs = 100;
// A broker that takes the connection but sends no CONNACK in this time
// is given up on, as one that refused.
constexpr double kConnackSeconds = 10;
// How long the PUBACKs of a burst gather at most before they are read:
// the longest a set from the broker waits beyond a burst.
constexpr double kGatherSeconds = 0.01;
// After Stop, how long the DISCONNECT may take to go out.
constexpr double kStopFlushSeconds = 0.5;

unsigned Seed() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return unsigned(ts.tv_nsec) ^ (unsigned(::getpid()) << 16);
}

// libmosquitto's texts are sentences ("The connection was lost."); a log
// line carries them as a clause.
std::string Clause(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) &&
      (s[1] == ' ' || std::islower(static_cast<unsigned char>(s[1]))))
    s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string Kept(const void* data, std::size_t size) {
  return std::string(static_cast<const char*>(data),
                     std::min(size, MqttClient::kLongestProperty));
}

}  // namespace

MqttClient::MqttClient() : backoff_(Seed()), outbox_(kOutboxMessages) {}

MqttClient::~MqttClient() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool MqttClient::Start(const BrokerConfig& b, const std::string& willTopic,
                       const std::vector<std::string>& subscriptions,
                       std::string* error, std::size_t outboxMessages) {
  Will will;
  will.topic = willTopic;
  will.payload = [](unsigned long) { return std::string("offline"); };
  return Start(b, will, subscriptions, error, outboxMessages);
}

bool MqttClient::Start(const BrokerConfig& b, const Will& will,
                       const std::vector<std::string>& subscriptions,
                       std::string* error, std::size_t outboxMessages) {
  broker_ = b;
  will_ = will;
  qos_ = b.qos;
  mqtt5_ = b.mqtt5;
  subscriptions_ = subscriptions;
  {
    const Lock lock(mutex_);
    outbox_ = Outbox(outboxMessages);
  }
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    *error = std::string("cannot make the MQTT thread's wake-up: ") +
             std::strerror(errno);
    return false;
  }
  mosq_ = mosquitto_new(b.clientId.c_str(), true, this);
  if (mosq_ == nullptr) {
    *error = "cannot make an MQTT client";
    return false;
  }
  // Only the network thread calls libmosquitto once it runs; Stop's
  // destroy waits for it.
  mosquitto_threaded_set(mosq_, true);
  if (mqtt5_)
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // A burst goes out whole rather than twenty messages at a time, one more
  // on each PUBACK; over MQTT 5 the broker's receive maximum still rules.
  mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, kMostInFlight);
  mosquitto_connect_v5_callback_set(mosq_, &OnConnect);
  mosquitto_disconnect_v5_callback_set(mosq_, &OnDisconnect);
  mosquitto_message_v5_callback_set(mosq_, &OnMessage);
  mosquitto_publish_v5_callback_set(mosq_, &OnPublish);
  mosquitto_log_callback_set(mosq_, &OnLog);
  int rc = SetWill(0);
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
  try {
    thread_ = std::thread(&MqttClient::Run, this);
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the MQTT thread: ") + e.what();
    return false;
  }
  return true;
}

int MqttClient::SetWill(unsigned long attempt) {
  const std::string payload = will_.payload(attempt);
  return mosquitto_will_set(mosq_, will_.topic.c_str(), int(payload.size()),
                            payload.data(), qos_, will_.retain);
}

// The network thread. A broker that is not there, refuses, or breaks the
// connection in any way is tried again after a pause; only Stop ends it.
void MqttClient::Run() {
  while (!stopRequested_) {
    refusal_.clear();
    disconnectRc_ = 0;
    connectedAt_ = -1;
    {
      const Lock lock(mutex_);
      libraryError_.clear();
    }
    mosquitto_log_callback_set(mosq_, &OnLog);
    // The first attempt's will was set by Start; no connection is open.
    int rc = attempt_ == 0 ? MOSQ_ERR_SUCCESS : SetWill(attempt_);
    if (rc == MOSQ_ERR_SUCCESS)
      rc = mosquitto_connect_async(mosq_, broker_.host.c_str(), broker_.port,
                                   broker_.keepaliveS);
    const int error = errno;
    if (rc == MOSQ_ERR_SUCCESS)
      Serve();
    else
      AttemptFailed(EndReason(rc, error));
    ++attempt_;
    if (!Pause(backoff_.Next())) return;
  }
}

// Runs the connection an attempt began until it ends: an error of any
// kind, the broker's DISCONNECT, no CONNACK in time, or Stop. A stop
// without leaving the will hands libmosquitto what the outbox holds and
// a DISCONNECT after it, and gives them kStopFlushSeconds to go out.
void MqttClient::Serve() {
  const double started = host::MonotonicSeconds();
  double stopBy = -1;
  bool disconnected = false;
  int rc = MOSQ_ERR_SUCCESS, error = 0;
  std::string timeout;
  for (;;) {
    rc = Turn(&error);
    if (rc != MOSQ_ERR_SUCCESS) break;
    // A DISCONNECT from the broker closes the socket within a turn that
    // succeeded.
    if (mosquitto_socket(mosq_) < 0) {
      rc = MOSQ_ERR_NO_CONN;
      break;
    }
    const double now = host::MonotonicSeconds();
    if (connectedAt_ < 0 && now - started > kConnackSeconds) {
      timeout = "no CONNACK within " + std::to_string(int(kConnackSeconds)) +
                " s of connecting";
      break;
    }
    if (!stopRequested_) continue;
    if (leaveWill_) break;
    if (stopBy < 0) {
      stopBy = now + kStopFlushSeconds;
      handing_ = connected_;
    }
    if (now > stopBy) break;
    if (!handing_ && !disconnected) {
      mosquitto_disconnect(mosq_);
      disconnected = true;
    }
  }
  const std::string reason = timeout.empty() ? EndReason(rc, error) : timeout;
  if (connectedAt_ >= 0)
    ConnectionEnded(reason, rc, host::MonotonicSeconds() - connectedAt_);
  else
    AttemptFailed(reason);
}

// One turn of the connection, as mosquitto_loop makes it, with the
// exchange loop's wake-up beside the socket: read what came, pass on a
// burst handed over, write what libmosquitto holds, keep the connection
// alive.
int MqttClient::Turn(int* loopErrno) {
  const int sock = mosquitto_socket(mosq_);
  if (sock < 0) return MOSQ_ERR_NO_CONN;
  // After a burst the broker's PUBACKs come one segment each: they are let
  // gather and read together when the next burst comes (or kGatherSeconds
  // passed), not woken for one by one; unless so many wait that the next
  // burst would find no room.
  const double gather = inFlight_ < kMostInFlight / 2
                            ? gatherUntil_ - host::MonotonicSeconds()
                            : 0;
  pollfd fds[2] = {};
  fds[0].fd = sock;
  fds[0].events = short((gather > 0 ? 0 : POLLIN) |
                        (mosquitto_want_write(mosq_) ? POLLOUT : 0));
  fds[1].fd = wakeFd_;
  fds[1].events = POLLIN;
  const int waitMs = gather > 0 ? int(std::ceil(gather * 1000)) : kLoopMs;
  const int ready = ::poll(fds, 2, waitMs);
  if (ready < 0) {
    *loopErrno = errno;
    return errno == EINTR ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;
  }
  int rc = MOSQ_ERR_SUCCESS;
  if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) ||
      (gather > 0 && ((fds[1].revents & POLLIN) ||
                      host::MonotonicSeconds() >= gatherUntil_))) {
    gatherUntil_ = 0;
    rc = mosquitto_loop_read(mosq_, 1);
    *loopErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) return rc;
  }
  if (fds[1].revents & POLLIN) DrainWakes();
  if (wakeAsked_.exchange(false)) handing_ = true;
  const bool burst = handing_ && HandOver();
  if (burst || (fds[0].revents & POLLOUT)) {
    rc = mosquitto_loop_write(mosq_, 1);
    *loopErrno = errno;
    if (burst && mosquitto_socket(mosq_) >= 0) {
      const int off = 0;
      ::setsockopt(mosquitto_socket(mosq_), IPPROTO_TCP, TCP_CORK, &off,
                   sizeof off);
      if (qos_ > 0) gatherUntil_ = host::MonotonicSeconds() + kGatherSeconds;
    }
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) return rc;
  }
  rc = mosquitto_loop_misc(mosq_);
  *loopErrno = errno;
  return rc;
}

// Passes the outbox's messages to libmosquitto, corked, while it has
// written the last ones and fewer than kMostInFlight wait for their
// PUBACK; true when it passed any (the socket is then corked). What
// waits goes on a later turn, after the writes or the PUBACKs.
bool MqttClient::HandOver() {
  if (!connected_ || mosquitto_want_write(mosq_)) return false;
  const std::size_t room =
      qos_ == 0 ? SIZE_MAX : std::size_t(kMostInFlight - inFlight_);
  batch_.clear();
  {
    const Lock lock(mutex_);
    outbox_.TakeFront(room, &batch_);
    handing_ = !outbox_.empty();
  }
  if (batch_.empty()) return false;
  const int on = 1;
  ::setsockopt(mosquitto_socket(mosq_), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  for (const OutgoingMessage& m : batch_) {
    int mid = 0;
    if (!Send(m, &mid)) continue;
    if (qos_ > 0) ++inFlight_;
    if (m.awaited) awaitedMid_ = mid;
  }
  return true;
}

void MqttClient::Wake() {
  const std::uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // Already pending: the thread wakes all the same.
  }
}

void MqttClient::DrainWakes() {
  std::uint64_t count = 0;
  if (::read(wakeFd_, &count, sizeof count) < 0) {
    // Nothing pending.
  }
}

std::string MqttClient::EndReason(int rc, int error) const {
  std::string why;
  if (!refusal_.empty())
    why = "the broker refused the connection: " + refusal_;
  else if (disconnectRc_ != 0)
    why = "the broker ended the connection: " +
          Clause(mosquitto_reason_string(disconnectRc_));
  else if (rc == MOSQ_ERR_ERRNO)
    why = Clause(std::strerror(error));
  else
    why = Clause(mosquitto_strerror(rc));
  const Lock lock(mutex_);
  if (!libraryError_.empty()) why += " (" + Clause(libraryError_.c_str()) + ")";
  return why;
}

bool MqttClient::Pause(double seconds) {
  Lock lock(stopMutex_);
  return !wake_.wait_for(lock, std::chrono::duration<double>(seconds),
                         [this] { return stopRequested_.load(); });
}

// Told once per reason: a broker that stays away for hours is one line,
// and a change (refused, then unreachable) is another.
void MqttClient::AttemptFailed(const std::string& reason) {
  if (stopRequested_ || reason == lastFailure_) return;
  lastFailure_ = reason;
  MqttEvent e;
  e.kind = MqttEvent::kProblem;
  e.text = "cannot connect to the broker at " + broker_.host + ":" +
           std::to_string(broker_.port) + ": " + reason +
           "; trying again (told again when the reason changes)";
  Push(e);
}

void MqttClient::ConnectionEnded(const std::string& reason, int rc,
                                 double seconds) {
  connected_ = false;
  lastFailure_.clear();
  backoff_.Ended(seconds);
  if (stopRequested_) return;
  std::string why = reason;
  const std::string id = "'" + broker_.clientId + "'";
  if (disconnectRc_ == MQTT_RC_SESSION_TAKEN_OVER)
    why += ": another client connected with this gateway's client id " + id;
  else if (rc == MOSQ_ERR_CONN_LOST && disconnectRc_ == 0)
    // MQTT 3.1.1 gives no reason, and not every broker sends one over
    // MQTT 5: say what the usual ones are.
    why +=
        " (the broker closed it: it stopped, or another client connected "
        "with this gateway's client id " +
        id + ")";
  MqttEvent e;
  e.kind = MqttEvent::kDisconnected;
  e.text = why;
  Push(e);
}

bool MqttClient::Publish(const std::string& topic, const std::string& payload,
                         bool retain, const MessageProperties& properties) {
  if (!connected_) return false;
  Queue(topic, payload, retain, properties, false);
  return true;
}

void MqttClient::Queue(const std::string& topic, const std::string& payload,
                       bool retain, const MessageProperties& properties,
                       bool awaited) {
  OutgoingMessage m;
  m.topic = topic;
  m.payload = payload;
  m.retain = retain;
  m.properties = properties;
  m.awaited = awaited;
  {
    const Lock lock(mutex_);
    outbox_.Add(std::move(m));
  }
  if (burstSince_ < 0) burstSince_ = host::MonotonicSeconds();
}

void MqttClient::Flush() {
  if (burstSince_ < 0) return;
  burstSince_ = -1;
  if (!wakeAsked_.exchange(true)) Wake();
}

// Waiting for the rest of a burst is worth it while exchanges are short
// beside the burst's span; a slow line's message goes at once.
void MqttClient::FlushIfDue(double ahead) {
  if (burstSince_ < 0) return;
  if (ahead >= kBurstSeconds / 4 ||
      host::MonotonicSeconds() + ahead - burstSince_ >= kBurstSeconds)
    Flush();
}

void MqttClient::Exchanged(double roundTripS) {
  exchanged_ = true;
  roundTripS_ = roundTripS;
}

void MqttClient::TurnEnded() {
  if (exchanged_)
    FlushIfDue(roundTripS_);
  else
    Flush();
  exchanged_ = false;
}

long MqttClient::messagesGivenUp() const {
  const Lock lock(mutex_);
  return outbox_.replaced() + outbox_.dropped();
}

std::size_t MqttClient::replayRoom() const {
  const Lock lock(mutex_);
  const std::size_t half = outbox_.capacity() / 2;
  return outbox_.size() < half ? half - outbox_.size() : 0;
}

bool MqttClient::Send(const OutgoingMessage& m, int* mid) {
  const MessageProperties& p = m.properties;
  mosquitto_property* properties = nullptr;
  int rc = MOSQ_ERR_SUCCESS;
  if (mqtt5_ && !p.correlation.empty())
    rc = mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                       p.correlation.data(),
                                       uint16_t(p.correlation.size()));
  if (mqtt5_ && rc == MOSQ_ERR_SUCCESS && p.expiryS > 0)
    rc = mosquitto_property_add_int32(
        &properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, uint32_t(p.expiryS));
  if (rc == MOSQ_ERR_SUCCESS)
    rc =
        mosquitto_publish_v5(mosq_, mid, m.topic.c_str(), int(m.payload.size()),
                             m.payload.data(), qos_, m.retain, properties);
  mosquitto_property_free_all(&properties);
  return rc == MOSQ_ERR_SUCCESS;
}

bool MqttClient::PublishAndWait(const std::string& topic,
                                const std::string& payload, bool retain,
                                double seconds) {
  if (!connected_) return false;
  awaitedMid_ = 0;
  awaitedDone_ = false;
  Queue(topic, payload, retain, MessageProperties(), true);
  Flush();
  const double until = host::MonotonicSeconds() + seconds;
  while (!awaitedDone_ && connected_ && host::MonotonicSeconds() < until) {
    timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return awaitedDone_;
}

void MqttClient::Stop(bool leaveWill) {
  if (mosq_ == nullptr) return;
  if (thread_.joinable()) {
    leaveWill_ = leaveWill;
    {
      const Lock lock(stopMutex_);
      stopRequested_ = true;
    }
    wake_.notify_all();
    Wake();
    thread_.join();
  }
  // Closes a socket still open without a word: the broker's will goes.
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  connected_ = false;
}

std::vector<MqttEvent> MqttClient::TakeEvents() {
  const Lock lock(mutex_);
  std::vector<MqttEvent> events(inbox_.begin(), inbox_.end());
  inbox_.clear();
  for (auto& lost : lost_) events.push_back(std::move(lost.second));
  lost_.clear();
  return events;
}

void MqttClient::Push(MqttEvent e) {
  const Lock lock(mutex_);
  if (e.kind == MqttEvent::kMessage && inbox_.size() >= kLongestInbox) {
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

// These run on the network thread, inside mosquitto_loop.
void MqttClient::OnConnect(mosquitto* m, void* self, int rc, int,
                           const mosquitto_property*) {
  MqttClient* c = static_cast<MqttClient*>(self);
  if (rc != 0) {  // refused: the attempt ends, the thread tries again
    c->refusal_ = Clause(c->mqtt5_ ? mosquitto_reason_string(rc)
                                   : mosquitto_connack_string(rc));
    return;
  }
  for (const std::string& topic : c->subscriptions_)
    mosquitto_subscribe(m, nullptr, topic.c_str(), c->qos_);
  c->connectedAt_ = host::MonotonicSeconds();
  c->lastFailure_.clear();
  // libmosquitto formats a log line for every packet while a callback
  // listens, which costs more than the packet: the errors worth telling
  // (a certificate, a refusal) come before this.
  mosquitto_log_callback_set(m, nullptr);
  // What libmosquitto held of the last connection it sends again itself.
  c->inFlight_ = 0;
  c->connected_ = true;
  MqttEvent e;
  e.kind = MqttEvent::kConnected;
  e.attempt = c->attempt_;
  c->Push(e);
}

// Over MQTT 5 a broker's DISCONNECT carries its reason (a reason code of
// 128 or more); every other end is known by the loop's result.
void MqttClient::OnDisconnect(mosquitto*, void* self, int rc,
                              const mosquitto_property*) {
  MqttClient* c = static_cast<MqttClient*>(self);
  if (c->mqtt5_ && rc >= 128) c->disconnectRc_ = rc;
}

// Nothing may leave a callback through libmosquitto's C frames: a message
// that cannot be kept for want of memory is dropped.
void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* msg,
                           const mosquitto_property* properties) {
  MqttClient* c = static_cast<MqttClient*>(self);
  try {
    c->Push(Received(msg, properties));
  } catch (const std::bad_alloc&) {
    // Dropped: its set goes unanswered, as one the broker never sent.
  }
}

MqttEvent MqttClient::Received(const mosquitto_message* msg,
                               const mosquitto_property* properties) {
  MqttEvent e;
  e.kind = MqttEvent::kMessage;
  e.text = msg->topic != nullptr ? msg->topic : "";
  e.retained = msg->retain;
  e.payloadSize = msg->payloadlen > 0 ? std::size_t(msg->payloadlen) : 0;
  if (e.payloadSize > 0)
    e.payload.assign(static_cast<const char*>(msg->payload),
                     std::min(e.payloadSize, kLongestPayload));
  char* topic = nullptr;
  if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC,
                                     &topic, false) != nullptr &&
      topic != nullptr) {
    e.responseTopicSize = std::strlen(topic);
    e.responseTopic = Kept(topic, e.responseTopicSize);
  }
  std::free(topic);
  void* data = nullptr;
  uint16_t size = 0;
  if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA,
                                     &data, &size, false) != nullptr) {
    e.correlationSize = size;
    if (data != nullptr) e.correlation = Kept(data, size);
  }
  std::free(data);
  return e;
}

// An error libmosquitto met (a certificate, an allocation) goes with the
// reason of the attempt or the loss it ends.
void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text) {
  if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) return;
  MqttClient* c = static_cast<MqttClient*>(self);
  const Lock lock(c->mutex_);
  c->libraryError_ = text;
}

void MqttClient::OnPublish(mosquitto*, void* self, int mid, int,
                           const mosquitto_property*) {
  MqttClient* c = static_cast<MqttClient*>(self);
  if (c->qos_ > 0 && c->inFlight_ > 0) --c->inFlight_;
  if (mid != 0 && mid == c->awaitedMid_) c->awaitedDone_ = true;
}

}  // namespace gateway
