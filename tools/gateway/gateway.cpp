#include "gateway.h"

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

// The highest value an ASCII write frame carries (five characters, one
// decimal).
constexpr double kAsciiWriteMost = 999.9;
// How often values are checked for their age and their heartbeat.
constexpr double kAgeEverySeconds = 0.1;
constexpr double kOverrunWarningSeconds = 10;
// How long a reload waits for the broker to take the topics it clears.
constexpr double kClearSeconds = 2.0;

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

std::string ResultPayload(const WriteOutcome& w) {
  if (!w.ok)
    return "{\"ok\":false,\"reason\":" + host::JsonString(w.reason) + "}";
  return "{\"ok\":true,\"requested\":" + Number(w.requested) +
         ",\"sent\":" + host::JsonSingle(float(w.sent)) + "}";
}

bool ParseSetPayload(const std::string& payload, double* value,
                     std::string* number, std::string* reason) {
  if (payload.find('\0') != std::string::npos) {
    *reason = "not a number: the payload holds binary bytes";
    return false;
  }
  const char* p = Skip(payload.c_str());
  bool ok = false;
  if (*p == '{') {
    p = Skip(p + 1);
    if (std::strncmp(p, "\"value\"", 7) == 0) {
      p = Skip(p + 7);
      if (*p == ':') {
        p = Skip(p + 1);
        ok = ReadNumber(&p, value, number);
        p = Skip(p);
        ok = ok && *p == '}';
        if (ok) ++p;
      }
    }
  } else {
    ok = ReadNumber(&p, value, number);
  }
  if (!ok || *Skip(p) != '\0') {
    *reason = "not a number: a set takes a number or {\"value\": number}";
    return false;
  }
  if (!std::isfinite(*value)) {
    *reason = "not a finite number";
    return false;
  }
  return true;
}

bool SentValue(bool binary, double value, const std::string& number,
               float* sent) {
  long tenths = 0;
  if (binary) {
    if (std::fabs(value) > double(FLT_MAX)) return false;
    *sent = float(value);
    return true;
  }
  if (!host::DecimalTenths(number, &tenths)) return false;
  *sent = float(double(tenths) / 10.0);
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
  if (!SentValue(binary, value, number, sent) ||
      (!binary && (*sent < 0 || *sent > float(kAsciiWriteMost)))) {
    *reason = Number(value) + (binary ? " does not fit a single"
                                      : " does not fit an ASCII write frame "
                                        "(0.0 to 999.9, one decimal)");
    return false;
  }
  return true;
}

Gateway::Gateway(const Config& config, host::Poller& poller, MqttClient& mqtt,
                 ValueStore& store, const Signals& signals)
    : config_(config),
      poller_(poller),
      mqtt_(mqtt),
      store_(store),
      signals_(signals) {
  std::vector<ValueRecord> records;
  for (std::size_t g = 0; g < config.groups.size(); ++g) {
    groups_.push_back(GroupState());
    for (const VariableConfig& v : config.groups[g].variables) {
      Slot s;
      s.config = &v;
      s.group = g;
      byName_[v.name] = slots_.size();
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
  if (up)
    for (Observer* o : observers_) o->LineUp(config_.line);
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
  mqtt_.Poll(now);
  HandleEvents(now);
  StartPasses(now);
  if (now - lastAged_ >= kAgeEverySeconds) {
    lastAged_ = now;
    AgeValues(now);
  }
  CheckReload();
}

void Gateway::HandleEvents(double now) {
  for (const MqttEvent& e : mqtt_.TakeEvents()) {
    switch (e.kind) {
      case MqttEvent::kConnected:
        Connected(now);
        break;
      case MqttEvent::kDisconnected:
        Log(LOG_WARNING, "broker lost: " + e.text + "; reconnecting");
        for (Observer* o : observers_) o->BrokerDisconnected(e.text);
        break;
      case MqttEvent::kMessage:
        HandleSet(e);
        break;
      case MqttEvent::kProblem:
        Log(LOG_WARNING, "broker: " + e.text);
        break;
    }
  }
}

// A new connection: the broker may have lost everything, so the whole
// state goes out again.
void Gateway::Connected(double now) {
  Log(LOG_INFO, "broker connected: " + config_.broker.host + ":" +
                    std::to_string(config_.broker.port));
  mqtt_.Publish(Topic("status"), "online", true);
  for (auto& s : stations_)
    if (s.second >= 0) PublishStation(s.first);
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].published) PublishRecord(i, now);
  for (Observer* o : observers_) o->BrokerConnected();
}

void Gateway::RefuseSet(const std::string& name, double requested,
                        bool hasValue, const std::string& reason) {
  Log(LOG_WARNING, "set of " + name + " refused: " + reason);
  WriteOutcome w;
  w.name = name;
  w.requested = hasValue ? requested : 0;
  w.reason = reason;
  mqtt_.Publish(Topic(name + "/set/result"), ResultPayload(w), false);
  for (Observer* o : observers_) o->WriteDone(w);
}

void Gateway::HandleSet(const MqttEvent& e) {
  const std::string head = config_.prefix + "/";
  const std::string tail = "/set";
  const std::string& t = e.text;
  if (t.size() <= head.size() + tail.size() ||
      t.compare(0, head.size(), head) ||
      t.compare(t.size() - tail.size(), tail.size(), tail))
    return;  // not ours: the subscription lets nothing else through
  const std::string name =
      t.substr(head.size(), t.size() - head.size() - tail.size());
  const auto found = byName_.find(name);
  if (found == byName_.end()) {
    RefuseSet(name, 0, false, "no variable is named '" + name + "'");
    return;
  }
  const VariableConfig& v = *slots_[found->second].config;
  if (!v.writable) {
    RefuseSet(name, 0, false, name + " is not writable");
    return;
  }
  if (e.payloadSize > MqttClient::kLongestPayload) {
    RefuseSet(name, 0, false,
              "a payload of " + std::to_string(e.payloadSize) +
                  " bytes (a set is at most " +
                  std::to_string(MqttClient::kLongestPayload) + ")");
    return;
  }
  double value = 0;
  float sent = 0;
  std::string number, reason;
  if (!ParseSetPayload(e.payload, &value, &number, &reason)) {
    RefuseSet(name, 0, false, reason);
    return;
  }
  if (!CheckWrite(v, config_.binary, value, number, &sent, &reason)) {
    RefuseSet(name, value, true, reason);
    return;
  }
  if (!lineUp_) {
    RefuseSet(name, value, true, "the line is down");
    return;
  }
  const host::Write write = {v.var, {float(value)}, {sent}};
  const int id = poller_.AddWrite(write, &reason);
  if (id == 0) {
    RefuseSet(name, value, true, reason);
    return;
  }
  Pending p;
  p.kind = Pending::kWrite;
  p.slot = found->second;
  p.requested = value;
  pending_[id] = p;
  Log(LOG_INFO, "set of " + name + " to " + Number(value) + " queued");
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
        QueueRead(i);
    }
    if (overrun) Overran(g, std::max(1L, missed - 1), now);
  }
  if (lineUp_) QueueReadBacks();
}

// After a write, the variable is read again as soon as no read of it is
// on its way.
void Gateway::QueueReadBacks() {
  std::vector<std::size_t> waiting;
  for (std::size_t slot : readBacks_) {
    if (slots_[slot].readJob == 0)
      QueueRead(slot);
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

void Gateway::QueueRead(std::size_t slot) {
  std::string error;
  const int id = poller_.AddRead(slots_[slot].config->var, &error);
  if (id == 0) {
    Log(LOG_ERR, "cannot read " + slots_[slot].config->name + ": " + error);
    return;
  }
  slots_[slot].readJob = id;
  Pending p;
  p.slot = slot;
  pending_[id] = p;
}

// Values not refreshed for stale_periods periods turn stale; published
// values go out again at least every heartbeat.
void Gateway::AgeValues(double now) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const ValueRecord& r = store_.at(i);
    const double period = config_.groups[slots_[i].group].periodMs / 1000.0;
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
  if (!changed) return;
  for (Observer* o : observers_) o->ValueChanged(record);
  PublishRecord(slot, now);
}

void Gateway::PublishRecord(std::size_t slot, double now) {
  Slot& s = slots_[slot];
  const ValueRecord& r = store_.at(slot);
  s.published = true;
  s.publishedRecord = r;
  s.publishedAt = now;
  mqtt_.Publish(Topic(r.name), ValuePayload(r), true);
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
  } else if (job.dropped || job.code == 0) {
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
  if (w.ok) {
    w.sent = job.written.empty() ? p.requested : job.written[0];
    Log(LOG_INFO, "set of " + w.name + " to " + Number(p.requested) +
                      " done, sent " + host::FormatSingle(float(w.sent)));
  } else {
    w.reason = job.reason.empty() ? "the write failed" : job.reason;
    Log(LOG_WARNING, "set of " + w.name + " failed: " + w.reason);
  }
  mqtt_.Publish(Topic(w.name + "/set/result"), ResultPayload(w), false);
  for (Observer* o : observers_) o->WriteDone(w);
  // Read back what the instrument now holds, whatever the outcome.
  readBacks_.push_back(p.slot);
}

void Gateway::LineLost(const std::string& device, const std::string& reason,
                       bool /*reopening*/, double now) {
  const bool was = lineUp_;
  lineUp_ = false;
  if (!was) {  // it did not open at the start
    Log(LOG_ERR, "cannot open the line: " + reason + "; trying again");
    return;
  }
  Log(LOG_WARNING, "line " + device + " lost: " + reason + "; reopening");
  for (Observer* o : observers_) o->LineDown(device, reason);
  for (auto& s : stations_) SetStation(s.first, false);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    ValueRecord r = store_.at(i);
    r.quality = Quality::kStale;
    r.reason = "line down: " + reason;
    Settle(i, r, now, false);
  }
}

void Gateway::LineBack(const std::string& device, double outageSeconds,
                       double /*now*/) {
  lineUp_ = true;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", outageSeconds);
  Log(LOG_INFO, "line " + device + " back after " + text + " s");
  for (Observer* o : observers_) o->LineUp(device);
}

void Gateway::Warning(const std::string& text) { Log(LOG_WARNING, text); }

}  // namespace gateway
