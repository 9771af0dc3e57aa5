#include "sparkplug_output.h"

#include <algorithm>

#include "log.h"
#include "log_summary.h"
#include "payload.h"
#include "values.h"

namespace gateway {

namespace {

using sparkplug::CommandMetric;

// How long the node's death may take on the way out.
constexpr double kLastWordSeconds = 2.0;
// The longest piece of a name from a command that goes into the log.
constexpr std::size_t kLongestQuoted = 64;
// Kept changes sent at most in a turn of the loop, and in one DDATA.
constexpr std::size_t kReplayBurst = 256;
constexpr std::size_t kReplayMetrics = 64;
// How often the store's counts are told and the connection's outbox is
// asked what it gave up.
constexpr double kTellSeconds = 0.1;

// A name a command brought, as the log may show it: short, one line.
std::string Quoted(const std::string& name) {
  std::string text = name.substr(0, kLongestQuoted);
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < ' ' || ch == '\x7f') ch = '?';
  return "'" + text + (name.size() > kLongestQuoted ? "...'" : "'");
}

}  // namespace

SparkplugOutput::SparkplugOutput(const Config& config) : config_(config) {
  std::vector<std::string> names;
  for (const GroupConfig& g : config.groups)
    for (const VariableConfig& v : g.variables) {
      const ValueRecord r = FirstRecord(v, records_.size());
      Device& d = devices_[r.station];
      d.id = sparkplug::DeviceOf(r.station);
      d.metrics.push_back(r.index);
      records_.push_back(r);
      names.push_back(v.name);
    }
  if (config.store.enabled)
    store_ = std::make_unique<ChangeStore>(config.store, "sparkplug", names);
}

bool SparkplugOutput::Start(OutputHost& host, std::string* error) {
  host_ = &host;
  if (store_ != nullptr && !store_->Open(error)) return false;
  BrokerConfig broker = config_.broker;
  broker.clientId = config_.sparkplug.clientId;
  Will will;
  will.topic = Topic("NDEATH");
  will.retain = false;
  will.payload = [](unsigned long attempt) {
    return sparkplug::NodeDeath(sparkplug::BirthDeathSequenceOf(attempt),
                                host::WallMs());
  };
  if (mqtt_.Start(broker, will, {Topic("NCMD"), Topic("DCMD") + "/+"}, error))
    return true;
  *error = "Sparkplug: " + *error;
  return false;
}

// What the turn published goes to the broker in bursts, as the JSON
// output's does (mqtt.h).
void SparkplugOutput::Poll(double now) {
  HandleEvents();
  if (store_ != nullptr && born_ && store_->waiting()) Replay();
  if (now - lastTold_ >= kTellSeconds) {
    lastTold_ = now;
    givenUp_.Tell(mqtt_, *this, *host_, now);
    if (store_ != nullptr) store_->Tell(*host_, *this);
  }
  mqtt_.TurnEnded();
}

void SparkplugOutput::Exchanged(const ExchangeOutcome& outcome) {
  mqtt_.Exchanged(outcome.roundTripMs / 1000);
}

// A burst of the kept changes: a DDATA for each run of one device's,
// marked historical; those of a device not born now are given up. At most
// a message a change, within the outbox's room for a replay
// (MqttClient::replayRoom).
void SparkplugOutput::Replay() {
  const std::vector<ValueRecord> changes =
      store_->Peek(std::min(kReplayBurst, mqtt_.replayRoom()));
  std::size_t sent = 0, givenUp = 0;
  while (sent < changes.size()) {
    const int station = changes[sent].station;
    std::size_t end = sent + 1;
    while (end < changes.size() && end - sent < kReplayMetrics &&
           changes[end].station == station)
      ++end;
    const auto found = devices_.find(station);
    if (found == devices_.end() || !found->second.born) {
      givenUp += end - sent;
    } else if (!Publish(
                   Topic("DDATA", found->second.id),
                   sparkplug::DeviceData({changes.begin() + long(sent),
                                          changes.begin() + long(end)},
                                         NextSeq(), host::WallMs(), true))) {
      break;
    }
    sent = end;
  }
  store_->Sent(sent, givenUp);
}

void SparkplugOutput::HandleEvents() {
  for (const MqttEvent& e : mqtt_.TakeEvents()) {
    switch (e.kind) {
      case MqttEvent::kConnected:
        Connected(e.attempt);
        break;
      case MqttEvent::kDisconnected:
        Lost(e.text);
        break;
      case MqttEvent::kMessage:
        HandleCommand(e);
        break;
      case MqttEvent::kLost:
        Ignore("lost Sparkplug commands",
               CountText(e.lost) + " Sparkplug commands on " + e.text +
                   " dropped unread: " +
                   std::to_string(MqttClient::kLongestInbox) +
                   " messages waited already");
        break;
      case MqttEvent::kProblem:
        Log(LOG_WARNING, "Sparkplug: broker: " + e.text);
        break;
    }
  }
}

// A new session: the will the broker holds carries this attempt's bdSeq,
// and so does the birth.
void SparkplugOutput::Connected(unsigned long attempt) {
  Log(LOG_INFO, "Sparkplug: broker connected: " + config_.broker.host + ":" +
                    std::to_string(config_.broker.port) + " as " +
                    config_.sparkplug.clientId);
  bdSeq_ = sparkplug::BirthDeathSequenceOf(attempt);
  Births();
  if (store_ == nullptr || !born_) return;
  // The births carried the records of the devices born.
  std::vector<std::size_t> live;
  for (const auto& [station, d] : devices_)
    if (d.born) live.insert(live.end(), d.metrics.begin(), d.metrics.end());
  store_->Connected(live);
}

void SparkplugOutput::Lost(const std::string& why) {
  Log(LOG_WARNING, "Sparkplug: broker lost: " + why + "; reconnecting");
  if (store_ != nullptr) store_->Disconnected();
  born_ = false;
  for (auto& [station, d] : devices_) d.born = false;
}

// NBIRTH starts the session's sequence at 0; every station online is born
// again with what it has now.
void SparkplugOutput::Births() {
  seq_ = 0;
  NextSeq();
  born_ = mqtt_.Publish(Topic("NBIRTH"),
                        sparkplug::NodeBirth(bdSeq_, host::WallMs()), false);
  for (auto& [station, d] : devices_) {
    d.born = false;
    if (born_ && d.online) Birth(d);
  }
}

void SparkplugOutput::Birth(Device& d) {
  std::vector<ValueRecord> metrics;
  for (std::size_t i : d.metrics) metrics.push_back(records_[i]);
  Publish(Topic("DBIRTH", d.id),
          sparkplug::DeviceBirth(metrics, NextSeq(), host::WallMs()));
  d.born = true;
}

// A change of a device born goes as DDATA; while the node is not born
// (the broker is away) one of a station online is kept, as the DDATA it
// would have been. The next birth carries the rest.
void SparkplugOutput::ValueChanged(const ValueRecord& record) {
  records_[record.index] = record;
  const Device& d = devices_[record.station];
  if (!born_) {
    if (store_ != nullptr && d.online) store_->Changed(record, false);
    return;
  }
  if (!d.born) return;
  const bool taken =
      Publish(Topic("DDATA", d.id),
              sparkplug::DeviceData({record}, NextSeq(), host::WallMs()));
  if (store_ != nullptr) store_->Changed(record, taken);
}

// A birth carries the last read's time.
void SparkplugOutput::ValueRefreshed(const ValueRecord& record) {
  records_[record.index] = record;
}

void SparkplugOutput::StationChanged(int station, bool online) {
  const auto found = devices_.find(station);
  if (found == devices_.end()) return;
  Device& d = found->second;
  d.online = online;
  if (!born_) return;
  if (online && !d.born) {
    Birth(d);
  } else if (!online && d.born) {
    Publish(Topic("DDEATH", d.id),
            sparkplug::DeviceDeath(NextSeq(), host::WallMs()));
    d.born = false;
  }
}

void SparkplugOutput::HandleCommand(const MqttEvent& e) {
  // A retained command is the broker's memory of an old one, handed over
  // on every connection: carried out, it would undo what changed since.
  if (e.retained) {
    Ignore("retained Sparkplug commands",
           "retained Sparkplug command on " + e.text +
               " ignored: a command is carried out as it is sent, never "
               "from the broker's memory");
    return;
  }
  if (e.text == Topic("NCMD")) {
    std::vector<CommandMetric> metrics;
    if (!ReadCommand(e, &metrics)) return;
    if (sparkplug::AsksRebirth(metrics)) {
      Log(LOG_INFO, "Sparkplug: rebirth asked");
      Births();
    } else {
      Ignore("Sparkplug node commands", "a Sparkplug node command other than " +
                                            std::string(sparkplug::kRebirth) +
                                            " true ignored");
    }
    return;
  }
  const std::string head = Topic("DCMD") + "/";
  if (e.text.compare(0, head.size(), head) == 0)
    DeviceCommand(e, e.text.substr(head.size()));
}

bool SparkplugOutput::ReadCommand(const MqttEvent& e,
                                  std::vector<CommandMetric>* metrics) {
  std::string reason;
  if (e.payloadSize > MqttClient::kLongestPayload)
    reason = "a payload of " + std::to_string(e.payloadSize) +
             " bytes (a command is at most " +
             std::to_string(MqttClient::kLongestPayload) + ")";
  else if (sparkplug::ParseCommand(e.payload, metrics, &reason))
    return true;
  Ignore("unreadable Sparkplug commands",
         "Sparkplug command on " + e.text + " ignored: " + reason);
  return false;
}

void SparkplugOutput::DeviceCommand(const MqttEvent& e,
                                    const std::string& deviceId) {
  const auto found = devices_.find(sparkplug::StationOf(deviceId));
  if (found == devices_.end()) {
    Ignore("Sparkplug commands of unknown devices",
           "Sparkplug command for the unknown device " + Quoted(deviceId) +
               " ignored");
    return;
  }
  std::vector<CommandMetric> metrics;
  if (!ReadCommand(e, &metrics)) return;
  for (const CommandMetric& m : metrics) WriteMetric(found->second, m);
}

// A metric of a DCMD is a set of its variable, checked by the core as
// every write is; the value read back comes as DDATA. A Boolean writes a
// bool variable only; a number any, 0 or 1 a bool.
void SparkplugOutput::WriteMetric(const Device& d, const CommandMetric& m) {
  const ValueRecord* r = MetricOf(d, m);
  if (r == nullptr) {
    const std::string name =
        m.name.empty() ? "alias " + std::to_string(m.alias) : Quoted(m.name);
    Refuse(name, "no metric " + name + " on the device " + d.id);
    return;
  }
  WriteRequest q;
  q.name = r->name;
  if (m.isNumber) {
    q.value = m.number;
    q.number = m.digits;
  } else if (m.isBoolean && r->type == ValueType::kBool) {
    q.value = m.boolean ? 1 : 0;
    q.number = m.boolean ? "1" : "0";
  } else {
    q.refusal = (m.isBoolean ? std::string("a Boolean") : m.type) +
                " where a number is written";
  }
  host_->Write(*this, q);
}

// By alias when the metric has one, else by name; of this device only.
const ValueRecord* SparkplugOutput::MetricOf(const Device& d,
                                             const CommandMetric& m) const {
  for (std::size_t i : d.metrics) {
    const ValueRecord& r = records_[i];
    if (m.hasAlias ? sparkplug::AliasOf(r) == m.alias : r.name == m.name)
      return &r;
  }
  return nullptr;
}

// Told to every output, and logged by the core as its own refusals are.
void SparkplugOutput::Refuse(const std::string& name,
                             const std::string& reason) {
  WriteOutcome w;
  w.name = name;
  w.reason = reason;
  w.by = this;
  host_->Settled(w, false);
}

void SparkplugOutput::Ignore(const std::string& kind, const std::string& text) {
  host_->log().Event(kind, LOG_WARNING, text, host_->Now());
}

bool SparkplugOutput::Publish(const std::string& topic,
                              const std::string& payload) {
  return mqtt_.Publish(topic, payload, false);
}

int SparkplugOutput::NextSeq() {
  const int seq = seq_;
  seq_ = (seq_ + 1) % 256;
  return seq;
}

std::string SparkplugOutput::Topic(const char* type,
                                   const std::string& device) const {
  return sparkplug::TopicOf(config_.sparkplug.groupId, type,
                            config_.sparkplug.edgeNodeId, device);
}

// The stations went offline first (DDEATH); the node's death says the
// rest. When the broker does not take it, the connection is closed
// without a word, so that the will says it.
void SparkplugOutput::Finish(bool /*reloading*/) {
  if (store_ != nullptr) store_->Finish();
  const bool said = born_ && mqtt_.PublishAndWait(
                                 Topic("NDEATH"),
                                 sparkplug::NodeDeath(bdSeq_, host::WallMs()),
                                 false, kLastWordSeconds);
  mqtt_.Stop(!said);
}

}  // namespace gateway
