/*
 * Runs a poll's jobs and cyclic passes as requests over a lent line. Work waits in toAsk_, moves
 * to asked_ under a fresh id when Ask sends it, and is found again by that id when Take gets an
 * answer. Exchange answers are counted and reported while the request stays open; a done or failed
 * answer closes it and settles its variable or job. When the last variable of a pass is settled,
 * the start of the next pass is worked out. Times are seconds since the poller was built.
 */
#include "lent_poller.h"

#include <algorithm>
#include <chrono>

#include "values.h"
#include "zumik.h"

namespace host {

namespace {

// The longest wait for an answer before the loop looks at its clock, its
// stop flag and its reporter again.
constexpr double kTickSeconds = 0.05;

}  // namespace

LentPoller::LentPoller(const LoopSettings& settings) : settings_(settings) {
  start_ = MonotonicSeconds();
  for (const Variable& v : settings_.cyclic) {
    VariableState s;
    s.var = v;
    s.index = vars_.size();
    vars_.push_back(s);
  }
  // Writes first, then the one-shot reads, as the driver takes them.
  for (const Write& w : settings_.writes) {
    Job job;
    job.kind = Job::kWrite;
    job.var = w.target;
    job.values = w.values;
    job.sent = w.sent;
    jobs_.push_back(job);
  }
  for (const Variable& v : settings_.once) {
    Job job;
    job.var = v;
    jobs_.push_back(job);
  }
  // Job ids are positions from 1 and have nothing to do with the request ids that Ask gives out.
  for (std::size_t i = 0; i < jobs_.size(); ++i) jobs_[i].id = int(i + 1);
}

double LentPoller::Now() const { return MonotonicSeconds() - start_; }

bool LentPoller::AllSucceeded() const {
  return host::AllSucceeded(stats_, vars_, jobs_);
}

const Variable& LentPoller::VariableOf(const Target& t) const {
  // The reference stays good because neither vector grows after the constructor.
  return t.cyclic ? vars_[t.index].var : jobs_[t.index].var;
}

// The gateway takes lend::kMostWaiting requests of a tool at once: the
// rest wait here, and go as the answers come.
bool LentPoller::Ask(LentLine& line) {
  // With 40 requests queued, 32 go at once and 8 stay; each request that ends lets one more go.
  while (!toAsk_.empty() && asked_.size() < std::size_t(lend::kMostWaiting)) {
    const Target t = toAsk_.front();
    toAsk_.pop_front();
    lend::Request r;
    r.id = nextId_++;
    r.var = VariableOf(t);
    // A write carries its one value as the shortest text of its single,
    // which the gateway checks and rounds as it does a set's number.
    if (!t.cyclic && jobs_[t.index].kind == Job::kWrite) {
      r.kind = lend::Request::kWrite;
      // Only the first value is sent; at() throws if the write has none.
      r.number = FormatSingle(jobs_[t.index].values.at(0));
    }
    asked_[r.id] = t;
    if (!line.Send(r)) return false;
  }
  return true;
}

bool LentPoller::StartPass(LentLine& line, double now) {
  passStartedAt_ = now;
  // Counts the whole pass, sent or still queued. It must be 0 on entry, or reads of two passes
  // would mix in one count.
  passLeft_ = vars_.size();
  for (std::size_t i = 0; i < vars_.size(); ++i) toAsk_.push_back({true, i});
  return Ask(line);
}

bool LentPoller::PendingJobs() const {
  for (const Job& job : jobs_)
    if (job.state == Job::kPending) return true;
  return false;
}

void LentPoller::Run(LentLine& line, Reporter& reporter,
                     const volatile sig_atomic_t* stop) {
  const double deadline = settings_.durationS;
  // Jobs are queued before the first pass, so they go to the gateway ahead of it.
  for (std::size_t i = 0; i < jobs_.size(); ++i) toAsk_.push_back({false, i});
  Ask(line);
  while (*stop == 0 && !reporter.Broken() && line.gone().empty()) {
    const double now = Now();
    if (deadline > 0 && now >= deadline) break;
    // A count of 0 sets no limit. Passes are counted when they finish, so with a count of 3 this
    // still holds during the third pass, and passLeft_ keeps another from starting.
    const bool passesLeft = !vars_.empty() && (settings_.count == 0 ||
                                               stats_.passes < settings_.count);
    const bool passDue = passesLeft && passLeft_ == 0;
    // Jobs may outlast the last pass, so the loop waits for both.
    if (!passesLeft && passLeft_ == 0 && !PendingJobs()) break;
    if (passDue && now >= nextPassAt_) {
      if (!StartPass(line, now)) break;
      // The pass is now under way and passLeft_ is above 0, so the next round goes on to the wait
      // with a fresh clock.
      continue;
    }
    reporter.Tick(now);
    // The wait ends at the earliest of the tick, the next pass and the duration: at 9.98 s of a 10
    // s run it is 0.02 s, not 0.05 s.
    double until = now + kTickSeconds;
    if (passDue) until = std::min(until, nextPassAt_);
    if (deadline > 0) until = std::min(until, deadline);
    lend::Answer a;
    const LentLine::Wait w = line.Next(
        serial::Clock::now() +
            std::chrono::duration_cast<serial::Clock::duration>(
                std::chrono::duration<double>(std::max(0.0, until - now))),
        &a);
    if (w == LentLine::Wait::kStopped || w == LentLine::Wait::kGone) break;
    if (w == LentLine::Wait::kAnswer) {
      Take(a, reporter);
      // An answer may have freed a place for a waiting request. A failed send needs no check here,
      // as the loop tests whether the line has gone.
      Ask(line);
    }
  }
  if (!line.gone().empty()) {
    lineLost_ = true;
    ++stats_.outages;
    reporter.LineLost(line.path(), line.gone(), false, Now());
  }
  // Comes after LineLost, so the reporter hears of the lost line before the jobs that failed with
  // it.
  FinishPending(
      lineLost_ ? "the line was lost" : "not done when the poll stopped",
      reporter);
  reporter.Finish(Now());
}

void LentPoller::Take(const lend::Answer& a, Reporter& reporter) {
  const auto found = asked_.find(a.id);
  // An answer to an id that is not open is ignored.
  if (found == asked_.end()) return;
  // A copy, because the erase below destroys the entry while Settle still needs the target.
  const Target t = found->second;
  if (a.kind == lend::Answer::kExchange) return Exchanged(t, a, reporter);
  asked_.erase(found);
  Settle(t, a, reporter);
}

void LentPoller::Exchanged(const Target& t, const lend::Answer& a,
                           Reporter& reporter) {
  const Variable& v = VariableOf(t);
  const bool write = !t.cyclic && jobs_[t.index].kind == Job::kWrite;
  ExchangeRecord x;
  x.sent = a.sent;
  x.answer = a.answer;
  x.code = a.code;
  x.sentAt = a.sentAt;
  x.roundTripMs = a.roundTripMs;
  x.request.kind = write ? ZUMIK_KIND_WRITE : ZUMIK_KIND_READ;
  x.request.station = v.station;
  x.request.area = v.area;
  x.request.start = v.address;
  x.request.count = v.count;
  // Taken from the frame that was sent, not from the value that was asked for.
  if (write) x.written = WrittenValues(x.sent);
  TallyExchange(x, &stats_);
  if (t.cyclic) ++vars_[t.index].exchanges;
  reporter.Exchanged(x);
}

// Code 0 ends a request the gateway did not send: refused by its checks,
// or finding no room on its line.
void LentPoller::Settle(const Target& t, const lend::Answer& a,
                        Reporter& reporter) {
  const bool done = a.kind == lend::Answer::kDone;
  if (!done && a.code == 0) ++stats_.refused;
  if (t.cyclic) {
    SettleVariable(vars_[t.index], a, reporter);
    // The test for 0 keeps the unsigned count from wrapping round.
    if (passLeft_ > 0 && --passLeft_ == 0) PassDone(reporter);
    return;
  }
  Job& job = jobs_[t.index];
  job.state = done ? Job::kDone : Job::kFailed;
  job.code = a.code;
  job.reason = done ? "" : a.reason;
  if (done && job.kind == Job::kWrite)
    job.written = SinglesFromBytes(a.bytes);
  else if (done)
    job.bytes = a.bytes;
  reporter.JobFinished(job, Now());
}

void LentPoller::SettleVariable(VariableState& s, const lend::Answer& a,
                                Reporter& reporter) {
  const double now = Now();
  ++s.reads;
  s.lastCode = a.code;
  // Cleared each time, so that an old reason does not outlive the read it belonged to.
  s.unsent.clear();
  if (a.kind == lend::Answer::kDone) {
    s.bytes = a.bytes;
    s.hasValue = true;
    s.updatedAt = now;
  } else {
    // The bytes and time of the last good read are left in place.
    ++s.failures;
    if (a.code == 0) s.unsent = a.reason;
  }
  reporter.VariableSettled(s, a.code, now);
}

void LentPoller::PassDone(Reporter& reporter) {
  ++stats_.passes;
  reporter.PassDone(stats_.passes);
  const bool last = settings_.count > 0 && stats_.passes >= settings_.count;
  if (!last)
    nextPassAt_ =
        NextPassStart(settings_, passStartedAt_, Now(), &stats_, reporter);
}

void LentPoller::FinishPending(const std::string& reason, Reporter& reporter) {
  // Only jobs are closed here; cyclic reads still open are neither settled nor counted as
  // failures.
  for (Job& job : jobs_) {
    if (job.state != Job::kPending) continue;
    job.state = Job::kFailed;
    // Tells a job cut short from one that the gateway answered with a failure.
    job.ending = Job::kUnfinished;
    job.reason = reason;
    reporter.JobFinished(job, Now());
  }
}

}  // namespace host
