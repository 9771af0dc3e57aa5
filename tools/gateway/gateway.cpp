#include "gateway.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "reload.h"
#include "values.h"
#include "zumik.h"

namespace gateway {

namespace {

// How often values are checked for their age and their heartbeat.
constexpr double kAgeEverySeconds = 0.1;
constexpr double kOverrunWarningSeconds = 10;
// How long a reload waits for the broker to take the topics it clears.
constexpr double kClearSeconds = 2.0;
// The result of a set the broker kept and sent again on a connection.
const char* const kRetainedSetIgnored = "retained set ignored";

std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

const char* Skip(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

// A decimal number at p, in JSON's or C's notation, and its text; false
// when none.
bool ReadNumber(const char** p, double* value, std::string* text) {
  char* end = nullptr;
  const double v = std::strtod(*p, &end);
  if (end == *p) return false;
  // strtod also reads hexadecimal, "inf" and "nan": a number is digits.
  for (const char* c = *p; c < end; ++c)
    if (std::strchr("0123456789+-.eE", *c) == nullptr) return false;
  text->assign(*p, std::size_t(end - *p));
  *p = end;
  *value = v;
  return true;
}

// A JSON string at p, passed over; false when none.
bool SkipString(const char** p) {
  const char* q = *p;
  if (*q != '"') return false;
  for (++q; *q != '"'; ++q)
    if (*q == '\0' || (*q == '\\' && *++q == '\0')) return false;
  *p = q + 1;
  return true;
}

// {"value": number, "id": "text"}, the members in any order, each once;
// the number's text is kept, for the ASCII frames' rounding on its digits.
bool ReadSetObject(const char** p, double* value, std::string* number) {
  bool hasValue = false, hasId = false;
  for (*p = Skip(*p + 1);; *p = Skip(*p + 1)) {
    const char* key = *p;
    if (!SkipString(p)) return false;
    const std::string name(key, std::size_t(*p - key));
    *p = Skip(*p);
    if (**p != ':') return false;
    *p = Skip(*p + 1);
    bool read = false;
    if (name == "\"value\"" && !hasValue)
      read = hasValue = ReadNumber(p, value, number);
    else if (name == "\"id\"" && !hasId)
      read = hasId = SkipString(p);
    if (!read) return false;
    *p = Skip(*p);
    if (**p == '}') {
      ++*p;
      return hasValue;
    }
    if (**p != ',') return false;
  }
}

// The id of a set's JSON object, as Qt's reader decodes it (escapes,
// UTF-8); empty when there is none.
std::string SetId(const std::string& payload) {
  const QJsonValue id =
      QJsonDocument::fromJson(QByteArray(payload.data(), int(payload.size())))
          .object()
          .value("id");
  return id.isString() ? id.toString().toStdString() : "";
}

}  // namespace

const char* QualityName(Quality q) {
  switch (q) {
    case Quality::kGood:
      return "good";
    case Quality::kBad:
      return "bad";
    case Quality::kStale:
      break;
  }
  return "stale";
}

host::LoopSettings LoopSettingsOf(const Config& c) {
  host::LoopSettings s;
  s.timeoutMs = c.timeoutMs;
  s.gapMs = c.gapMs;
  // A late answer is never taken for the next request's: the guard after
  // a short answer, for the line's own rate.
  s.guardMs = host::DefaultGuardMs(c.timeoutMs, c.serial.baud);
  s.timeoutName = "timeout_ms";
  s.reconnect = true;
  s.binary = c.binary;
  s.retries = c.retries;
  s.probeMaxS = c.probeMaxS;
  // One value per request: every variable is one read of two registers.
  s.maxRegisters = host::kRegistersPerValue;
  s.serve = true;
  return s;
}

std::string ValuePayload(const ValueRecord& r) {
  std::string p = "{\"value\":";
  p += r.hasValue ? host::JsonSingle(float(r.value)) : "null";
  if (!r.unit.empty()) p += ",\"unit\":" + host::JsonString(r.unit);
  if (!r.time.empty()) p += ",\"time\":" + host::JsonString(r.time);
  p += ",\"quality\":" + host::JsonString(QualityName(r.quality));
  if (!r.reason.empty()) p += ",\"reason\":" + host::JsonString(r.reason);
  return p + "}";
}

std::string ResultPayload(const WriteOutcome& w, const std::string& id) {
  const std::string echo = id.empty() ? "" : ",\"id\":" + host::JsonString(id);
  if (!w.ok)
    return "{\"ok\":false,\"reason\":" + host::JsonString(w.reason) + echo +
           "}";
  return "{\"ok\":true,\"requested\":" + Number(w.requested) +
         ",\"sent\":" + host::JsonSingle(float(w.sent)) + echo + "}";
}

bool ParseSetPayload(const std::string& payload, double* value,
                     std::string* number, std::string* id,
                     std::string* reason) {
  id->clear();
  if (payload.find('\0') != std::string::npos) {
    *reason = "not a number: the payload holds binary bytes";
    return false;
  }
  const char* p = Skip(payload.c_str());
  bool ok = false;
  if (*p == '{') {
    *id = SetId(payload);
    ok = ReadSetObject(&p, value, number);
  } else {
    ok = ReadNumber(&p, value, number);
  }
  if (!ok || *Skip(p) != '\0') {
    *reason =
        "not a number: a set takes a number or {\"value\": number}, with "
        "\"id\": \"text\" for its result to carry";
    return false;
  }
  if (!std::isfinite(*value)) {
    *reason = "not a finite number";
    return false;
  }
  return true;
}

// What the frames will carry of the value: an ASCII write frame the
// number rounded to tenths on its own digits (0.0 to 999.9), a binary one
// the nearest single. False when they cannot carry it.
bool CarriedValue(bool binary, double value, const std::string& number,
                  double* carried) {
  if (binary) {
    if (std::fabs(value) > double(FLT_MAX)) return false;
    *carried = double(float(value));
    return true;
  }
  long tenths = 0;
  if (!host::DecimalTenths(number, &tenths) || tenths < 0 ||
      tenths > kAsciiWriteMostTenths)
    return false;
  *carried = double(tenths) / 10.0;
  return true;
}

bool CheckWrite(const VariableConfig& v, bool binary, double value,
                const std::string& number, float* sent, std::string* reason) {
  if (v.hasMin && value < v.min) {
    *reason = Number(value) + " is below min " + Number(v.min);
    return false;
  }
  if (v.hasMax && value > v.max) {
    *reason = Number(value) + " is above max " + Number(v.max);
    return false;
  }
  double carried = 0;
  if (!CarriedValue(binary, value, number, &carried)) {
    *reason = Number(value) + (binary ? " does not fit a single"
                                      : " does not fit an ASCII write frame "
                                        "(0.0 to 999.9, one decimal)");
    return false;
  }
  // The limits bound what the instrument will hold: 99.95 goes out as 100
  // in an ASCII frame. (The nearest single of a value within the limits
  // is within the limits as singles.)
  const bool above = !binary && v.hasMax && carried > v.max;
  if (above || (!binary && v.hasMin && carried < v.min)) {
    *reason =
        Number(value) + " goes out as " + Number(carried) +
        " (an ASCII write frame carries one decimal), " +
        (above ? "above max " + Number(v.max) : "below min " + Number(v.min));
    return false;
  }
  *sent = float(carried);
  return true;
}

Gateway::Gateway(const Config& config, host::Poller& poller, MqttClient& mqtt,
                 ValueStore& store, const Signals& signals)
    : config_(config),
      poller_(poller),
      mqtt_(mqtt),
      store_(store),
      signals_(signals),
      log_(&Log),
      statusWatch_(config.prefix + "/status") {
  std::vector<ValueRecord> records;
  for (std::size_t g = 0; g < config.groups.size(); ++g) {
    groups_.push_back(GroupState());
    for (const VariableConfig& v : config.groups[g].variables) {
      Slot s;
      s.config = &v;
      s.group = g;
      byName_[v.name] = slots_.size();
      longestName_ = std::max(longestName_, v.name.size());
      slots_.push_back(s);
      ValueRecord r;
      r.name = v.name;
      r.station = v.var.station;
      r.unit = v.unit;
      r.reason = "no answer yet";
      records.push_back(r);
      stations_[v.var.station] = -1;
    }
  }
  store_.Reset(records);
}

void Gateway::SetLineUp(bool up) {
  if (up == lineUp_) return;
  lineUp_ = up;
  if (!up) return;
  SetStatus("polling " + config_.line);
  for (Observer* o : observers_) o->LineUp(config_.line);
}

void Gateway::SetStatus(const std::string& status) {
  if (service_ != nullptr) service_->Status(status);
}

void Gateway::Started(const host::RunInfo& info) {
  Log(LOG_INFO, "polling " + info.device + " (" + info.settings + ") with " +
                    info.library);
  for (const std::string& note : info.notes) Log(LOG_NOTICE, note);
}

void Gateway::Tick(double now) {
  if (!started_) {
    started_ = true;
    for (GroupState& g : groups_) g.nextStart = now;
  }
  if (service_ != nullptr) service_->Tick(now);
  HandleEvents(now);
  StartPasses(now);
  if (now - lastAged_ >= kAgeEverySeconds) {
    lastAged_ = now;
    AgeValues(now);
    log_.Flush(now);
  }
  CheckReload();
}

void Gateway::Finish(double now) { log_.Flush(now, true); }

void Gateway::HandleEvents(double now) {
  for (const MqttEvent& e : mqtt_.TakeEvents()) {
    switch (e.kind) {
      case MqttEvent::kConnected:
        Connected(now);
        break;
      case MqttEvent::kDisconnected:
        Log(LOG_WARNING, "broker lost: " + e.text + "; reconnecting");
        statusWatch_.Lost();
        for (Observer* o : observers_) o->BrokerDisconnected(e.text);
        break;
      case MqttEvent::kMessage:
        if (e.text == Topic("status"))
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
void Gateway::Connected(double now) {
  Log(LOG_INFO, "broker connected: " + config_.broker.host + ":" +
                    std::to_string(config_.broker.port) + " as " +
                    config_.broker.clientId);
  statusWatch_.Connected();
  PublishStatus(now);
  for (auto& s : stations_)
    if (s.second >= 0) PublishStation(s.first);
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].published) PublishRecord(i, now);
  for (Observer* o : observers_) o->BrokerConnected();
}

void Gateway::PublishStatus(double now) {
  if (mqtt_.Publish(Topic("status"), "online", true))
    statusWatch_.Published(now);
}

void Gateway::ActOn(const StatusWatch::Verdict& v, double now) {
  if (!v.warning.empty()) Log(LOG_WARNING, v.warning);
  if (v.answer) PublishStatus(now);
}

// The refusals of unknown names share one summary: the names are the
// sender's to choose.
std::string Gateway::KindOf(const std::string& name) const {
  return byName_.count(name) != 0 ? name : "unknown variables";
}

void Gateway::RefuseSet(const ResultRoute& route, const std::string& name,
                        double requested, bool hasValue,
                        const std::string& reason) {
  log_.Event("refused sets of " + KindOf(name), LOG_WARNING,
             "set of " + name + " refused: " + reason, poller_.Now());
  SendRefusal(route, name, requested, hasValue, reason);
}

// A retained set is the broker's memory of an old command, which it hands
// over again on every connection: carried out, it would undo whatever was
// changed at the instrument since.
void Gateway::IgnoreRetainedSet(const ResultRoute& route,
                                const std::string& name) {
  log_.Event("retained sets of " + name, LOG_WARNING,
             "retained set of " + name +
                 " ignored: a set is carried out as it is sent, never from "
                 "the broker's memory; clear it with an empty retained "
                 "message on " +
                 Topic(name + "/set"),
             poller_.Now());
  SendRefusal(route, name, 0, false, kRetainedSetIgnored);
}

void Gateway::SendRefusal(const ResultRoute& route, const std::string& name,
                          double requested, bool hasValue,
                          const std::string& reason) {
  WriteOutcome w;
  w.name = name;
  w.requested = hasValue ? requested : 0;
  w.reason = reason;
  PublishResult(route, w);
}

void Gateway::PublishResult(const ResultRoute& route, const WriteOutcome& w) {
  MessageProperties properties;
  properties.correlation = route.correlation;
  mqtt_.Publish(route.topic, ResultPayload(w, route.id), false, properties);
  for (Observer* o : observers_) o->WriteDone(w);
}

Gateway::ResultRoute Gateway::DefaultRoute(const std::string& name) const {
  ResultRoute route;
  route.topic = Topic(name + "/set/result");
  return route;
}

// Over MQTT 5 a set may name the topic its result goes to and the
// correlation data it carries back. The gateway publishes there with its
// own rights, so a topic under its prefix (where its values and status
// live, and that subscribers believe), a system topic, or one with a
// wildcard is refused; the refusal goes to the variable's result topic.
bool Gateway::RouteResult(const MqttEvent& e, const std::string& name,
                          ResultRoute* route, std::string* reason) const {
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
void Gateway::DropSet(const std::string& name) {
  for (Observer* o : observers_) o->SetDropped();
  log_.Event("dropped sets", LOG_WARNING,
             "a set on the unknown name '" + name.substr(0, 32) + "...' (" +
                 std::to_string(name.size()) +
                 " bytes, longer than any variable's) dropped without a "
                 "result",
             poller_.Now());
}

// NAME of PREFIX/NAME/set, or empty for another topic.
std::string Gateway::SetTopicName(const std::string& t) const {
  const std::string head = config_.prefix + "/";
  const std::string tail = "/set";
  if (t.size() <= head.size() + tail.size() ||
      t.compare(0, head.size(), head) ||
      t.compare(t.size() - tail.size(), tail.size(), tail))
    return "";  // not ours: the subscription lets nothing else through
  return t.substr(head.size(), t.size() - head.size() - tail.size());
}

// At most max_sets_per_s sets of one variable in any second, as a bucket
// that holds that many and fills at that rate.
bool Gateway::TakeSetToken(Slot& slot, double now) {
  const double rate = config_.maxSetsPerS;
  slot.setTokens =
      slot.setTokensAt < 0
          ? rate
          : std::min(rate, slot.setTokens + (now - slot.setTokensAt) * rate);
  slot.setTokensAt = now;
  if (slot.setTokens < 1) return false;
  slot.setTokens -= 1;
  return true;
}

void Gateway::HandleSet(const MqttEvent& e) {
  const std::string name = SetTopicName(e.text);
  // An empty payload is how a retained set is cleared: it is no set.
  if (name.empty() || e.payloadSize == 0) return;
  if (name.size() > longestName_) {
    DropSet(name);
    return;
  }
  ResultRoute route;
  double value = 0;
  float sent = 0;
  std::string number, reason, parseReason;
  const bool fits = e.payloadSize <= MqttClient::kLongestPayload;
  const bool parsed = fits && ParseSetPayload(e.payload, &value, &number,
                                              &route.id, &parseReason);
  if (!RouteResult(e, name, &route, &reason)) {
    RefuseSet(route, name, 0, false, reason);
    return;
  }
  const auto found = byName_.find(name);
  if (found == byName_.end()) {
    RefuseSet(route, name, 0, false, "no variable is named '" + name + "'");
    return;
  }
  Slot& slot = slots_[found->second];
  const VariableConfig& v = *slot.config;
  if (e.retained) {
    IgnoreRetainedSet(route, name);
    return;
  }
  if (!v.writable) {
    RefuseSet(route, name, 0, false, name + " is not writable");
    return;
  }
  if (!fits) {
    RefuseSet(route, name, 0, false,
              "a payload of " + std::to_string(e.payloadSize) +
                  " bytes (a set is at most " +
                  std::to_string(MqttClient::kLongestPayload) + ")");
    return;
  }
  if (!parsed) {
    RefuseSet(route, name, 0, false, parseReason);
    return;
  }
  if (!CheckWrite(v, config_.binary, value, number, &sent, &reason)) {
    RefuseSet(route, name, value, true, reason);
    return;
  }
  if (!lineUp_) {
    RefuseSet(route, name, value, true,
              Number(value) + " not sent: the line is down");
    return;
  }
  const double now = poller_.Now();
  if (!TakeSetToken(slot, now)) {
    RefuseSet(route, name, value, true,
              Number(value) + " not sent: more than " +
                  std::to_string(config_.maxSetsPerS) +
                  " sets a second (max_sets_per_s)");
    return;
  }
  const host::Write write = {v.var, {float(value)}, {sent}};
  const int id = poller_.AddWrite(write, &reason);
  if (id == 0) {
    RefuseSet(route, name, value, true, reason);
    return;
  }
  Pending p;
  p.kind = Pending::kWrite;
  p.slot = found->second;
  p.requested = value;
  p.route = route;
  pending_[id] = p;
  log_.Event("queued sets of " + name, LOG_INFO,
             "set of " + name + " to " + Number(value) + " queued", now);
}

// Sets that came while the inbox was full: each still has its result.
void Gateway::HandleLostSets(const MqttEvent& e) {
  const std::string name = SetTopicName(e.text);
  if (name.empty()) return;
  log_.Event("refused sets of " + KindOf(name), LOG_WARNING,
             CountText(e.lost) + " sets of " + name + " refused unread: " +
                 std::to_string(MqttClient::kLongestInbox) +
                 " messages waited already",
             poller_.Now(), e.lost);
  for (long i = 0; i < e.lost; ++i)
    SendRefusal(DefaultRoute(name), name, 0, false,
                i < e.lostRetained ? kRetainedSetIgnored
                                   : "refused unread: more sets came at once "
                                     "than the gateway takes");
}

// Fixed rate: a pass starts every period, counted from the first. A pass
// due while reads of the last one are still on their way is an overrun:
// those variables are not asked again, and the next pass keeps its time.
void Gateway::StartPasses(double now) {
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    GroupState& state = groups_[g];
    if (now < state.nextStart) continue;
    const double period = config_.groups[g].periodMs / 1000.0;
    long missed = 0;
    while (state.nextStart <= now) {
      state.nextStart += period;
      ++missed;
    }
    if (!lineUp_) continue;
    bool overrun = missed > 1;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].group != g) continue;
      if (slots_[i].readJob != 0)
        overrun = true;
      else
        QueueRead(i, now);
    }
    if (overrun) Overran(g, std::max(1L, missed - 1), now);
  }
  if (lineUp_) QueueReadBacks(now);
}

// After a write, the variable is read again as soon as no read of it is
// on its way.
void Gateway::QueueReadBacks(double now) {
  std::vector<std::size_t> waiting;
  for (std::size_t slot : readBacks_) {
    if (slots_[slot].readJob == 0)
      QueueRead(slot, now);
    else
      waiting.push_back(slot);
  }
  readBacks_.swap(waiting);
}

// The first overrun is told at once, later ones with their count at most
// every kOverrunWarningSeconds: a group that never keeps its period would
// fill the journal.
void Gateway::Overran(std::size_t g, long passes, double now) {
  GroupState& state = groups_[g];
  state.overruns += passes;
  for (Observer* o : observers_) o->GroupOverrun(g, state.overruns);
  if (state.warnedAt >= 0 && now - state.warnedAt < kOverrunWarningSeconds)
    return;
  state.warnedAt = now;
  Log(LOG_WARNING, "poll group " + std::to_string(g + 1) + " overran its " +
                       std::to_string(config_.groups[g].periodMs) +
                       " ms period (" + std::to_string(state.overruns) +
                       " overruns)");
}

void Gateway::QueueRead(std::size_t slot, double now) {
  std::string error;
  const int id = poller_.AddRead(slots_[slot].config->var, &error);
  if (id == 0) {
    Log(LOG_ERR, "cannot read " + slots_[slot].config->name + ": " + error);
    return;
  }
  slots_[slot].readJob = id;
  slots_[slot].queuedAt = now;
  Pending p;
  p.slot = slot;
  pending_[id] = p;
}

// How long the reads of each group wait for the line, from being queued
// to being settled: the longest of the last reads and of those still on
// their way. A group that the line cannot serve in its period comes round
// that much later than the period says.
std::vector<double> Gateway::ReadWaits(double now) const {
  std::vector<double> waits(groups_.size(), 0);
  for (const Slot& s : slots_) {
    const double wait = s.readJob != 0 ? now - s.queuedAt : s.lastWait;
    waits[s.group] = std::max(waits[s.group], wait);
  }
  return waits;
}

// Values not refreshed for stale_periods periods of their group, as the
// line achieves them (the period and the wait for the line), turn stale;
// published values go out again at least every heartbeat.
void Gateway::AgeValues(double now) {
  const std::vector<double> waits = ReadWaits(now);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const ValueRecord& r = store_.at(i);
    const std::size_t g = slots_[i].group;
    const double period = config_.groups[g].periodMs / 1000.0 + waits[g];
    if (r.quality == Quality::kGood &&
        now - r.readAt > config_.stalePeriods * period) {
      ValueRecord stale = r;
      stale.quality = Quality::kStale;
      stale.reason = "no fresh value for " +
                     std::to_string(config_.stalePeriods) + " periods";
      Settle(i, stale, now, false);
    } else if (slots_[i].published &&
               now - slots_[i].publishedAt >= config_.heartbeatS) {
      PublishRecord(i, now);
    }
  }
}

void Gateway::CheckReload() {
  if (signals_.reload == nullptr || *signals_.reload == 0) return;
  *signals_.reload = 0;
  Config next;
  std::string errors;
  if (!LoadConfig(config_.file, &next, &errors)) {
    Log(LOG_ERR, "reload of " + config_.file +
                     " refused, the running configuration stays: " + errors);
    return;
  }
  Log(LOG_NOTICE, "reloading " + config_.file);
  ClearTopicsLeftBehind(next);
  reloadWanted_ = true;
  if (signals_.endRun != nullptr) *signals_.endRun = 1;
}

// An empty retained message is how MQTT removes a retained one. The last
// is waited for, so that all are with the broker before the restart.
void Gateway::ClearTopicsLeftBehind(const Config& next) {
  const std::vector<std::string> gone = TopicsLeftBehind(config_, next);
  if (gone.empty()) return;
  bool cleared = true;
  std::string names;
  for (std::size_t i = 0; i < gone.size(); ++i) {
    cleared = (i + 1 < gone.size()
                   ? mqtt_.Publish(gone[i], "", true)
                   : mqtt_.PublishAndWait(gone[i], "", true, kClearSeconds)) &&
              cleared;
    if (i < 5) names += (i ? ", " : "") + gone[i];
  }
  if (gone.size() > 5)
    names += " and " + std::to_string(gone.size() - 5) + " more";
  if (cleared)
    Log(LOG_INFO,
        "cleared the retained topics the new configuration leaves: " + names);
  else
    Log(LOG_WARNING,
        "the broker did not take the clearing of the retained topics the new "
        "configuration leaves (" +
            names + "): clear them with mosquitto_pub -r -n -t TOPIC");
}

// A record is published when it is new, when its quality or reason
// changed, when its value moved beyond the deadband, or when forced.
void Gateway::Settle(std::size_t slot, ValueRecord record, double now,
                     bool force) {
  const Slot& s = slots_[slot];
  const ValueRecord& last = s.publishedRecord;
  const bool changed =
      !s.published || force || record.quality != last.quality ||
      record.reason != last.reason || record.hasValue != last.hasValue ||
      std::fabs(record.value - last.value) > s.config->deadband ||
      (s.config->deadband == 0 && record.value != last.value);
  store_.Put(slot, record);
  if (!changed) {
    for (Observer* o : observers_) o->ValueRefreshed(record);
    return;
  }
  for (Observer* o : observers_) o->ValueChanged(record);
  PublishRecord(slot, now);
}

void Gateway::PublishRecord(std::size_t slot, double now) {
  Slot& s = slots_[slot];
  const ValueRecord& r = store_.at(slot);
  s.published = true;
  s.publishedRecord = r;
  s.publishedAt = now;
  MessageProperties properties;
  properties.expiryS = config_.broker.valueExpiryS;
  mqtt_.Publish(Topic(r.name), ValuePayload(r), true, properties);
  for (Observer* o : observers_) o->ValuePublished(r);
}

void Gateway::SetStation(int station, bool online) {
  int& state = stations_[station];
  if (state == (online ? 1 : 0)) return;
  state = online ? 1 : 0;
  Log(online ? LOG_INFO : LOG_WARNING,
      "station " + std::to_string(station) + (online ? " online" : " offline"));
  PublishStation(station);
}

void Gateway::PublishStation(int station) {
  mqtt_.Publish(Topic("station/" + std::to_string(station) + "/status"),
                stations_[station] == 1 ? "online" : "offline", true);
}

void Gateway::Exchanged(const host::ExchangeRecord& x) {
  ExchangeOutcome o;
  o.code = x.code;
  o.roundTripMs = x.roundTripMs;
  o.repeat = ZumikResultIsRepeat(x.code);
  o.station = x.request.station;
  for (Observer* ob : observers_) ob->Exchanged(o);
  if (o.repeat) return;
  const bool failed = ZumikResultIsFailure(x.code);
  if (!failed)
    for (Observer* ob : observers_)
      ob->StationAnswered(o.station, host::Timestamp());
  if (stations_.count(o.station)) SetStation(o.station, !failed);
}

void Gateway::JobFinished(const host::Job& job, double now) {
  const auto found = pending_.find(job.id);
  if (found == pending_.end()) return;
  const Pending p = found->second;
  pending_.erase(found);
  if (p.kind == Pending::kWrite) {
    WriteFinished(p, job);
    return;
  }
  slots_[p.slot].readJob = 0;
  slots_[p.slot].lastWait = now - slots_[p.slot].queuedAt;
  ValueRecord r = store_.at(p.slot);
  if (job.state == host::Job::kDone) {
    const std::vector<float> values = host::SinglesFromBytes(job.bytes);
    if (values.empty()) return;
    r.hasValue = true;
    r.value = values[0];
    r.time = host::Timestamp();
    r.readAt = now;
    r.quality = Quality::kGood;
    r.reason.clear();
  } else if (job.ending != host::Job::kAnswered || job.code == 0) {
    return;  // never asked (dropped, or the loop stopped): it ages instead
  } else {
    r.quality = Quality::kBad;
    r.reason = job.reason;
  }
  Settle(p.slot, r, now, false);
}

void Gateway::WriteFinished(const Pending& p, const host::Job& job) {
  WriteOutcome w;
  w.name = slots_[p.slot].config->name;
  w.requested = p.requested;
  w.ok = job.state == host::Job::kDone;
  const std::string set = "set of " + w.name + " to " + Number(p.requested);
  const double now = poller_.Now();
  if (w.ok) {
    w.sent = job.written.empty() ? p.requested : job.written[0];
    log_.Event("done sets of " + w.name, LOG_INFO,
               set + " done, sent " + host::FormatSingle(float(w.sent)), now);
  } else if (job.ending == host::Job::kReplaced) {
    w.reason = "replaced by a later set";
    log_.Event("replaced sets of " + w.name, LOG_INFO, set + " " + w.reason,
               now);
  } else {
    w.reason = job.reason.empty() ? "the write failed" : job.reason;
    log_.Event("failed sets of " + w.name, LOG_WARNING,
               set + " failed: " + w.reason, now);
  }
  PublishResult(p.route, w);
  // Read back what the instrument now holds, whatever the outcome; the
  // later set that replaced this one reads back itself.
  if (job.ending != host::Job::kReplaced &&
      std::find(readBacks_.begin(), readBacks_.end(), p.slot) ==
          readBacks_.end())
    readBacks_.push_back(p.slot);
}

void Gateway::Stopped(double now) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    ValueRecord r = store_.at(i);
    r.quality = Quality::kStale;
    r.reason = "gateway stopped";
    Settle(i, r, now, true);
  }
  for (auto& s : stations_) {
    s.second = 0;
    PublishStation(s.first);
  }
}

void Gateway::LineLost(const std::string& device, const std::string& reason,
                       bool /*reopening*/, double now) {
  const bool was = lineUp_;
  lineUp_ = false;
  if (!was) {  // it did not open at the start
    Log(LOG_ERR, "cannot open the line: " + reason + "; trying again");
    SetStatus("waiting for line " + device + ": " + reason);
    LineDown(device, reason, "line not open: " + reason, now);
    return;
  }
  Log(LOG_WARNING, "line " + device + " lost: " + reason + "; reopening");
  SetStatus("line " + device + " lost: " + reason + "; reopening");
  LineDown(device, reason, "line down: " + reason, now);
}

// Nothing comes from the line: the broker and the observers hear it, every
// station offline and every value stale with why.
void Gateway::LineDown(const std::string& device, const std::string& reason,
                       const std::string& why, double now) {
  for (Observer* o : observers_) o->LineDown(device, reason);
  for (auto& s : stations_) SetStation(s.first, false);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    ValueRecord r = store_.at(i);
    r.quality = Quality::kStale;
    r.reason = why;
    Settle(i, r, now, false);
  }
}

void Gateway::LineBack(const std::string& device, double outageSeconds,
                       double /*now*/) {
  lineUp_ = true;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", outageSeconds);
  Log(LOG_INFO, "line " + device + " back after " + text + " s");
  SetStatus("polling " + device);
  for (Observer* o : observers_) o->LineUp(device);
}

void Gateway::Warning(const std::string& text) { Log(LOG_WARNING, text); }

void Gateway::RepeatedWarning(const std::string& kind,
                              const std::string& text) {
  log_.Event(kind, LOG_WARNING, text, poller_.Now());
}

}  // namespace gateway
