#include "poller.h"

#include <time.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "answer_start.h"
#include "read_plan.h"
#include "tool_start.h"
#include "values.h"

namespace host {

namespace {

constexpr int kCallbackContext = 0x5A;
constexpr int kCyclicHostWord1 = -1;  // what the driver puts in its own reads
// Calls without a frame, while work waits, before the loop gives up. The
// scheduler may hand out nothing once between two bursts.
constexpr int kIdleCallsWhileJobsWait = 3;
// Calls in a row without a frame (5 ms apart, two seconds in all) before
// the loop gives up on a driver that sends nothing.
constexpr int kIdleCallsStalled = 400;
constexpr double kIdlePauseSeconds = 0.005;
// Finished jobs a serving loop may keep before it forgets them.
constexpr std::size_t kJobsKeptFinished = 16;
// Reopening a line that has gone: first after this, then twice as long
// each time up to the longest pause.
constexpr double kFirstReopenSeconds = 0.1;
constexpr double kLongestReopenSeconds = 2.0;
// The driver's write queue takes no write beyond this many waiting.
constexpr std::size_t kDriverWriteQueueLimit = 1024;

// ASCII frames carry one parameter each, whose value is one single of two
// registers. With requests of at most two registers the read list never
// merges two parameters (two of them span three registers or more), a
// one-shot read stays one request, and so does a write's value: one limit
// serves reads and writes alike.
constexpr int kAsciiRegisters = kRegistersPerValue;

// The record of the poller whose driver call is running on this thread:
// the callbacks come inside that call, with the driver's queue lock held,
// so they only record; the loop acts after the call returns. A callback
// from a call of another thread or program part finds none and is ignored.
thread_local CallbackRecord* listening = nullptr;

class Listen {
 public:
  explicit Listen(CallbackRecord* record) {
    *record = CallbackRecord();
    listening = record;
  }
  ~Listen() { listening = nullptr; }
  Listen(const Listen&) = delete;
  Listen& operator=(const Listen&) = delete;
};

void OnOnceRead(int context, int /*hostWord0*/, int hostWord1, int status) {
  if (context == kCallbackContext && listening != nullptr)
    listening->onceReads.push_back({hostWord1, status});
}

void OnNotice(QList<VarInfo>* /*list*/, int /*hostWord0*/, int /*one*/) {
  if (listening != nullptr) ++listening->notices;
}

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
  return std::string(a.constData(), size_t(a.size()));
}

// The frame belongs to the driver and goes away inside DataCom: copy it.
ExchangeRecord Record(const ComFrame& frame) {
  ExchangeRecord x;
  x.sent = Text(frame.frame);
  x.expectedLength = frame.expectedLength;
  x.valueOffset = frame.valueOffset;
  x.valueLength = frame.valueLength;
  x.request = Summarize(frame.request);
  if (x.request.kind == ZUMIK_KIND_WRITE) x.written = WrittenValues(x.sent);
  return x;
}

// Why a write that did not go out whole ended: partly, when some of its
// pieces were carried out.
std::string LostPiecesReason(const Job& job, bool partly) {
  const std::string why = job.piecesReplaced > 0
                              ? "replaced by a later write"
                              : "not taken: the driver's write queue was full";
  return partly ? "partly " + why : why;
}

Variable ScanVariable(int station, bool binary) {
  Variable v;
  v.station = station;
  v.address = 0;  // PV, or the register image's first value
  v.count = kRegistersPerValue;
  v.label = VariableLabel(v, binary);
  return v;
}

}  // namespace

bool AllSucceeded(const Statistics& stats,
                  const std::vector<VariableState>& variables,
                  const std::vector<Job>& jobs) {
  if (stats.failures > 0 || stats.refused > 0) return false;
  // A run stopped before a variable was read did not succeed either.
  for (const VariableState& s : variables)
    if (!s.hasValue) return false;
  for (const Job& job : jobs)
    if (job.state != Job::kDone) return false;
  return true;
}

double NextPassStart(const LoopSettings& settings, double startedAt, double now,
                     Statistics* stats, Reporter& reporter) {
  const double period = settings.intervalMs / 1000.0;
  if (settings.pauseAfterPass) return now + period;
  const double next = startedAt + period;
  if (period > 0 && now > next && ++stats->overruns == 1)
    reporter.Warning("pass " + std::to_string(stats->passes) + " took " +
                     std::to_string(long((now - startedAt) * 1000)) +
                     " ms, longer than " + settings.names.interval + " " +
                     std::to_string(settings.intervalMs) +
                     ": passes that overrun start the next at once, and "
                     "the statistics count them");
  return std::max(next, now);
}

void TallyExchange(const ExchangeRecord& x, Statistics* stats) {
  ++stats->exchanges;
  if (!x.answer.empty()) {
    ++stats->answered;
    stats->roundTripSumMs += x.roundTripMs;
    stats->roundTripWorstMs = std::max(stats->roundTripWorstMs, x.roundTripMs);
  }
  if (ZumikResultIsRepeat(x.code))
    ++stats->retries;
  else if (ZumikResultIsFailure(x.code))
    ++stats->failures;
}

VarDesc Descriptor(const Variable& v) {
  VarDesc d = VarDesc();
  d.area = static_cast<unsigned char>(v.area);
  d.station = static_cast<unsigned char>(v.station);
  d.addressText = QString::number(v.address);
  d.name = QString::fromStdString(v.label);
  d.count = v.count;
  return d;
}

Poller::Poller(const ZumikApi& api, const LoopSettings& settings)
    : api_(api),
      settings_(settings),
      info_(),
      local_(),
      probes_(settings.probeMaxS) {
  start_ = MonotonicSeconds();
  reopenWait_ = kFirstReopenSeconds;
  // The trace's wall-clock stamps come from the monotonic clock, read once
  // per exchange: the offset between the two is taken here.
  wallOffset_ = WallSeconds() - start_;
  for (const Variable& v : settings_.cyclic) {
    VariableState s;
    s.var = v;
    s.index = vars_.size();
    vars_.push_back(s);
    cacheKeys_.push_back(
        {QString::fromStdString(v.label), QString::number(v.address)});
  }
  refreshedInPass_.assign(vars_.size(), false);
  for (const Write& w : settings_.writes) {
    Job& job = NewJob(Job::kWrite, w.target);
    job.values = w.values;
    job.sent = w.sent;
  }
  for (const Variable& v : settings_.once) NewJob(Job::kRead, v);
  for (int station : settings_.scan)
    NewJob(Job::kScan, ScanVariable(station, settings_.binary));
}

Job& Poller::NewJob(Job::Kind kind, const Variable& v) {
  Job job;
  job.kind = kind;
  job.var = v;
  job.id = nextJobId_++;
  jobs_.push_back(job);
  return jobs_.back();
}

int Poller::AddRead(const Variable& v, std::string* error) {
  Job& job = NewJob(Job::kRead, v);
  if (QueueOnceRead(job, error)) return job.id;
  jobs_.pop_back();
  return 0;
}

int Poller::AddWrite(const Write& w, std::string* error) {
  Job& job = NewJob(Job::kWrite, w.target);
  job.values = w.values;
  job.sent = w.sent;
  job.bytes = w.bytes;
  if (QueueWrite(job, error)) return job.id;
  jobs_.pop_back();
  return 0;
}

// A serving loop forgets the jobs it has reported, so that its list holds
// little more than what is still on its way.
void Poller::ForgetFinishedJobs() {
  // Once they are half the list, so that a long list is not swept at
  // every exchange.
  if (2 * finishedJobs_ < jobs_.size() + kJobsKeptFinished) return;
  finishedJobs_ = 0;
  jobs_.erase(
      std::remove_if(jobs_.begin(), jobs_.end(),
                     [](const Job& job) { return job.state != Job::kPending; }),
      jobs_.end());
}

Poller::~Poller() {
  // The driver keeps the record's address; leave it nothing to reach.
  if (api_.SetComInfo != nullptr) api_.SetComInfo(nullptr);
}

double Poller::Now() const { return MonotonicSeconds() - start_; }

void Poller::SetupComInfo() {
  info_ = ComInfo();
  info_.maxRegisters =
      settings_.binary ? settings_.maxRegisters : kAsciiRegisters;
  info_.stationNo = settings_.station;
  info_.retryLimit = settings_.retries;
  info_.multiStation = settings_.singleStation ? 0 : 1;
  info_.binaryProtocol = settings_.binary ? 1 : 0;
  info_.ownTag = kOwnTag;
  info_.writeMode = ZUMIK_WRITE_MODE_DEVICE;
  info_.callbackContext = kCallbackContext;
  api_.SetComInfo(&info_);
  api_.RegistCallBackFuncIntf(&OnOnceRead, &OnNotice);
  api_.FlashLocalRegister(0, &local_, 0);
}

bool Poller::Setup(std::string* error) {
  SetupComInfo();
  QList<VarDesc> list;
  for (const VariableState& s : vars_) list.append(Descriptor(s.var));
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
  v.hostWord1 = job.id;
  v.kind = ZUMIK_KIND_READ;
  v.protocol = info_.binaryProtocol;
  v.tag = kOwnTag;  // own: the driver reports it through onceReadCallback
  v.name = QString::fromStdString(job.var.label);
  v.addressText = QString::number(job.var.address);
  v.area = job.var.area;
  v.start = job.var.address;
  v.station = job.var.station;
  v.count = job.var.count;
  if (api_.AddListOnceReadVar(&v, ZUMIK_LIST_QUEUE) == 0) {
    *error = "the driver refused the one-shot read of " + job.var.label;
    return false;
  }
  return true;
}

bool Poller::QueueWrite(Job& job, std::string* error) {
  QString name = QString::fromStdString(job.var.label);
  QString address = QString::number(job.var.address);
  std::vector<float> values = job.sent;
  if (!settings_.binary)
    for (float& v : values) v = AsciiWriteValue(v);
  const std::string bytes = settings_.binary && !job.bytes.empty()
                                ? job.bytes
                                : BytesFromSingles(values);
  QByteArray data(bytes.data(), int(bytes.size()));
  const int queued =
      api_.SetRegisterData(&name, job.var.area, &address, job.var.station,
                           &data, job.var.count, 0, job.id);
  if (queued == 0) {
    *error = "the driver refused the write " + job.var.label + "=" +
             FormatSingles(job.values);
    if (!settings_.binary) {
      *error += ": ASCII write frames carry 0.0 to 999.9";
      *error += "; binary frames (-B) carry any single";
    }
    return false;
  }
  const int pieces =
      (job.var.count + info_.maxRegisters - 1) / info_.maxRegisters;
  job.piecesLeft = FollowQueuedWrite(job);
  job.piecesUnqueued = pieces - job.piecesLeft;
  if (writeQueue_.size() != std::size_t(queued)) writeQueueMismatch_ = queued;
  if (job.piecesLeft == 0) {
    *error = "the driver's write queue is full (" +
             std::to_string(kDriverWriteQueueLimit) +
             " writes wait): " + job.var.label + "=" +
             FormatSingles(job.values) + " not queued";
    return false;
  }
  return true;
}

// Where each piece of the job's write went, as the driver's replacing
// path decides: it takes the place of the first waiting piece of the same
// registers behind the head (the write in flight or next out), or joins
// the end while the queue holds fewer than its limit, or is left out. The
// pieces queued.
int Poller::FollowQueuedWrite(const Job& job) {
  const int station =
      settings_.singleStation ? settings_.station : job.var.station;
  const int most = std::max(1, info_.maxRegisters);
  int queued = 0;
  for (int offset = 0; offset < job.var.count; offset += most) {
    const RequestKey key(station, job.var.area, job.var.address + offset,
                         std::min(most, job.var.count - offset));
    const auto waiting =
        writeQueue_.size() <= 1
            ? writeQueue_.end()
            : std::find_if(
                  writeQueue_.begin() + 1, writeQueue_.end(),
                  [&key](const QueuedPiece& p) { return p.registers == key; });
    if (waiting != writeQueue_.end()) {
      ReplacePiece(waiting->job);
      waiting->job = job.id;
    } else if (writeQueue_.size() < kDriverWriteQueueLimit) {
      writeQueue_.push_back({job.id, key});
    } else {
      continue;
    }
    ++queued;
  }
  return queued;
}

// A piece of a waiting write that a later one took the place of: the
// write ends once none of its pieces is left to go out.
void Poller::ReplacePiece(int jobId) {
  for (Job& job : jobs_) {
    if (job.id != jobId || job.state != Job::kPending) continue;
    ++job.piecesReplaced;
    if (--job.piecesLeft <= 0) lostWrites_.push_back(jobId);
  }
}

// The driver takes a settled write off its queue, and after a final
// failure drops the waiting requests of the station (of every station in
// single-station mode).
void Poller::FollowSettledRequest(const RequestSummary& r, bool failed) {
  if (r.kind == ZUMIK_KIND_WRITE) {
    const RequestKey key(r.station, r.area, r.start, r.count);
    const auto settled = std::find_if(
        writeQueue_.begin(), writeQueue_.end(), [&](const QueuedPiece& p) {
          return p.job == r.hostWord1 && p.registers == key;
        });
    if (settled != writeQueue_.end()) writeQueue_.erase(settled);
  }
  if (!failed) return;
  const bool all = settings_.singleStation;
  writeQueue_.erase(std::remove_if(writeQueue_.begin(), writeQueue_.end(),
                                   [&](const QueuedPiece& p) {
                                     return all || std::get<0>(p.registers) ==
                                                       r.station;
                                   }),
                    writeQueue_.end());
}

// The writes that ended in the driver's queue since the last call.
void Poller::ReportLostWrites(Reporter& reporter) {
  if (writeQueueMismatch_ >= 0 && !warnedOfWriteQueue_) {
    warnedOfWriteQueue_ = true;
    reporter.Warning("the driver's write queue holds " +
                     std::to_string(writeQueueMismatch_) +
                     " writes where the loop expects " +
                     std::to_string(writeQueue_.size()) +
                     ": a write the driver replaced may end unreported");
  }
  std::vector<int> lost;
  lost.swap(lostWrites_);
  for (int id : lost)
    for (Job& job : jobs_)
      if (job.id == id && job.state == Job::kPending)
        FinishJob(job, Job::kFailed, 0,
                  LostPiecesReason(job, !job.written.empty()), reporter,
                  Job::kReplaced);
}

Poller::StepResult Poller::Step(Line& line, Reporter& reporter) {
  if (settings_.serve) ForgetFinishedJobs();
  const ComFrame* frame = nullptr;
  {
    const Listen listen(&callbacks_);
    frame = api_.ComCommunication();
  }
  stats_.notices += callbacks_.notices;
  if (frame == nullptr) return StepResult::kNoFrame;

  ExchangeRecord x = Record(*frame);
  // Writes always go out: a plant's set is never held back.
  const StationProbes::Verdict verdict =
      x.request.kind == ZUMIK_KIND_READ
          ? probes_.Decide(StationOf(x.request), Now())
          : StationProbes::Verdict::kAsk;
  if (verdict == StationProbes::Verdict::kSkip)
    return SettleUnsent(x, reporter);
  // A probe goes out once: its silence is no reason to ask again at once.
  if (verdict == StationProbes::Verdict::kProbe) info_.retryLimit = 0;
  const StepResult result = Exchange(line, x, reporter);
  info_.retryLimit = settings_.retries;
  return result;
}

Poller::StepResult Poller::Exchange(Line& line, ExchangeRecord& x,
                                    Reporter& reporter) {
  // Noise, or a late answer to an earlier frame, is no answer to this one.
  const AnswerStart start(x.sent);
  const Line::NoiseFilter noise = [&start](const std::string& received) {
    return start.NoiseBefore(received);
  };
  const double sentAt = MonotonicSeconds();
  x.sentAt = sentAt + wallOffset_;
  if (!line.Flush() || !line.Send(x.sent, settings_.timeoutMs) ||
      !line.Collect(x.expectedLength, settings_.timeoutMs, settings_.gapMs,
                    noise, &x.answer, &x.noise))
    return line.interrupted() ? StepResult::kStopped : StepResult::kLineGone;
  x.roundTripMs = (MonotonicSeconds() - sentAt) * 1000.0;
  if (!GuardAfterShortAnswer(line, sentAt, &x))
    return line.interrupted() ? StepResult::kStopped : StepResult::kLineGone;

  QByteArray answer(x.answer.data(), int(x.answer.size()));
  {
    const Listen listen(&callbacks_);
    x.code = api_.DataCom(&answer, answer.size())->resultCode;
  }
  stats_.notices += callbacks_.notices;
  // The driver counts bad answers since its last final failure, so that
  // the failures of earlier exchanges would use up the repeats of later
  // ones. The count may be set between exchanges: every exchange starts
  // afresh, and -r N means N repeats of each.
  if (ZumikResultIsAccepted(x.code)) info_.retryCount = 0;

  reporter.Exchanged(x);
  Account(x, reporter);
  return StepResult::kExchanged;
}

// The driver judges a frame that did not go out as one that got no
// answer; without repeats, it settles it failed at once.
int Poller::FailUnsent() {
  info_.retryLimit = 0;
  const Listen listen(&callbacks_);
  const int code = api_.DataCom(nullptr, 0)->resultCode;
  info_.retryLimit = settings_.retries;
  return code;
}

Poller::StepResult Poller::SettleUnsent(ExchangeRecord& x, Reporter& reporter) {
  x.unsent = true;
  x.code = FailUnsent();
  stats_.notices += callbacks_.notices;
  Account(x, reporter);
  return StepResult::kExchanged;
}

bool Poller::ReadSize(const Variable& v, ExchangeSize* size,
                      std::string* error) {
  Job job;
  job.var = v;
  job.id = nextJobId_++;
  if (!QueueOnceRead(job, error)) return false;
  // The scheduler may hand out nothing once between two bursts.
  const ComFrame* frame = nullptr;
  for (int i = 0; i < kIdleCallsWhileJobsWait && frame == nullptr; ++i)
    frame = api_.ComCommunication();
  if (frame == nullptr) {
    *error = "the driver built no frame for " + v.label;
    return false;
  }
  size->frameBytes = frame->frame.size();
  size->answerBytes = frame->expectedLength;
  FailUnsent();
  callbacks_ = CallbackRecord();
  return true;
}

int Poller::StationOf(const RequestSummary& r) const {
  return settings_.singleStation ? settings_.station : r.station;
}

// What comes after -t is no answer to the next frame: the line is
// listened to before it goes out, and what comes is dropped.
bool Poller::GuardAfterShortAnswer(Line& line, double sentAt,
                                   ExchangeRecord* x) {
  const int guardMs = settings_.guardMs >= 0
                          ? settings_.guardMs
                          : DefaultGuardMs(settings_.timeoutMs, 9600);
  if (guardMs == 0 || x->expectedLength < 0 ||
      x->answer.size() >= std::size_t(x->expectedLength))
    return true;
  serial::Deadline lastAt;
  if (!line.Guard(guardMs, settings_.gapMs, &x->late, &lastAt)) return false;
  if (x->late.bytes > 0)
    x->lateMs =
        (std::chrono::duration<double>(lastAt.time_since_epoch()).count() -
         sentAt) *
        1000.0;
  return true;
}

// How late the answers come, and the -t that would take them: once a run,
// or, for a loop that serves, at every late answer as a repeated warning.
void Poller::WarnOfLateAnswers(const ExchangeRecord& x, Reporter& reporter) {
  stats_.lateBytes += long(x.late.bytes);
  if (x.late.bytes == 0 || (warnedOfLate_ && !settings_.serve)) return;
  warnedOfLate_ = true;
  const long catching = long(std::ceil(x.lateMs * 1.25 / 10.0)) * 10;
  const std::string timeout = settings_.names.timeout;
  const std::string text = "answers come after " + timeout + ": " +
                           std::to_string(x.late.bytes) + " bytes until " +
                           std::to_string(long(x.lateMs)) +
                           " ms after their frame (" + timeout + " " +
                           std::to_string(settings_.timeoutMs) +
                           "), dropped and counted as late bytes; " + timeout +
                           " " + std::to_string(catching) + " would catch them";
  if (settings_.serve)
    reporter.RepeatedWarning("late answers", text);
  else
    reporter.Warning(text);
}

// A read that did not go out is settled without repeats (FailUnsent),
// and counts apart from the exchanges.
void Poller::Account(const ExchangeRecord& x, Reporter& reporter) {
  if (x.unsent)
    ++stats_.unsent;
  else
    CountSent(x, reporter);
  if (ZumikResultIsRepeat(x.code)) return;
  const bool failed = ZumikResultIsFailure(x.code);
  FollowSettledRequest(x.request, failed);
  SettleOnceReads(x, reporter);
  if (x.request.kind == ZUMIK_KIND_WRITE)
    SettleWrite(x, reporter);
  else if (x.request.hostWord1 == kCyclicHostWord1 && x.request.tag == kOwnTag)
    SettleCyclic(x, reporter);
  // The driver drops the station's queued reads and writes (every one in
  // single-station mode) after a final failure, without telling anyone.
  if (failed) DropPendingJobs(x.request.station, x.code, reporter);
}

void Poller::CountSent(const ExchangeRecord& x, Reporter& reporter) {
  TallyExchange(x, &stats_);
  WarnOfLateAnswers(x, reporter);
  // Any byte back, also after the timeout, shows the station is there.
  const int station = StationOf(x.request);
  if (!x.answer.empty() || x.late.bytes > 0)
    probes_.Answered(station);
  else
    probes_.Silent(station, ZumikResultIsFailure(x.code), Now());
  // The line answers again: a later outage starts its back-off afresh.
  if (!x.answer.empty()) reopenWait_ = kFirstReopenSeconds;
  CountExchange(x);
}

std::string Poller::FailureReason(const ExchangeRecord& x) const {
  const int station = StationOf(x.request);
  return probes_.probing(station) ? StationProbes::Reason(station)
                                  : ZumikResultText(x.code);
}

// Every frame of a cyclic read counts for the variables it reads.
void Poller::CountExchange(const ExchangeRecord& x) {
  if (x.request.kind != ZUMIK_KIND_READ ||
      x.request.hostWord1 != kCyclicHostWord1)
    return;
  for (VariableState& s : vars_)
    if (Refreshes(x.request, s.var)) ++s.exchanges;
}

bool Poller::Refreshes(const RequestSummary& r, const Variable& v) const {
  return ReadCovers(r.station, r.area, r.start, r.count, v);
}

std::string Poller::ReadValue(const Variable& v, const ExchangeRecord& x,
                              const CacheKey* key) const {
  if (v.area == 0) {
    CacheKey own;
    if (key == nullptr)
      own = {QString::fromStdString(v.label), QString::number(v.address)};
    const CacheKey& k = key != nullptr ? *key : own;
    QString name = k.name, address = k.address;
    QByteArray data;
    api_.GetRegisterData(&name, 0, &address, v.station, &data, v.count);
    return Text(data);
  }
  // Other areas are not cached: take the registers from the answer itself.
  const long from = long(x.valueOffset) + 4L * (v.address - x.request.start);
  const long end = long(x.valueOffset) + x.valueLength;
  if (from < 0 || from >= end || end > long(x.answer.size())) return "";
  const long length = std::min(2L * v.count, end - from);
  return x.answer.substr(size_t(from), size_t(length));
}

void Poller::SettleCyclic(const ExchangeRecord& x, Reporter& reporter) {
  const RequestSummary& r = x.request;
  const auto key = std::make_tuple(r.station, r.area, r.start, r.count);
  // A request served twice means the rotation has come round.
  if (!InsertPassRequest(key)) {
    passDone_ = true;
    passRequests_.clear();
    InsertPassRequest(key);
    refreshedInPass_.assign(vars_.size(), false);
  }
  const bool ok = !ZumikResultIsFailure(x.code);
  const double now = Now();
  for (size_t i = 0; i < vars_.size(); ++i) {
    VariableState& s = vars_[i];
    if (!Refreshes(r, s.var)) continue;
    refreshedInPass_[i] = true;
    ++s.reads;
    s.lastCode = x.code;
    if (ok) {
      s.bytes = ReadValue(s.var, x, &cacheKeys_[i]);
      s.hasValue = true;
      s.updatedAt = now;
    } else {
      ++s.failures;
    }
    reporter.VariableSettled(s, x.code, now);
  }
  if (!passDone_ && PassComplete()) {
    passDone_ = true;
    passRequests_.clear();
    refreshedInPass_.assign(vars_.size(), false);
  }
}

// Kept sorted in a vector: no allocation once it has grown to a pass.
bool Poller::InsertPassRequest(const RequestKey& key) {
  const auto at =
      std::lower_bound(passRequests_.begin(), passRequests_.end(), key);
  if (at != passRequests_.end() && *at == key) return false;
  passRequests_.insert(at, key);
  return true;
}

bool Poller::PassComplete() const {
  for (bool refreshed : refreshedInPass_)
    if (!refreshed) return false;
  return !refreshedInPass_.empty();
}

void Poller::SettleWrite(const ExchangeRecord& x, Reporter& reporter) {
  for (Job& job : jobs_) {
    if (job.id != x.request.hostWord1 || job.state != Job::kPending) continue;
    job.written.insert(job.written.end(), x.written.begin(), x.written.end());
    if (ZumikResultIsFailure(x.code)) {
      FinishJob(job, Job::kFailed, x.code, FailureReason(x), reporter);
    } else if (--job.piecesLeft > 0) {
      continue;
    } else if (job.piecesReplaced + job.piecesUnqueued > 0) {
      FinishJob(job, Job::kFailed, x.code, LostPiecesReason(job, true),
                reporter, Job::kReplaced);
    } else {
      FinishJob(job, Job::kDone, x.code, "", reporter);
    }
  }
}

void Poller::SettleOnceReads(const ExchangeRecord& x, Reporter& reporter) {
  for (const auto& event : callbacks_.onceReads) {
    for (Job& job : jobs_) {
      if (job.id != event.first || job.state != Job::kPending) continue;
      job.roundTripMs = x.roundTripMs;
      // A station that answers only after -t is there all the same.
      if (job.kind == Job::kScan && x.late.bytes > 0 &&
          AnswerStart(x.sent).NoiseBefore(x.late.kept) == 0) {
        job.roundTripMs = x.lateMs;
        FinishJob(job, Job::kDone, x.code, "answers only after -t", reporter);
      } else if (event.second == ZUMIK_ONCE_READ_OK) {
        job.bytes = ReadValue(job.var, ExchangeRecord());
        FinishJob(job, Job::kDone, ZUMIK_RESULT_DONE, "", reporter);
      } else {
        FinishJob(job, Job::kFailed, x.code, FailureReason(x), reporter);
      }
    }
  }
  callbacks_.onceReads.clear();
}

void Poller::DropPendingJobs(int station, int code, Reporter& reporter) {
  for (Job& job : jobs_) {
    if (job.state != Job::kPending) continue;
    if (!settings_.singleStation && job.var.station != station) continue;
    FinishJob(job, Job::kFailed, code,
              "dropped after a failure on station " + std::to_string(station),
              reporter, Job::kDropped);
  }
}

// Before the first frame goes out: the values that an ASCII write frame
// carries otherwise than typed.
void Poller::WarnOfRoundedWrites(Reporter& reporter) const {
  for (const Job& job : jobs_)
    if (job.kind == Job::kWrite && job.sent != job.values)
      reporter.Warning(job.var.label + "=" + FormatSingles(job.values) +
                       " goes out as " + FormatSingles(job.sent) +
                       ": the ASCII write frame carries one decimal");
}

// A frame that carried other values than the program worked out.
void Poller::WarnOfWrittenValue(const Job& job, Reporter& reporter) const {
  if (job.kind != Job::kWrite || job.written.empty()) return;
  if (job.bytes.empty()) {
    if (job.written != job.sent)
      reporter.Warning(job.var.label + "=" + FormatSingles(job.values) +
                       " went out as " + FormatSingles(job.written));
    return;
  }
  // Bytes that need not be singles at all: compared as bytes.
  const std::string written = BytesFromSingles(job.written);
  if (written != job.bytes)
    reporter.Warning(job.var.label + " bytes " + HexBytes(job.bytes) +
                     " went out as " + HexBytes(written));
}

void Poller::FinishJob(Job& job, Job::State state, int code,
                       const std::string& reason, Reporter& reporter,
                       Job::Ending ending) {
  job.state = state;
  job.ending = ending;
  ++finishedJobs_;
  job.code = code;
  job.reason = reason;
  WarnOfWrittenValue(job, reporter);
  reporter.JobFinished(job, Now());
}

void Poller::FinishPending(const std::string& reason, Reporter& reporter) {
  ReportLostWrites(reporter);
  for (Job& job : jobs_)
    if (job.state == Job::kPending)
      FinishJob(job, Job::kFailed, 0, reason, reporter, Job::kUnfinished);
  writeQueue_.clear();
}

bool Poller::PendingJobs() const {
  for (const Job& job : jobs_)
    if (job.state == Job::kPending) return true;
  return false;
}

bool Poller::AllSucceeded() const {
  return host::AllSucceeded(stats_, vars_, jobs_);
}

// False when the stop flag or the deadline ended the pause.
bool Poller::Pause(double seconds, const volatile sig_atomic_t* stop,
                   double deadline, Reporter* reporter) const {
  const double until = Now() + seconds;
  while (*stop == 0) {
    const double now = Now();
    if (deadline > 0 && now >= deadline) return false;
    if (now >= until) return true;
    if (reporter != nullptr) reporter->Tick(now);
    const double step = std::min(until - now, 0.05);
    serial::PauseUntil(serial::Clock::now() +
                       std::chrono::duration_cast<serial::Clock::duration>(
                           std::chrono::duration<double>(step)));
  }
  return false;
}

// -i is the period of the passes: the next pass starts -i after this one
// started, or at once after an overrun. With --pause it is the pause after
// each pass.
void Poller::PauseForNextPass(const volatile sig_atomic_t* stop,
                              double deadline, Reporter& reporter) {
  const double now = Now();
  const double next =
      NextPassStart(settings_, passStartedAt_, now, &stats_, reporter);
  if (next > now) Pause(next - now, stop, deadline, &reporter);
  passStartedAt_ = settings_.pauseAfterPass ? Now() : next;
}

// Opens the line, pausing before each attempt; false when the run ended
// first. The pause grows with every attempt since the line last answered,
// so that a server that accepts and closes at once is not hammered.
bool Poller::Reopen(Line& line, Reporter* reporter,
                    const volatile sig_atomic_t* stop, double deadline) {
  for (;;) {
    const bool waited = Pause(reopenWait_, stop, deadline, reporter);
    reopenWait_ = std::min(2 * reopenWait_, kLongestReopenSeconds);
    if (!waited || (reporter != nullptr && reporter->Broken())) return false;
    std::string error;
    if (line.Open(&error)) return true;
  }
}

bool Poller::AwaitLine(Line& line, const volatile sig_atomic_t* stop) {
  return Reopen(line, nullptr, stop, settings_.durationS);
}

// Opens the line again, waiting longer after each refusal; false when the
// run ended first.
bool Poller::Reconnect(Line& line, Reporter& reporter,
                       const volatile sig_atomic_t* stop, double deadline) {
  line.Close();
  const double lostAt = Now();
  if (!Reopen(line, &reporter, stop, deadline)) {
    stats_.outageSeconds += Now() - lostAt;
    return false;
  }
  const double outage = Now() - lostAt;
  stats_.outageSeconds += outage;
  // The silence of the stations may have been the line's: each is asked
  // again.
  probes_ = StationProbes(settings_.probeMaxS);
  reporter.LineBack(line.port().name(), outage, Now());
  return true;
}

bool Poller::OpenLine(Line& line, Reporter& reporter,
                      const volatile sig_atomic_t* stop) {
  std::string error;
  if (line.Open(&error)) return true;
  ++stats_.outages;
  reporter.LineLost(line.port().name(), error, settings_.reconnect, Now());
  return settings_.reconnect &&
         Reconnect(line, reporter, stop, settings_.durationS);
}

void Poller::Run(Line& line, Reporter& reporter,
                 const volatile sig_atomic_t* stop) {
  const double deadline = settings_.durationS;
  int idleCalls = 0;
  WarnOfRoundedWrites(reporter);
  ReportLostWrites(reporter);
  while (*stop == 0 && !reporter.Broken()) {
    const double now = Now();
    if (deadline > 0 && now >= deadline) break;
    const bool jobsWait = PendingJobs();
    if (vars_.empty() && !jobsWait && !settings_.serve) break;
    if (settings_.count > 0 && stats_.passes >= settings_.count && !jobsWait)
      break;
    reporter.Tick(now);
    ReportLostWrites(reporter);
    const StepResult step = Step(line, reporter);
    if (step == StepResult::kStopped) break;
    if (step == StepResult::kLineGone) {
      ++stats_.outages;
      reporter.LineLost(line.port().name(), line.gone(), settings_.reconnect,
                        Now());
      if (settings_.reconnect && Reconnect(line, reporter, stop, deadline))
        continue;
      lineLost_ = true;
      break;
    }
    if (step == StepResult::kExchanged) {
      idleCalls = 0;
      if (passStartedAt_ < 0) passStartedAt_ = now;
      if (passDone_) {
        passDone_ = false;
        ++stats_.passes;
        reporter.PassDone(stats_.passes);
        const bool last = settings_.count > 0 &&
                          stats_.passes >= settings_.count && !PendingJobs();
        if (!last) PauseForNextPass(stop, deadline, reporter);
      }
      continue;
    }
    ++idleCalls;
    if (settings_.serve) {
      // The scheduler may hand out nothing once between two bursts: ask
      // again at once while jobs wait.
      if (idleCalls >= kIdleCallsWhileJobsWait || !jobsWait)
        Pause(kIdlePauseSeconds, stop, deadline, &reporter);
      continue;
    }
    if (vars_.empty() && idleCalls >= kIdleCallsWhileJobsWait) {
      FinishPending("the driver sent nothing for it", reporter);
      break;
    }
    if (idleCalls >= kIdleCallsStalled) {
      reporter.Warning("the driver has nothing to send");
      ++stats_.failures;
      break;
    }
    Pause(kIdlePauseSeconds, stop, deadline, &reporter);
  }
  FinishPending(
      lineLost_ ? "the line was lost" : "not done when the poll stopped",
      reporter);
  reporter.Finish(Now());
}

}  // namespace host
