/*
 * Runs the exchange loop between the driver and a serial port. The driver decides what to send:
 * Step takes a frame from ComCommunication, sends it, collects the answer and returns it through
 * DataCom, and Account uses the result code to settle variables and jobs. Setup has to come before
 * Run, as it gives the driver its settings, the cyclic read list and the queued jobs. The driver's
 * callbacks write to one record shared by the whole program, so only one Poller may work at a
 * time.
 */
#include "poller.h"

#include <time.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <cmath>
#include <cstdio>
#include <utility>

#include "answer_start.h"
#include "values.h"

namespace zpoll {

namespace {

// Put into ComInfo by SetupComInfo and compared in OnOnceRead, which ignores a call that carries
// another context.
constexpr int kCallbackContext = 0x5A;
constexpr int kCyclicHostWord1 = -1;  // what the driver puts in its own reads
// Calls without a frame, while work waits, before the loop gives up. The
// scheduler may hand out nothing once between two bursts.
constexpr int kIdleCallsWhileJobsWait = 3;
// Calls in a row without a frame (5 ms apart, two seconds in all) before
// the loop gives up on a driver that sends nothing.
constexpr int kIdleCallsStalled = 400;

// What the callbacks saw during one driver call. They run with the driver's
// queue lock held, so they only record; the loop acts after DataCom returns.
struct CallbackRecord {
  std::vector<std::pair<int, int>> onceReads;  // hostWord1, status
  long notices = 0;
};
// The callbacks are plain functions without a pointer to the Poller, so what they see has to lie
// outside it.
CallbackRecord callbacks;

void OnOnceRead(int context, int /*hostWord0*/, int hostWord1, int status) {
  if (context == kCallbackContext)
    callbacks.onceReads.push_back({hostWord1, status});
}

void OnNotice(QList<VarInfo>* /*list*/, int /*hostWord0*/, int /*one*/) {
  ++callbacks.notices;
}

// The monotonic clock keeps round trips and the deadline right when the system time is set.
double MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Copies the fields out of the driver's VarInfo, because the exchange is settled after DataCom,
// when the frame is gone.
RequestSummary Summarize(const VarInfo& r) {
  RequestSummary s;
  s.kind = r.kind;
  s.hostWord1 = r.hostWord1;
  s.tag = r.tag;
  s.station = r.station;
  s.area = r.area;
  s.start = r.start;
  s.count = r.count;
  return s;
}

std::string Text(const QByteArray& a) {
  // The explicit size keeps zero bytes, which are ordinary data in a binary frame.
  return std::string(a.constData(), size_t(a.size()));
}

// ASCII frames carry one parameter each. The read list must not merge
// neighbouring mnemonics (one register per request does that), while a
// write's four value bytes are two registers and must stay one request.
constexpr int kAsciiReadRegisters = 1;
constexpr int kAsciiWriteRegisters = 2;

}  // namespace

// Only fills the Poller's own lists; the driver hears of them in Setup. Writes get the first ids
// and one-shot reads go on from there: two writes and one read become jobs 1, 2 and 3.
Poller::Poller(const ZumikApi& api, const Options& options)
    : api_(api), options_(options), info_(), local_() {
  start_ = MonotonicSeconds();
  for (const Variable& v : options_.cyclic) {
    VariableState s;
    s.var = v;
    s.index = vars_.size();
    vars_.push_back(s);
  }
  refreshedInPass_.assign(vars_.size(), false);
  int id = 1;  // cyclic reads carry -1, so every job has its own id
  for (const Write& w : options_.writes) {
    Job job;
    job.kind = Job::kWrite;
    job.var = w.target;
    job.values = w.values;
    job.id = id++;
    jobs_.push_back(job);
  }
  for (const Variable& v : options_.once) {
    Job job;
    job.kind = Job::kRead;
    job.var = v;
    job.id = id++;
    jobs_.push_back(job);
  }
}

Poller::~Poller() {
  // The driver keeps the record's address; leave it nothing to reach.
  if (api_.SetComInfo != nullptr) api_.SetComInfo(nullptr);
  callbacks = CallbackRecord();
}

// Seconds since the Poller was made. Run compares this with --duration, so time spent in Setup
// counts as well.
double Poller::Now() const { return MonotonicSeconds() - start_; }

void Poller::SetupComInfo() {
  // info_ is a member because the driver keeps its address and reads it later; it must stay in
  // place as long as the driver may use it.
  info_ = ComInfo();
  info_.maxRegisters =
      options_.binary ? options_.maxRegisters : kAsciiReadRegisters;
  info_.stationNo = options_.station;
  info_.retryLimit = options_.retries;
  info_.multiStation = options_.singleStation ? 0 : 1;
  info_.binaryProtocol = options_.binary ? 1 : 0;
  info_.ownTag = kOwnTag;
  info_.writeMode = 2;  // SetRegisterData writes to the device
  info_.callbackContext = kCallbackContext;
  api_.SetComInfo(&info_);
  api_.RegistCallBackFuncIntf(&OnOnceRead, &OnNotice);
  api_.FlashLocalRegister(0, &local_, 0);
}

// The settings go first, then the read list, then the jobs. A refused job ends this with *error
// set, while the jobs before it stay queued in the driver.
bool Poller::Setup(std::string* error) {
  SetupComInfo();
  QList<VarDesc> list;
  for (const VariableState& s : vars_) {
    VarDesc d = VarDesc();
    d.area = static_cast<unsigned char>(s.var.area);
    d.station = static_cast<unsigned char>(s.var.station);
    d.addressText = QString::number(s.var.address);
    d.name = QString::fromStdString(s.var.label);
    d.count = options_.binary ? s.var.count : kAsciiReadRegisters;
    list.append(d);
  }
  // With one-shot reads or writes alone there is no cyclic list to hand over.
  if (!list.isEmpty()) api_.ReCreatReadVarList(&list);
  for (Job& job : jobs_) {
    const bool ok = job.kind == Job::kWrite ? QueueWrite(job, error)
                                            : QueueOnceRead(job, error);
    if (!ok) return false;
  }
  return true;
}

bool Poller::QueueOnceRead(Job& job, std::string* error) {
  VarInfo v = VarInfo();
  // The id comes back through OnOnceRead, and SettleOnceReads finds the job by it.
  v.hostWord1 = job.id;
  v.kind = 0;
  v.protocol = info_.binaryProtocol;
  v.tag = kOwnTag;  // own: the driver reports it through onceReadCallback
  v.name = QString::fromStdString(job.var.label);
  v.addressText = QString::number(job.var.address);
  v.area = job.var.area;
  v.start = job.var.address;
  v.station = job.var.station;
  v.count = options_.binary ? job.var.count : kAsciiReadRegisters;
  if (api_.AddListOnceReadVar(&v, 0) == 0) {
    *error = "the driver refused the one-shot read of " + job.var.label;
    return false;
  }
  return true;
}

bool Poller::QueueWrite(Job& job, std::string* error) {
  QString name = QString::fromStdString(job.var.label);
  QString address = QString::number(job.var.address);
  // A copy is rounded for ASCII, so job.values and the error text below keep what the user asked
  // for.
  std::vector<float> values = job.values;
  if (!options_.binary)
    for (float& v : values) v = AsciiWriteValue(v);
  const std::string bytes = BytesFromSingles(values);
  QByteArray data(bytes.data(), int(bytes.size()));
  const int perRequest =
      options_.binary ? options_.maxRegisters : kAsciiWriteRegisters;
  // The driver sees info_ directly, so the limit is raised just for this call: with the ASCII read
  // limit of 1 a two-register value would not stay one request. It is set back before the result
  // is looked at, so a refusal leaves the reads their own limit too.
  info_.maxRegisters = perRequest;
  const int queued =
      api_.SetRegisterData(&name, job.var.area, &address, job.var.station,
                           &data, job.var.count, 0, job.id);
  info_.maxRegisters =
      options_.binary ? options_.maxRegisters : kAsciiReadRegisters;
  if (queued == 0) {
    *error = "the driver refused the write " + job.var.label + "=" +
             FormatSingles(job.values);
    if (!options_.binary) *error += " (ASCII frames show 0.0 to 999.9)";
    return false;
  }
  // Rounds up to the number of requests the write is split into: 10 registers at 4 per request
  // make (10 + 3) / 4 = 3, and an ASCII value makes (2 + 1) / 2 = 1. SettleWrite counts them down.
  job.piecesLeft = (job.var.count + perRequest - 1) / perRequest;
  return true;
}

// One exchange from frame to settled result. False means the driver had nothing to send, and
// nothing went out on the line.
bool Poller::Step(SerialPort& port, Reporter& reporter, FILE* trace) {
  callbacks = CallbackRecord();
  const ComFrame* frame = api_.ComCommunication();
  stats_.notices += callbacks.notices;
  if (frame == nullptr) return false;

  // The frame belongs to the driver and goes away inside DataCom: copy it.
  ExchangeRecord x;
  x.sent = Text(frame->frame);
  x.expectedLength = frame->expectedLength;
  x.valueOffset = frame->valueOffset;
  x.valueLength = frame->valueLength;
  x.request = Summarize(frame->request);

  // Bytes left over from before this frame must not be read as the start of its answer.
  port.FlushInput();
  const double sentAt = MonotonicSeconds();
  // Noise, or a late answer to an earlier frame, is no answer to this one.
  const std::string& sent = x.sent;
  const SerialPort::NoiseFilter noise = [&sent](const std::string& received) {
    return NoiseBeforeAnswer(sent, received);
  };
  // If sending fails the answer stays empty and still goes to DataCom, so the driver judges it as
  // it does a silent station.
  if (port.Send(x.sent))
    x.answer = port.Collect(x.expectedLength, options_.timeoutMs,
                            options_.gapMs, noise, &x.noise);
  x.roundTripMs = (MonotonicSeconds() - sentAt) * 1000.0;

  // Cleared again so that Account sees just the events of DataCom; the notices of the first call
  // are already counted.
  callbacks = CallbackRecord();
  QByteArray answer(x.answer.data(), int(x.answer.size()));
  const VarInfo* result = api_.DataCom(&answer, answer.size());
  x.code = result->resultCode;
  stats_.notices += callbacks.notices;

  if (trace != nullptr) {
    std::fprintf(trace, "tx %s\n", HexBytes(x.sent).c_str());
    if (!x.noise.empty())
      std::fprintf(trace, "rx noise %s (dropped)\n", HexBytes(x.noise).c_str());
    std::fprintf(trace, "rx %s  result %d %s  %.2f ms\n",
                 x.answer.empty() ? "(nothing)" : HexBytes(x.answer).c_str(),
                 x.code, ResultName(x.code).c_str(), x.roundTripMs);
    // Flushed after each exchange, so the trace can be followed live.
    std::fflush(trace);
  }
  Account(x, reporter);
  return true;
}

// Settles one exchange. The order counts: a one-shot read that has failed must get its own result
// before DropPendingJobs marks what is still waiting as dropped.
void Poller::Account(const ExchangeRecord& x, Reporter& reporter) {
  ++stats_.exchanges;
  // Only answered exchanges enter the round-trip figures; a timeout would otherwise pass for a
  // slow answer.
  if (!x.answer.empty()) {
    ++stats_.answered;
    stats_.roundTripSumMs += x.roundTripMs;
    if (x.roundTripMs > stats_.roundTripWorstMs)
      stats_.roundTripWorstMs = x.roundTripMs;
  }
  // The driver will send the request again, so neither a variable nor a job is settled yet.
  if (x.code == ZUMIK_RESULT_RETRY) {
    ++stats_.retries;
    return;
  }
  const bool failed = IsFinalFailure(x.code);
  if (failed) ++stats_.failures;
  SettleOnceReads(x.code, reporter);
  if (x.request.kind == 1)
    SettleWrite(x, reporter);
  else if (x.request.hostWord1 == kCyclicHostWord1 && x.request.tag == kOwnTag)
    SettleCyclic(x, reporter);
  // The driver drops the station's queued reads and writes (every one in
  // single-station mode) after a final failure, without telling anyone.
  if (failed) DropPendingJobs(x.request.station, x.code, reporter);
}

// Addresses count values of two registers each. A read from 10 with count 4 stores 10 and 11: a
// variable at 11 with count 2 fits, as 11 + 1 <= 10 + 2, but one at 11 with count 4 does not, as
// 11 + 2 > 12. A count of 1 is taken as one value.
bool Poller::Refreshes(const RequestSummary& r, const Variable& v) const {
  if (r.station != v.station || r.area != v.area) return false;
  if (!options_.binary) return r.start == v.address;
  // A binary read stores count / 2 values from its start address; it
  // refreshes a variable whose values all lie among them.
  const long stored = r.count / 2 > 0 ? r.count / 2 : 1;
  const long wanted = v.count / 2 > 0 ? v.count / 2 : 1;
  return v.address >= r.start &&
         long(v.address) + wanted <= long(r.start) + stored;
}

std::string Poller::ReadValue(const Variable& v,
                              const ExchangeRecord& x) const {
  if (v.area == 0) {
    QString name = QString::fromStdString(v.label);
    QString address = QString::number(v.address);
    QByteArray data;
    api_.GetRegisterData(&name, 0, &address, v.station, &data, v.count);
    return Text(data);
  }
  // Other areas are not cached: take the registers from the answer itself.
  const long from = long(x.valueOffset) + 4L * (v.address - x.request.start);
  const long end = long(x.valueOffset) + x.valueLength;
  // Nothing is cut from an answer that is shorter than its stated value field, or for an address
  // outside it.
  if (from < 0 || from >= end || end > long(x.answer.size())) return "";
  const long length = 2L * v.count < end - from ? 2L * v.count : end - from;
  return x.answer.substr(size_t(from), size_t(length));
}

// Books one cyclic exchange on every variable it covers and tracks the pass. A pass ends as soon
// as all variables have been served, or, if some never are, when a request comes up a second time.
void Poller::SettleCyclic(const ExchangeRecord& x, Reporter& reporter) {
  const RequestSummary& r = x.request;
  const auto key = std::make_tuple(r.station, r.area, r.start, r.count);
  // A request served twice means the rotation has come round.
  if (!passRequests_.insert(key).second) {
    passDone_ = true;
    // Has to run before the flags are reset below, as it names the variables whose flag is still
    // false.
    WarnUnrefreshed();
    passRequests_.clear();
    // The repeated request is already the first one of the new pass.
    passRequests_.insert(key);
    refreshedInPass_.assign(vars_.size(), false);
  }
  const bool ok = !IsFinalFailure(x.code);
  const double now = Now();
  for (size_t i = 0; i < vars_.size(); ++i) {
    VariableState& s = vars_[i];
    if (!Refreshes(r, s.var)) continue;
    // A failed read counts as served too; otherwise a silent station would keep the pass from
    // ending this way.
    refreshedInPass_[i] = true;
    ++s.exchanges;
    s.lastCode = x.code;
    // A failure leaves the last good bytes and their time in place and changes just the code and
    // the counters.
    if (ok) {
      s.bytes = ReadValue(s.var, x);
      s.hasValue = true;
      s.updatedAt = now;
    } else {
      ++s.failures;
    }
    reporter.VariableSettled(s, x.code, now);
  }
  // Skipped when the repeat above has already ended a pass, so one exchange never counts as two.
  if (!passDone_ && PassComplete()) {
    passDone_ = true;
    passRequests_.clear();
    refreshedInPass_.assign(vars_.size(), false);
  }
}

bool Poller::PassComplete() const {
  for (bool refreshed : refreshedInPass_)
    if (!refreshed) return false;
  // Without cyclic variables there is no pass to complete.
  return !refreshedInPass_.empty();
}

void Poller::WarnUnrefreshed() {
  // Shown once per Poller; the read list stays the same, so later passes would only repeat it.
  if (warned_) return;
  warned_ = true;
  for (size_t i = 0; i < vars_.size(); ++i)
    if (!refreshedInPass_[i])
      std::fprintf(stderr,
                   "zumik-poll: warning: no request refreshes %s; the read "
                   "list merged or split it (a binary read stores count/2 "
                   "values from its start address)\n",
                   vars_[i].var.label.c_str());
}

void Poller::SettleWrite(const ExchangeRecord& x, Reporter& reporter) {
  for (Job& job : jobs_) {
    if (job.id != x.request.hostWord1 || job.state != Job::kPending) continue;
    // One failed piece fails the whole write at once, and pieces that arrive later find the job no
    // longer pending. A write of 3 pieces is done when the third good one takes the count to 0.
    if (IsFinalFailure(x.code)) {
      FinishJob(job, Job::kFailed, x.code, ResultName(x.code), reporter);
    } else if (--job.piecesLeft <= 0) {
      FinishJob(job, Job::kDone, x.code, "", reporter);
    }
  }
}

void Poller::SettleOnceReads(int code, Reporter& reporter) {
  for (const auto& event : callbacks.onceReads) {
    for (Job& job : jobs_) {
      if (job.id != event.first || job.state != Job::kPending) continue;
      // Status 1 means the value has arrived; anything else fails the job with the code of this
      // exchange.
      if (event.second == 1) {
        ExchangeRecord none;
        job.bytes = ReadValue(job.var, none);
        FinishJob(job, Job::kDone, ZUMIK_RESULT_DONE, "", reporter);
      } else {
        FinishJob(job, Job::kFailed, code, ResultName(code), reporter);
      }
    }
  }
  callbacks.onceReads.clear();
}

void Poller::DropPendingJobs(int station, int code, Reporter& reporter) {
  for (Job& job : jobs_) {
    if (job.state != Job::kPending) continue;
    // In single-station mode the station is not compared, since the driver empties its whole
    // queue.
    if (!options_.singleStation && job.var.station != station) continue;
    FinishJob(job, Job::kFailed, code,
              "dropped after a failure on station " + std::to_string(station),
              reporter);
  }
}

// The one place where a job leaves kPending. Callers check for that state first, so the reporter
// hears of each job once.
void Poller::FinishJob(Job& job, Job::State state, int code,
                       const std::string& reason, Reporter& reporter) {
  job.state = state;
  job.code = code;
  job.reason = reason;
  reporter.JobFinished(job, Now());
}

bool Poller::PendingJobs() const {
  for (const Job& job : jobs_)
    if (job.state == Job::kPending) return true;
  return false;
}

// Retries do not count against success, but one final failure of a cyclic read does, even if later
// reads went well.
bool Poller::AllSucceeded() const {
  if (stats_.failures > 0) return false;
  for (const Job& job : jobs_)
    if (job.state != Job::kDone) return false;
  return true;
}

// Sleeps in slices of at most 50 ms, so that a stop signal and the deadline are noticed soon and
// the reporter keeps ticking. A signal that cuts nanosleep short does no harm, as the time left is
// worked out anew each turn.
void Poller::Pause(double seconds, const volatile sig_atomic_t* stop,
                   double deadline, Reporter& reporter) const {
  const double until = Now() + seconds;
  while (*stop == 0) {
    double now = Now();
    if (now >= until || (deadline > 0 && now >= deadline)) return;
    reporter.Tick(now);
    double step = until - now;
    if (step > 0.05) step = 0.05;
    // Splits the step into whole seconds and nanoseconds: 0.005 s becomes 0 and about 5000000.
    timespec ts = {time_t(step), long((step - double(time_t(step))) * 1e9)};
    nanosleep(&ts, nullptr);
  }
}

// Exchanges frames until a stop signal, a broken output, the deadline, the pass count or a lack of
// work ends the loop.
void Poller::Run(SerialPort& port, Reporter& reporter,
                 const volatile sig_atomic_t* stop, FILE* trace) {
  const double deadline = options_.durationS;
  int idleCalls = 0;
  while (*stop == 0 && !reporter.Broken()) {
    const double now = Now();
    if (deadline > 0 && now >= deadline) break;
    const bool jobsWait = PendingJobs();
    if (vars_.empty() && !jobsWait) break;
    // Waiting jobs hold the loop open past --count, so a queued write is not cut off by a short
    // poll.
    if (options_.count > 0 && stats_.passes >= options_.count && !jobsWait)
      break;
    reporter.Tick(now);
    if (Step(port, reporter, trace)) {
      idleCalls = 0;
      if (passDone_) {
        passDone_ = false;
        ++stats_.passes;
        reporter.PassDone(stats_.passes);
        // No pause follows the last pass: with --count 3 the program ends right after the third.
        const bool last = options_.count > 0 &&
                          stats_.passes >= options_.count && !PendingJobs();
        if (!last)
          Pause(options_.intervalMs / 1000.0, stop, deadline, reporter);
      }
      continue;
    }
    ++idleCalls;
    // With jobs alone there is no rotation that could bring them up later, so a few empty calls in
    // a row are enough to give up.
    if (vars_.empty() && idleCalls >= kIdleCallsWhileJobsWait) {
      for (Job& job : jobs_)
        if (job.state == Job::kPending)
          FinishJob(job, Job::kFailed, 0, "the driver sent nothing for it",
                    reporter);
      break;
    }
    if (idleCalls >= kIdleCallsStalled) {
      std::fprintf(stderr, "zumik-poll: the driver has nothing to send\n");
      // Makes AllSucceeded return false, though no single exchange has failed.
      ++stats_.failures;
      break;
    }
    Pause(0.005, stop, deadline, reporter);
  }
  // Whatever ended the loop, no job stays pending: those left over are reported as failed before
  // Finish.
  for (Job& job : jobs_)
    if (job.state == Job::kPending)
      FinishJob(job, Job::kFailed, 0, "not done when the poll stopped",
                reporter);
  reporter.Finish(Now());
}

}  // namespace zpoll
