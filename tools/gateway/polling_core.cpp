#include "polling_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "log.h"
#include "payload.h"
#include "values.h"
#include "zumik.h"

namespace gateway {

namespace {

// How often values are checked for their age, and for a reload asked.
constexpr double kAgeEverySeconds = 0.1;
constexpr double kOverrunWarningSeconds = 10;

}  // namespace

host::LoopSettings LoopSettingsOf(const Config& c) {
  host::LoopSettings s;
  s.timeoutMs = c.timeoutMs;
  s.gapMs = c.gapMs;
  // A late answer is never taken for the next request's: the guard after
  // a short answer, for the line's own rate.
  s.guardMs = host::DefaultGuardMs(c.timeoutMs, c.serial.baud);
  s.names.timeout = "timeout_ms";
  s.names.interval = "period_ms";
  s.reconnect = true;
  s.binary = c.binary;
  s.retries = c.retries;
  s.probeMaxS = c.probeMaxS;
  // A read carries one variable, or with max_registers its neighbours.
  s.maxRegisters = c.maxRegisters;
  s.serve = true;
  return s;
}

PollingCore::PollingCore(const Config& config, JobQueue& jobs,
                         const ReloadHooks& reload)
    : config_(config), jobs_(jobs), reload_(reload), log_(&Log) {
  for (std::size_t g = 0; g < config.groups.size(); ++g) {
    GroupState state;
    state.reads =
        PlanGroupReads(config.groups[g], config.binary, config.maxRegisters);
    state.firstSlot = slots_.size();
    groups_.push_back(state);
    for (const VariableConfig& v : config.groups[g].variables) {
      Slot s;
      s.config = &v;
      s.group = g;
      s.record = FirstRecord(v, slots_.size());
      byName_[v.name] = slots_.size();
      slots_.push_back(s);
      stations_[v.var.station] = -1;
    }
  }
}

bool PollingCore::StartOutputs(std::string* error) {
  for (Output* o : outputs_)
    if (!o->Start(*this, error)) return false;
  return true;
}

void PollingCore::FinishOutputs(bool reloading) {
  for (Output* o : outputs_) o->Finish(reloading);
}

void PollingCore::SetLineUp(bool up) {
  if (up == lineUp_) return;
  lineUp_ = up;
  if (!up) return;
  SetStatus("polling " + config_.line);
  for (Output* o : outputs_) o->LineUp(config_.line);
}

void PollingCore::SetStatus(const std::string& status) {
  if (service_ != nullptr) service_->Status(status);
}

void PollingCore::Started(const host::RunInfo& info) {
  Log(LOG_INFO, "polling " + info.device + " (" + info.settings + ") with " +
                    info.library);
  for (const std::string& note : info.notes) Log(LOG_NOTICE, note);
}

void PollingCore::Tick(double now) {
  if (!started_) {
    started_ = true;
    for (GroupState& g : groups_) g.nextStart = now;
  }
  if (service_ != nullptr) service_->Tick(now);
  for (Output* o : outputs_) o->Poll(now);
  StartPasses(now);
  if (now - lastAged_ >= kAgeEverySeconds) {
    lastAged_ = now;
    AgeValues(now);
    RefuseOutputReads(now, "");
    log_.Flush(now);
    CheckReload();
  }
}

void PollingCore::Finish(double now) { log_.Flush(now, true); }

// The refusals of unknown names share one summary: the names are the
// sender's to choose.
std::string PollingCore::KindOf(const std::string& name) const {
  return byName_.count(name) != 0 ? name : "unknown variables";
}

void PollingCore::Refuse(WriteOutcome outcome, const std::string& reason) {
  outcome.ok = false;
  outcome.reason = reason;
  Settled(outcome, false);
}

void PollingCore::Settled(const WriteOutcome& outcome, bool logged) {
  if (!outcome.ok && !logged)
    log_.Event("refused sets of " + KindOf(outcome.name), LOG_WARNING,
               "set of " + outcome.name + " refused: " + outcome.reason,
               jobs_.Now());
  Deliver(outcome);
}

void PollingCore::Deliver(const WriteOutcome& outcome) {
  for (Output* o : outputs_) o->WriteDone(outcome);
}

void PollingCore::Tell(const Output& from, const OutputNotice& notice) {
  for (Output* o : outputs_)
    if (o != &from) o->Told(notice);
}

// The same checks for a write whichever output asked, in this order: the
// variable, whether it is writable, what the output found, the value, the
// line, the rate.
void PollingCore::Write(Output& from, const WriteRequest& q) {
  WriteOutcome w;
  w.name = q.name;
  w.by = &from;
  w.reply = q.reply;
  const auto found = byName_.find(q.name);
  if (found == byName_.end())
    return Refuse(w, "no variable is named '" + q.name + "'");
  Slot& slot = slots_[found->second];
  const VariableConfig& v = *slot.config;
  if (!v.writable) return Refuse(w, q.name + " is not writable");
  if (!q.refusal.empty()) return Refuse(w, q.refusal);
  w.requested = q.value;
  w.type = v.coding.type;
  CarriedWrite carried;
  std::string reason;
  if (!CheckWrite(v, config_.binary, q.value, q.number, PairOf(slot), &carried,
                  &reason))
    return Refuse(w, reason);
  const std::string value = NumberText(q.value);
  if (!lineUp_) return Refuse(w, value + " not sent: the line is down");
  const double now = jobs_.Now();
  if (!TakeSetToken(slot, now))
    return Refuse(w, value + " not sent: more than " +
                         std::to_string(config_.maxSetsPerS) +
                         " sets a second (max_sets_per_s)");
  const host::Write write = {
      v.var, {float(q.value)}, {carried.single}, carried.bytes};
  const int id = jobs_.AddWrite(write, &reason);
  if (id == 0) return Refuse(w, reason);
  Pending p;
  p.kind = Pending::kWrite;
  p.slot = found->second;
  p.requested = q.value;
  p.sent = carried.value;
  p.by = &from;
  p.reply = q.reply;
  pending_[id] = p;
  log_.Event("queued sets of " + q.name, LOG_INFO,
             "set of " + q.name + " to " + value + " queued", now);
}

// The pair's bytes as last read, by this variable or another of the same
// registers (the other half of an int16 pair, another bit): the freshest,
// and only while its read is good. Empty otherwise: a pair whose last read
// failed or went stale may hold anything by now.
std::string PollingCore::PairOf(const Slot& slot) const {
  const Slot* freshest = nullptr;
  for (const Slot& s : slots_)
    if (!s.pair.empty() && s.config->var.SameAs(slot.config->var) &&
        (freshest == nullptr || s.readAt > freshest->readAt))
      freshest = &s;
  return freshest != nullptr && freshest->record.quality == Quality::kGood
             ? freshest->pair
             : "";
}

// At most max_sets_per_s sets of one variable in any second, as a bucket
// that holds that many and fills at that rate.
bool PollingCore::TakeSetToken(Slot& slot, double now) {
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

// Fixed rate: a pass starts every period, counted from the first. A pass
// due while reads of the last one are still on their way is an overrun:
// those variables are not asked again, and the next pass keeps its time.
void PollingCore::StartPasses(double now) {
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
    for (const GroupRead& read : state.reads) {
      Pending p;
      for (std::size_t k = 0; k < read.variables.size(); ++k) {
        const std::size_t slot = state.firstSlot + read.variables[k];
        overrun = overrun || slots_[slot].readJob != 0;
        p.slots.push_back(slot);
        p.offsets.push_back(read.offsets[k]);
      }
      const bool onItsWay = std::any_of(
          p.slots.begin(), p.slots.end(),
          [this](std::size_t slot) { return slots_[slot].readJob != 0; });
      if (!onItsWay) QueueRead(read.var, std::move(p), now);
    }
    if (overrun) Overran(g, std::max(1L, missed - 1), now);
  }
  if (!lineUp_) return;
  QueueReadBacks(now);
  QueueOutputReads();
}

// The poll groups keep the line first: an output's read goes out when
// none of the core's own reads waits (a pass that starts meanwhile waits
// behind that one read at most), one at a time.
void PollingCore::QueueOutputReads() {
  while (outputReadJob_ == 0 && !outputReads_.empty() && !OwnReadsWait()) {
    const WaitingRead w = outputReads_.front();
    outputReads_.pop_front();
    std::string error;
    const int id = jobs_.AddRead(w.request.var, &error);
    if (id == 0) {
      RefuseRead(*w.by, w.request.reply, error);
      continue;
    }
    outputReadJob_ = id;
    Pending p;
    p.kind = Pending::kOutputRead;
    p.by = w.by;
    p.reply = w.request.reply;
    pending_[id] = p;
  }
}

bool PollingCore::OwnReadsWait() const {
  return ownReads_ > 0 || !readBacks_.empty();
}

void PollingCore::Read(Output& from, const ReadRequest& q) {
  if (!lineUp_) return RefuseRead(from, q.reply, "not sent: the line is down");
  outputReads_.push_back({&from, q, jobs_.Now()});
}

void PollingCore::RefuseRead(Output& by, std::uint64_t reply,
                             const std::string& reason) {
  ReadOutcome r;
  r.reply = reply;
  r.reason = reason;
  by.ReadDone(r);
}

// Reads of outputs that found no gap between the poll groups' reads in
// time, and all of them when nothing comes from the line.
void PollingCore::RefuseOutputReads(double now, const std::string& why) {
  while (!outputReads_.empty() &&
         (!why.empty() ||
          now - outputReads_.front().since > kOutputReadWaitSeconds)) {
    const WaitingRead w = outputReads_.front();
    outputReads_.pop_front();
    RefuseRead(*w.by, w.request.reply,
               !why.empty() ? "not sent: " + why
                            : "not sent: the poll groups left the line no gap "
                              "for it within " +
                                  NumberText(kOutputReadWaitSeconds) + " s");
  }
}

// After a write, the variable is read again as soon as no read of it is
// on its way.
void PollingCore::QueueReadBacks(double now) {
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
void PollingCore::Overran(std::size_t g, long passes, double now) {
  GroupState& state = groups_[g];
  state.overruns += passes;
  for (Output* o : outputs_) o->GroupOverrun(g, state.overruns);
  if (state.warnedAt >= 0 && now - state.warnedAt < kOverrunWarningSeconds)
    return;
  state.warnedAt = now;
  Log(LOG_WARNING, "poll group " + std::to_string(g + 1) + " overran its " +
                       std::to_string(config_.groups[g].periodMs) +
                       " ms period (" + std::to_string(state.overruns) +
                       " overruns)");
}

void PollingCore::QueueRead(std::size_t slot, double now) {
  Pending p;
  p.slots.push_back(slot);
  p.offsets.push_back(0);
  QueueRead(slots_[slot].config->var, std::move(p), now);
}

void PollingCore::QueueRead(const host::Variable& var, Pending p, double now) {
  std::string error;
  const int id = jobs_.AddRead(var, &error);
  if (id == 0) {
    const std::string& first = slots_[p.slots[0]].config->name;
    Log(LOG_ERR,
        "cannot read " +
            (p.slots.size() > 1 ? first + " and its neighbours" : first) +
            ": " + error);
    return;
  }
  for (std::size_t slot : p.slots) {
    slots_[slot].readJob = id;
    slots_[slot].queuedAt = now;
  }
  ++ownReads_;
  pending_[id] = std::move(p);
}

// How long the reads of each group wait for the line, from being queued
// to being settled: the longest of the last reads and of those still on
// their way (a read queued a moment ago has not waited less than the one
// before it). A group that the line cannot serve in its period comes round
// that much later than the period says.
std::vector<double> PollingCore::ReadWaits(double now) const {
  std::vector<double> waits(groups_.size(), 0);
  for (const Slot& s : slots_) {
    const double wait =
        std::max(s.lastWait, s.readJob != 0 ? now - s.queuedAt : 0.0);
    waits[s.group] = std::max(waits[s.group], wait);
  }
  return waits;
}

// Values not refreshed for stale_periods periods of their group, as the
// line achieves them (the period and the wait for the line), turn stale.
void PollingCore::AgeValues(double now) {
  const std::vector<double> waits = ReadWaits(now);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    const double period =
        config_.groups[s.group].periodMs / 1000.0 + waits[s.group];
    if (s.record.quality != Quality::kGood ||
        now - s.readAt <= config_.stalePeriods * period)
      continue;
    ValueRecord stale = s.record;
    stale.quality = Quality::kStale;
    stale.reason = "no fresh value for " +
                   std::to_string(config_.stalePeriods) + " periods";
    Settle(i, stale, false);
  }
}

void PollingCore::CheckReload() {
  if (!reload_.asked || !reload_.asked()) return;
  Config next;
  std::string errors;
  if (!LoadConfig(config_.file, &next, &errors)) {
    Log(LOG_ERR, "reload of " + config_.file +
                     " refused, the running configuration stays: " + errors);
    return;
  }
  Log(LOG_NOTICE, "reloading " + config_.file);
  for (Output* o : outputs_) o->Reloading(next);
  reloadWanted_ = true;
  if (reload_.endRun) reload_.endRun();
}

// A record is told as a change when it is new, when its quality or reason
// changed, when its value moved beyond the deadband, or when forced; else
// as a refresh.
void PollingCore::Settle(std::size_t slot, const ValueRecord& record,
                         bool force) {
  Slot& s = slots_[slot];
  const ValueRecord& last = s.toldRecord;
  const bool changed =
      !s.told || force || record.quality != last.quality ||
      record.reason != last.reason || record.hasValue != last.hasValue ||
      std::fabs(record.value - last.value) > s.config->deadband ||
      (s.config->deadband == 0 && record.value != last.value);
  s.record = record;
  if (!changed) {
    for (Output* o : outputs_) o->ValueRefreshed(s.record);
    return;
  }
  s.told = true;
  s.toldRecord = record;
  for (Output* o : outputs_) o->ValueChanged(s.record);
}

void PollingCore::SetStation(int station, bool online) {
  int& state = stations_[station];
  if (state == (online ? 1 : 0)) return;
  state = online ? 1 : 0;
  Log(online ? LOG_INFO : LOG_WARNING,
      "station " + std::to_string(station) + (online ? " online" : " offline"));
  for (Output* o : outputs_) o->StationChanged(station, online);
}

void PollingCore::Exchanged(const host::ExchangeRecord& x) {
  ExchangeOutcome o;
  o.code = x.code;
  o.roundTripMs = x.roundTripMs;
  o.repeat = ZumikResultIsRepeat(x.code);
  o.station = x.request.station;
  o.sent = x.sent;
  o.answer = x.answer;
  o.sentAt = x.sentAt;
  const auto asked = pending_.find(x.request.hostWord1);
  if (asked != pending_.end()) {
    o.by = asked->second.by;
    o.reply = asked->second.reply;
  }
  for (Output* out : outputs_) out->Exchanged(o);
  if (o.repeat) return;
  const bool failed = ZumikResultIsFailure(x.code);
  if (!failed) {
    const std::int64_t ms = host::WallMs();
    for (Output* out : outputs_) out->StationAnswered(o.station, ms);
  }
  if (stations_.count(o.station)) SetStation(o.station, !failed);
}

void PollingCore::JobFinished(const host::Job& job, double now) {
  const auto found = pending_.find(job.id);
  if (found == pending_.end()) return;
  const Pending p = std::move(found->second);
  pending_.erase(found);
  if (p.kind == Pending::kWrite) {
    WriteFinished(p, job);
    return;
  }
  if (p.kind == Pending::kOutputRead) {
    ReadFinished(p, job);
    return;
  }
  --ownReads_;
  for (std::size_t k = 0; k < p.slots.size(); ++k)
    SettleRead(p.slots[k], job, p.offsets[k], now);
}

// The variable's pair at `offset` (in values) of a read's answer, or why
// the read failed.
void PollingCore::SettleRead(std::size_t slot, const host::Job& job, int offset,
                             double now) {
  Slot& s = slots_[slot];
  s.readJob = 0;
  s.lastWait = now - s.queuedAt;
  ValueRecord r = s.record;
  if (job.state == host::Job::kDone) {
    const std::size_t at = 4 * std::size_t(offset);
    if (job.bytes.size() < at + 4) return;
    s.pair = job.bytes.substr(at, 4);
    r.hasValue = true;
    r.value = DecodeValue(s.config->coding, s.pair);
    r.readMs = host::WallMs();
    s.readAt = now;
    r.quality = Quality::kGood;
    r.reason.clear();
  } else if (job.ending != host::Job::kAnswered || job.code == 0) {
    return;  // never asked (dropped, or the loop stopped): it ages instead
  } else {
    r.quality = Quality::kBad;
    r.reason = job.reason;
  }
  Settle(slot, r, false);
}

void PollingCore::ReadFinished(const Pending& p, const host::Job& job) {
  outputReadJob_ = 0;
  ReadOutcome r;
  r.reply = p.reply;
  r.code = job.code;
  r.ok = job.state == host::Job::kDone;
  if (r.ok)
    r.bytes = job.bytes;
  else
    r.reason = job.reason.empty() ? "the read failed" : job.reason;
  p.by->ReadDone(r);
}

void PollingCore::WriteFinished(const Pending& p, const host::Job& job) {
  WriteOutcome w;
  w.name = slots_[p.slot].config->name;
  w.requested = p.requested;
  w.type = slots_[p.slot].config->coding.type;
  w.by = p.by;
  w.reply = p.reply;
  w.code = job.code;
  w.ok = job.state == host::Job::kDone;
  const std::string set = "set of " + w.name + " to " + NumberText(p.requested);
  const double now = jobs_.Now();
  if (w.ok) {
    // A binary frame carries the bytes as given (the host layer warns
    // otherwise); an ASCII one the value field it wrote.
    w.sent = config_.binary || job.written.empty() ? p.sent : job.written[0];
    log_.Event("done sets of " + w.name, LOG_INFO,
               set + " done, sent " + ValueJson(w.sent, w.type), now);
  } else if (job.ending == host::Job::kReplaced) {
    w.reason = "replaced by a later set";
    log_.Event("replaced sets of " + w.name, LOG_INFO, set + " " + w.reason,
               now);
  } else {
    w.reason = job.reason.empty() ? "the write failed" : job.reason;
    log_.Event("failed sets of " + w.name, LOG_WARNING,
               set + " failed: " + w.reason, now);
  }
  Deliver(w);
  // Read back what the instrument now holds, whatever the outcome; the
  // later set that replaced this one reads back itself.
  if (job.ending != host::Job::kReplaced &&
      std::find(readBacks_.begin(), readBacks_.end(), p.slot) ==
          readBacks_.end())
    readBacks_.push_back(p.slot);
}

void PollingCore::Stopped(double now) {
  RefuseOutputReads(now, "the gateway stopped");
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    ValueRecord r = slots_[i].record;
    r.quality = Quality::kStale;
    r.reason = "gateway stopped";
    Settle(i, r, true);
  }
  for (auto& [station, state] : stations_) {
    if (state == 0) continue;
    state = 0;
    for (Output* o : outputs_) o->StationChanged(station, false);
  }
}

void PollingCore::LineLost(const std::string& device, const std::string& reason,
                           bool /*reopening*/, double /*now*/) {
  const bool was = lineUp_;
  lineUp_ = false;
  if (!was) {  // it did not open at the start
    Log(LOG_ERR, "cannot open the line: " + reason + "; trying again");
    SetStatus("waiting for line " + device + ": " + reason);
    LineDown(device, reason, "line not open: " + reason);
    return;
  }
  Log(LOG_WARNING, "line " + device + " lost: " + reason + "; reopening");
  SetStatus("line " + device + " lost: " + reason + "; reopening");
  LineDown(device, reason, "line down: " + reason);
}

// Nothing comes from the line: the outputs hear it, every station offline
// and every value stale with why.
void PollingCore::LineDown(const std::string& device, const std::string& reason,
                           const std::string& why) {
  for (Output* o : outputs_) o->LineDown(device, reason);
  RefuseOutputReads(jobs_.Now(), why);
  for (auto& s : stations_) SetStation(s.first, false);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    ValueRecord r = slots_[i].record;
    r.quality = Quality::kStale;
    r.reason = why;
    Settle(i, r, false);
  }
}

void PollingCore::LineBack(const std::string& device, double outageSeconds,
                           double /*now*/) {
  lineUp_ = true;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", outageSeconds);
  Log(LOG_INFO, "line " + device + " back after " + text + " s");
  SetStatus("polling " + device);
  for (Output* o : outputs_) o->LineUp(device);
}

void PollingCore::Warning(const std::string& text) { Log(LOG_WARNING, text); }

void PollingCore::RepeatedWarning(const std::string& kind,
                                  const std::string& text) {
  log_.Event(kind, LOG_WARNING, text, jobs_.Now());
}

}  // namespace gateway
