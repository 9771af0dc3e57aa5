// The host side of the exchange loop: hands the settings and the requests
// to the driver, moves its frames over the line, and keeps track of what
// every exchange settled.
#ifndef ZUMIK_TOOLS_HOST_POLLER_H
#define ZUMIK_TOOLS_HOST_POLLER_H

#include <signal.h>

#include <QtCore/QString>
#include <deque>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "library.h"
#include "line.h"
#include "line_time.h"
#include "loop_settings.h"
#include "station_probes.h"

namespace host {

// The fields of a request that name what it reads or writes.
struct RequestSummary {
  int kind = 0;
  int hostWord1 = 0;
  int tag = 0;
  int station = 0;
  int area = 0;
  int start = 0;
  int count = 0;
};

// One frame and its answer, as the trace shows them.
struct ExchangeRecord {
  std::string sent;
  std::string answer;
  Line::Noise noise;  // bytes before the answer that were no part of it
  Line::Noise late;   // what came in the guard after a short answer
  double lateMs = 0;  // when the last of it came, after the frame went out
  int expectedLength = 0;
  int valueOffset = 0;
  int valueLength = 0;
  RequestSummary request;
  std::vector<float> written;  // the values a write frame carries
  int code = 0;
  double sentAt = 0;       // wall-clock seconds since 1970, when it went out
  double roundTripMs = 0;  // from then until the answer was in
  // Not sent: a read of a station being probed, settled as failed.
  bool unsent = false;
};

// A cyclically polled variable and what the exchanges did to it. The
// counts mean what the statistics line's do.
struct VariableState {
  Variable var;
  size_t index = 0;    // its place on the command line
  long exchanges = 0;  // frames of requests that read it, repeats included
  long reads = 0;      // of its reads, those settled (done or failed)
  long failures = 0;   // of those, failed for good
  int lastCode = -1;   // -1 before the first
  bool hasValue = false;
  std::string bytes;      // the value bytes last delivered
  double updatedAt = -1;  // seconds since the start, of the last value
  // Why the last read was not sent, where no exchange has a code for it
  // (a gateway that refused to lend its line for it); empty otherwise.
  std::string unsent;
};

// A one-shot read, a write or a station of a scan, from the command line.
struct Job {
  enum Kind { kRead, kWrite, kScan } kind = kRead;
  enum State { kPending, kDone, kFailed } state = kPending;
  // How a finished job came to its end: settled by its own exchanges;
  // dropped by the driver after another request's failure; replaced in
  // the driver's write queue by a later write to the same registers, or
  // not all taken by a full queue (writes); or not done when the loop
  // ended.
  enum Ending { kAnswered, kDropped, kReplaced, kUnfinished };
  Ending ending = kAnswered;
  Variable var;
  std::vector<float> values;   // writes: as asked
  std::vector<float> sent;     // writes: as the frames are to carry them
  std::vector<float> written;  // writes: as the frames carried them
  int id = 0;                  // hostWord1 of its requests
  int piecesLeft = 0;          // writes: requests still to be settled
  int piecesReplaced = 0;      // writes: requests a later write replaced
  int piecesUnqueued = 0;      // writes: requests a full queue did not take
  int code = 0;                // the last result code
  double roundTripMs = 0;      // of the exchange that settled it
  // Reads: the value bytes delivered; writes given as bytes
  // (Write::bytes): what the frames are to carry.
  std::string bytes;
  std::string reason;  // why it failed
};

struct Statistics {
  long exchanges = 0;  // frames sent and judged by DataCom
  long failures = 0;   // exchanges that failed for good
  long retries = 0;    // bad answers followed by a repeat
  long answered = 0;   // exchanges with at least one byte back
  double roundTripSumMs = 0;
  double roundTripWorstMs = 0;
  long passes = 0;
  long overruns = 0;  // passes that took longer than -i
  long notices = 0;   // noticeCallback calls
  long outages = 0;   // times the line went away
  double outageSeconds = 0;
  long lateBytes = 0;  // bytes the guard dropped after -t
  long unsent = 0;     // reads of stations being probed, failed unsent
  long refused = 0;    // requests a gateway did not send (a lent line)
};

// What the driver's callbacks told during one driver call of the loop.
struct CallbackRecord {
  std::vector<std::pair<int, int>> onceReads;  // hostWord1, status
  long notices = 0;
};

// What the trace starts with.
struct RunInfo {
  std::string device;
  std::string settings;  // "9600 8N1", as the line applies them
  std::string library;
  std::vector<std::string> notes;  // controls the line lacks
};

// Where the poller reports; every call happens on the loop's thread,
// after DataCom has returned.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void Started(const RunInfo& /*info*/) {}
  // Every exchange, for the trace.
  virtual void Exchanged(const ExchangeRecord& /*x*/) {}
  virtual void VariableSettled(const VariableState& state, int code,
                               double now) = 0;
  virtual void JobFinished(const Job& job, double now) = 0;
  virtual void PassDone(long /*passes*/) {}
  // The line went away; reopening: --reconnect will try to open it again.
  virtual void LineLost(const std::string& device, const std::string& reason,
                        bool reopening, double now) = 0;
  virtual void LineBack(const std::string& device, double outageSeconds,
                        double now) = 0;
  virtual void Warning(const std::string& text) = 0;
  // A warning that may come again and again while the loop serves (a late
  // answer): a program that runs for months may summarise those of one
  // kind instead of logging each.
  virtual void RepeatedWarning(const std::string& /*kind*/,
                               const std::string& text) {
    Warning(text);
  }
  virtual void Tick(double /*now*/) {}
  virtual void Finish(double /*now*/) {}
  // True once the output can no longer be written: the run ends.
  virtual bool Broken() const = 0;
};

// The descriptor of a cyclic variable as the read list takes it.
VarDesc Descriptor(const Variable& v);

// Every exchange and job succeeded and every polled variable got a value.
bool AllSucceeded(const Statistics& stats,
                  const std::vector<VariableState>& variables,
                  const std::vector<Job>& jobs);

// When the next pass is to start, after the one that started at
// `startedAt` is done at `now`: -i after its start, or at once after an
// overrun, which is counted (and the first warned of); with --pause, -i
// after now.
double NextPassStart(const LoopSettings& settings, double startedAt, double now,
                     Statistics* stats, Reporter& reporter);

// Counts an exchange that went out into the statistics: its round trip
// when an answer came, a repeat or a final failure.
void TallyExchange(const ExchangeRecord& x, Statistics* stats);

class Poller {
 public:
  static constexpr int kOwnTag = 1;

  Poller(const ZumikApi& api, const LoopSettings& settings);
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Hands the settings, the read list, the one-shot reads and the writes
  // to the driver. False when the driver refuses one of them.
  bool Setup(std::string* error);

  // A one-shot read or a write queued while the loop serves (settings'
  // serve); the job's id, which the reporter's JobFinished carries, or 0
  // with a reason when the driver refuses it. Writes take one single per
  // two registers, as typed and as the frames are to carry them.
  int AddRead(const Variable& v, std::string* error);
  int AddWrite(const Write& w, std::string* error);

  // The frame a one-shot read of v goes out in and the answer it expects,
  // as the driver builds them: the read is queued and settled failed at
  // once, without the line. After Setup and before a run; false with a
  // reason when the driver refuses the read.
  bool ReadSize(const Variable& v, ExchangeSize* size, std::string* error);

  // Opens the line for a run. When it does not open and the settings
  // reconnect, reports it lost (with why it did not open) and tries again
  // as after a loss, until it opens (LineBack) or the run is stopped.
  // False when the run ended without the line.
  bool OpenLine(Line& line, Reporter& reporter,
                const volatile sig_atomic_t* stop);

  // Runs exchanges until the count, the duration or the stop flag ends it,
  // or, without cyclic variables, until every job is settled; with
  // --reconnect through outages of the line.
  void Run(Line& line, Reporter& reporter, const volatile sig_atomic_t* stop);

  // kStopped: a stop signal ended the exchange; the frame is not judged.
  enum class StepResult { kNoFrame, kExchanged, kLineGone, kStopped };
  // One exchange over the line. When the line has gone the frame is not
  // judged: it stays the driver's frame in flight and goes out again. A
  // read of a station being probed (settings' probeMaxS) that is not due
  // is settled as failed without going out, also kExchanged.
  StepResult Step(Line& line, Reporter& reporter);

  // Waits for a line that could not be opened (an adapter not yet plugged
  // in), trying again as Run does after an outage; false when the stop
  // flag or the duration ended the wait first.
  bool AwaitLine(Line& line, const volatile sig_atomic_t* stop);

  const Statistics& statistics() const { return stats_; }
  const std::vector<VariableState>& variables() const { return vars_; }
  const std::vector<Job>& jobs() const { return jobs_; }
  bool AllSucceeded() const;
  // The run ended while the line was away.
  bool lineLost() const { return lineLost_; }
  // Seconds since the poller was made.
  double Now() const;

 private:
  void SetupComInfo();
  int StationOf(const RequestSummary& r) const;
  StepResult Exchange(Line& line, ExchangeRecord& x, Reporter& reporter);
  StepResult SettleUnsent(ExchangeRecord& x, Reporter& reporter);
  int FailUnsent();
  void CountSent(const ExchangeRecord& x, Reporter& reporter);
  std::string FailureReason(const ExchangeRecord& x) const;
  bool QueueOnceRead(Job& job, std::string* error);
  bool QueueWrite(Job& job, std::string* error);
  void Account(const ExchangeRecord& x, Reporter& reporter);
  void CountExchange(const ExchangeRecord& x);
  void SettleCyclic(const ExchangeRecord& x, Reporter& reporter);
  void SettleWrite(const ExchangeRecord& x, Reporter& reporter);
  void SettleOnceReads(const ExchangeRecord& x, Reporter& reporter);
  void DropPendingJobs(int station, int code, Reporter& reporter);
  void FinishJob(Job& job, Job::State state, int code,
                 const std::string& reason, Reporter& reporter,
                 Job::Ending ending = Job::kAnswered);
  int FollowQueuedWrite(const Job& job);
  void ReplacePiece(int jobId);
  void FollowSettledRequest(const RequestSummary& r, bool failed);
  void ReportLostWrites(Reporter& reporter);
  void WarnOfRoundedWrites(Reporter& reporter) const;
  bool GuardAfterShortAnswer(Line& line, double sentAt, ExchangeRecord* x);
  void WarnOfLateAnswers(const ExchangeRecord& x, Reporter& reporter);
  void WarnOfWrittenValue(const Job& job, Reporter& reporter) const;
  bool Refreshes(const RequestSummary& r, const Variable& v) const;
  // The driver's cache key of a variable, its name and address as text.
  struct CacheKey {
    QString name;
    QString address;
  };
  std::string ReadValue(const Variable& v, const ExchangeRecord& x,
                        const CacheKey* key = nullptr) const;
  bool PendingJobs() const;
  bool PassComplete() const;
  bool Reconnect(Line& line, Reporter& reporter,
                 const volatile sig_atomic_t* stop, double deadline);
  bool Pause(double seconds, const volatile sig_atomic_t* stop, double deadline,
             Reporter* reporter) const;
  bool Reopen(Line& line, Reporter* reporter, const volatile sig_atomic_t* stop,
              double deadline);
  void PauseForNextPass(const volatile sig_atomic_t* stop, double deadline,
                        Reporter& reporter);
  void FinishPending(const std::string& reason, Reporter& reporter);
  Job& NewJob(Job::Kind kind, const Variable& v);
  void ForgetFinishedJobs();

  const ZumikApi& api_;
  LoopSettings settings_;
  ComInfo info_;
  LocalRegister local_;
  std::vector<VariableState> vars_;
  std::vector<Job> jobs_;
  Statistics stats_;
  StationProbes probes_;
  // A request's registers: station, area, start and count.
  using RequestKey = std::tuple<int, int, int, int>;
  // Cyclic requests settled in this pass, and the variables they refreshed.
  bool InsertPassRequest(const RequestKey& key);
  std::vector<RequestKey> passRequests_;  // sorted
  std::vector<bool> refreshedInPass_;
  bool passDone_ = false;
  bool lineLost_ = false;
  double reopenWait_ = 0;  // before the next attempt to reopen the line
  double start_ = 0;
  double wallOffset_ = 0;            // wall-clock less monotonic seconds
  std::vector<CacheKey> cacheKeys_;  // of vars_, made once
  double passStartedAt_ = -1;        // -1 before the first exchange
  bool warnedOfLate_ = false;
  // The driver's write queue as the loop expects it, a piece of a write a
  // place, head first. The driver replaces a waiting write by a later one
  // to the same registers, and drops a write its full queue cannot take,
  // without a word: the loop follows its rules (AddListWriteVar) to tell
  // those writes' jobs their end.
  struct QueuedPiece {
    int job;
    RequestKey registers;
  };
  std::deque<QueuedPiece> writeQueue_;
  std::vector<int> lostWrites_;   // jobs ended so, still to be reported
  long writeQueueMismatch_ = -1;  // the driver's size when it differed
  bool warnedOfWriteQueue_ = false;
  std::size_t finishedJobs_ = 0;  // since the last ForgetFinishedJobs
  CallbackRecord callbacks_;      // of the driver call last made
  int nextJobId_ = 1;  // cyclic reads carry -1, so every job has its own id
};

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_POLLER_H
