#include "mqtt_json_output.h"

#include <algorithm>

#include "left_behind.h"
#include "log.h"
#include "log_summary.h"
#include "payload.h"
#include "reload.h"

namespace gateway {

namespace {

// How often published values are checked for their heartbeat.
constexpr double kHeartbeatCheckSeconds = 0.1;
// How long a reload waits for the broker to take the topics it clears.
constexpr double kClearSeconds = 2.0;
// How long the last word (the status offline) may take on the way out.
constexpr double kLastWordSeconds = 2.0;
// The result of a set the broker kept and sent again on a connection.
const char* const kRetainedSetIgnored = "retained set ignored";
// Kept changes sent at most in a turn of the loop.
constexpr std::size_t kReplayBurst = 256;

}  // namespace

MqttJsonOutput::MqttJsonOutput(const Config& config, MqttClient& mqtt)
    : config_(config), mqtt_(mqtt), statusWatch_(config.prefix + "/status") {
  std::vector<std::string> names;
  for (const GroupConfig& g : config.groups)
    for (const VariableConfig& v : g.variables) {
      Topic t;
      t.name = TopicOf(v.name);
      topics_.push_back(t);
      known_[v.name] = true;
      names.push_back(v.name);
      longestName_ = std::max(longestName_, v.name.size());
    }
  if (config.store.enabled)
    store_ = std::make_unique<ChangeStore>(config.store, "mqtt", names);
}

bool MqttJsonOutput::Start(OutputHost& host, std::string* error) {
  host_ = &host;
  return store_ == nullptr || store_->Open(error);
}

void MqttJsonOutput::Poll(double now) {
  HandleEvents(now);
  if (store_ != nullptr && store_->waiting()) Replay();
  if (now - lastHeartbeatCheck_ >= kHeartbeatCheckSeconds) {
    lastHeartbeatCheck_ = now;
    Heartbeats(now);
    givenUp_.Tell(mqtt_, *this, *host_, now);
    if (store_ != nullptr) store_->Tell(*host_, *this);
  }
  mqtt_.TurnEnded();
}

void MqttJsonOutput::Exchanged(const ExchangeOutcome& outcome) {
  mqtt_.Exchanged(outcome.roundTripMs / 1000);
}

// A burst of the kept changes, on their topics, not retained: the
// retained one stays the live one. A full outbox would drop them: they go
// while it is at most half full (MqttClient::replayRoom).
void MqttJsonOutput::Replay() {
  const std::vector<ValueRecord> changes =
      store_->Peek(std::min(kReplayBurst, mqtt_.replayRoom()));
  std::size_t sent = 0;
  while (sent < changes.size() &&
         mqtt_.Publish(topics_[changes[sent].index].name,
                       ValuePayload(changes[sent], true), false))
    ++sent;
  store_->Sent(sent);
}

void MqttJsonOutput::HandleEvents(double now) {
  for (const MqttEvent& e : mqtt_.TakeEvents()) {
    switch (e.kind) {
      case MqttEvent::kConnected:
        Connected(now);
        break;
      case MqttEvent::kDisconnected: {
        Log(LOG_WARNING, "broker lost: " + e.text + "; reconnecting");
        statusWatch_.Lost();
        if (store_ != nullptr) store_->Disconnected();
        OutputNotice n;
        n.kind = OutputNotice::kBrokerDisconnected;
        n.text = e.text;
        host_->Tell(*this, n);
        break;
      }
      case MqttEvent::kMessage:
        if (e.text == TopicOf("status"))
          ActOn(statusWatch_.Heard(e.payload, e.retained, now), now);
        else
          HandleSet(e);
        break;
      case MqttEvent::kLost:
        HandleLostSets(e);
        break;
      case MqttEvent::kProblem:
        Log(LOG_WARNING, "broker: " + e.text);
        break;
    }
  }
  ActOn(statusWatch_.Due(now), now);
}

// A new connection: the broker may have lost everything, so the whole
// state goes out again.
void MqttJsonOutput::Connected(double now) {
  Log(LOG_INFO, "broker connected: " + config_.broker.host + ":" +
                    std::to_string(config_.broker.port) + " as " +
                    config_.broker.clientId);
  statusWatch_.Connected();
  PublishStatus(now);
  for (const auto& [station, online] : stations_)
    PublishStation(station, online);
  std::vector<std::size_t> live;
  for (std::size_t i = 0; i < topics_.size(); ++i)
    if (topics_[i].published && Publish(topics_[i], now)) live.push_back(i);
  if (store_ != nullptr) store_->Connected(live);
  OutputNotice n;
  n.kind = OutputNotice::kBrokerConnected;
  host_->Tell(*this, n);
}

void MqttJsonOutput::PublishStatus(double now) {
  if (mqtt_.Publish(TopicOf("status"), "online", true))
    statusWatch_.Published(now);
}

void MqttJsonOutput::ActOn(const StatusWatch::Verdict& v, double now) {
  if (!v.warning.empty()) Log(LOG_WARNING, v.warning);
  if (v.answer) PublishStatus(now);
}

void MqttJsonOutput::ValueChanged(const ValueRecord& record) {
  Topic& t = topics_[record.index];
  t.record = record;
  const bool taken = Publish(t, host_->Now());
  if (store_ != nullptr) store_->Changed(record, taken);
}

// The heartbeat sends the record as it stands, with its last read's time.
void MqttJsonOutput::ValueRefreshed(const ValueRecord& record) {
  topics_[record.index].record = record;
}

// Published values go out again at least every heartbeat.
void MqttJsonOutput::Heartbeats(double now) {
  for (Topic& t : topics_)
    if (t.published && now - t.publishedAt >= config_.heartbeatS)
      Publish(t, now);
}

bool MqttJsonOutput::Publish(Topic& t, double now) {
  t.published = true;
  t.publishedAt = now;
  MessageProperties properties;
  properties.expiryS = config_.broker.valueExpiryS;
  const bool taken =
      mqtt_.Publish(t.name, ValuePayload(t.record), true, properties);
  OutputNotice n;
  n.kind = OutputNotice::kPublished;
  n.record = &t.record;
  host_->Tell(*this, n);
  return taken;
}

void MqttJsonOutput::StationChanged(int station, bool online) {
  stations_[station] = online;
  PublishStation(station, online);
}

void MqttJsonOutput::PublishStation(int station, bool online) {
  mqtt_.Publish(TopicOf("station/" + std::to_string(station) + "/status"),
                online ? "online" : "offline", true);
}

// NAME of PREFIX/NAME/set, or empty for another topic.
std::string MqttJsonOutput::SetTopicName(const std::string& t) const {
  const std::string head = config_.prefix + "/";
  const std::string tail = "/set";
  if (t.size() <= head.size() + tail.size() ||
      t.compare(0, head.size(), head) ||
      t.compare(t.size() - tail.size(), tail.size(), tail))
    return "";  // not ours: the subscription lets nothing else through
  return t.substr(head.size(), t.size() - head.size() - tail.size());
}

// What the set's topic, payload and properties say; the core checks the
// rest as it does for every write.
void MqttJsonOutput::HandleSet(const MqttEvent& e) {
  const std::string name = SetTopicName(e.text);
  // An empty payload is how a retained set is cleared: it is no set.
  if (name.empty() || e.payloadSize == 0) return;
  if (name.size() > longestName_) {
    DropSet(name);
    return;
  }
  ResultRoute route;
  WriteRequest q;
  q.name = name;
  std::string reason, parseReason;
  const bool fits = e.payloadSize <= MqttClient::kLongestPayload;
  const bool parsed = fits && ParseSetPayload(e.payload, &q.value, &q.number,
                                              &route.id, &parseReason);
  if (!RouteResult(e, name, &route, &reason)) {
    SettleHere(route, name, reason, false);
    return;
  }
  if (e.retained && known_.count(name) != 0) {
    IgnoreRetainedSet(route, name);
    return;
  }
  if (!fits)
    q.refusal = "a payload of " + std::to_string(e.payloadSize) +
                " bytes (a set is at most " +
                std::to_string(MqttClient::kLongestPayload) + ")";
  else if (!parsed)
    q.refusal = parseReason;
  q.reply = Keep(route);
  host_->Write(*this, q);
}

// Sets that came while the inbox was full: each still has its result.
void MqttJsonOutput::HandleLostSets(const MqttEvent& e) {
  const std::string name = SetTopicName(e.text);
  if (name.empty()) return;
  const std::string kind = known_.count(name) != 0 ? name : "unknown variables";
  host_->log().Event(
      "refused sets of " + kind, LOG_WARNING,
      CountText(e.lost) + " sets of " + name +
          " refused unread: " + std::to_string(MqttClient::kLongestInbox) +
          " messages waited already",
      host_->Now(), e.lost);
  for (long i = 0; i < e.lost; ++i)
    SettleHere(DefaultRoute(name), name,
               i < e.lostRetained ? kRetainedSetIgnored
                                  : "refused unread: more sets came at once "
                                    "than the gateway takes",
               true);
}

MqttJsonOutput::ResultRoute MqttJsonOutput::DefaultRoute(
    const std::string& name) const {
  ResultRoute route;
  route.topic = TopicOf(name + "/set/result");
  return route;
}

// Over MQTT 5 a set may name the topic its result goes to and the
// correlation data it carries back. The gateway publishes there with its
// own rights, so a topic under its prefix (where its values and status
// live, and that subscribers believe), a system topic, or one with a
// wildcard is refused; the refusal goes to the variable's result topic.
bool MqttJsonOutput::RouteResult(const MqttEvent& e, const std::string& name,
                                 ResultRoute* route,
                                 std::string* reason) const {
  route->topic = DefaultRoute(name).topic;
  const std::size_t most = MqttClient::kLongestProperty;
  if (e.correlationSize <= most) route->correlation = e.correlation;
  if (e.correlationSize > most) {
    *reason = "correlation data of " + std::to_string(e.correlationSize) +
              " bytes (at most " + std::to_string(most) + ")";
    return false;
  }
  if (e.responseTopicSize == 0) return true;
  const std::string& t = e.responseTopic;
  const std::string quoted = "the response topic '" + t.substr(0, 64) + "'";
  if (e.responseTopicSize > most)
    *reason = "a response topic of " + std::to_string(e.responseTopicSize) +
              " bytes (at most " + std::to_string(most) + ")";
  else if (t.find_first_of("+#") != std::string::npos)
    *reason = quoted + " holds a wildcard";
  else if (t[0] == '$')
    *reason = quoted + " is a system topic";
  else if (t.compare(0, config_.prefix.size() + 1, config_.prefix + "/") == 0 &&
           t != route->topic)
    *reason = quoted + " lies under the gateway's prefix " + config_.prefix;
  else {
    route->topic = t;
    return true;
  }
  return false;
}

// A set on a name no variable could have: a result would only publish the
// name back on a topic of its own making.
void MqttJsonOutput::DropSet(const std::string& name) {
  OutputNotice n;
  n.kind = OutputNotice::kSetDropped;
  host_->Tell(*this, n);
  host_->log().Event("dropped sets", LOG_WARNING,
                     "a set on the unknown name '" + name.substr(0, 32) +
                         "...' (" + std::to_string(name.size()) +
                         " bytes, longer than any variable's) dropped "
                         "without a result",
                     host_->Now());
}

// A retained set is the broker's memory of an old command, which it hands
// over again on every connection: carried out, it would undo whatever was
// changed at the instrument since.
void MqttJsonOutput::IgnoreRetainedSet(const ResultRoute& route,
                                       const std::string& name) {
  host_->log().Event("retained sets of " + name, LOG_WARNING,
                     "retained set of " + name +
                         " ignored: a set is carried out as it is sent, "
                         "never from the broker's memory; clear it with an "
                         "empty retained message on " +
                         TopicOf(name + "/set"),
                     host_->Now());
  SettleHere(route, name, kRetainedSetIgnored, true);
}

void MqttJsonOutput::SettleHere(const ResultRoute& route,
                                const std::string& name,
                                const std::string& reason, bool logged) {
  WriteOutcome w;
  w.name = name;
  w.reason = reason;
  w.by = this;
  w.reply = Keep(route);
  host_->Settled(w, logged);
}

std::uint64_t MqttJsonOutput::Keep(const ResultRoute& route) {
  const std::uint64_t reply = nextReply_++;
  routes_[reply] = route;
  return reply;
}

// Each set's outcome, once: published where its route says.
void MqttJsonOutput::WriteDone(const WriteOutcome& w) {
  if (w.by != this) return;
  const auto found = routes_.find(w.reply);
  if (found == routes_.end()) return;
  const ResultRoute route = std::move(found->second);
  routes_.erase(found);
  MessageProperties properties;
  properties.correlation = route.correlation;
  mqtt_.Publish(route.topic, ResultPayload(w, route.id), false, properties);
}

void MqttJsonOutput::Reloading(const Config& next) {
  ClearLeftBehind(mqtt_, TopicsLeftBehind(config_, next, &RetainedTopics),
                  "retained topics", kClearSeconds);
}

// The values and stations went first; once the broker has the status, it
// has them all. When it does not, the connection is closed without a word,
// so that the broker's will says it.
void MqttJsonOutput::Finish(bool reloading) {
  if (store_ != nullptr) store_->Finish();
  if (reloading) return;
  if (!mqtt_.PublishAndWait(TopicOf("status"), "offline", true,
                            kLastWordSeconds))
    mqtt_.Stop(true);
}

}  // namespace gateway
