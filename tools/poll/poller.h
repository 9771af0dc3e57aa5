// The host side of the exchange loop: hands the settings and the requests
// to the driver, moves its frames over the serial port, and keeps track of
// what every exchange settled.
#ifndef ZUMIK_TOOLS_POLL_POLLER_H
#define ZUMIK_TOOLS_POLL_POLLER_H

#include <signal.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "library.h"
#include "options.h"
#include "serial_port.h"

namespace zpoll {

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
  std::string noise;  // bytes before the answer that were no part of it
  int expectedLength = 0;
  int valueOffset = 0;
  int valueLength = 0;
  RequestSummary request;
  int code = 0;
  double roundTripMs = 0;
};

// A cyclically polled variable and what the exchanges did to it.
struct VariableState {
  Variable var;
  size_t index = 0;    // its place on the command line
  long exchanges = 0;  // settled exchanges of requests that refresh it
  long failures = 0;   // of those, failed for good
  int lastCode = -1;   // -1 before the first
  bool hasValue = false;
  std::string bytes;      // the value bytes last delivered
  double updatedAt = -1;  // seconds since the start, of the last value
};

// A one-shot read or a write from the command line.
struct Job {
  enum Kind { kRead, kWrite } kind = kRead;
  enum State { kPending, kDone, kFailed } state = kPending;
  Variable var;
  std::vector<float> values;  // writes
  int id = 0;                 // hostWord1 of its requests
  int piecesLeft = 0;         // writes: requests still to be settled
  int code = 0;               // the last result code
  std::string bytes;          // reads: the value bytes delivered
  std::string reason;         // why it failed
};

struct Statistics {
  long exchanges = 0;  // answers (or silences) handed to DataCom
  long failures = 0;   // exchanges that failed for good
  long retries = 0;    // bad answers followed by a repeat
  long answered = 0;   // exchanges with at least one byte back
  double roundTripSumMs = 0;
  double roundTripWorstMs = 0;
  long passes = 0;
  long notices = 0;  // noticeCallback calls
};

// Where the poller reports; every call happens on the loop's thread, after
// DataCom has returned.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void VariableSettled(const VariableState& state, int code,
                               double now) = 0;
  virtual void JobFinished(const Job& job, double now) = 0;
  virtual void PassDone(long /*passes*/) {}
  virtual void Tick(double /*now*/) {}
  virtual void Finish(double /*now*/) {}
  // True when the output can no longer be written (a closed pipe).
  virtual bool Broken() const { return false; }
};

class Poller {
 public:
  static constexpr int kOwnTag = 1;

  Poller(const ZumikApi& api, const Options& options);
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Hands the settings, the read list, the one-shot reads and the writes
  // to the driver. False when the driver refuses one of them.
  bool Setup(std::string* error);

  // Runs exchanges until the count, the duration or the stop flag ends it,
  // or, without cyclic variables, until every job is settled.
  void Run(SerialPort& port, Reporter& reporter,
           const volatile sig_atomic_t* stop, FILE* trace);

  // One exchange over the port; false when the driver had no frame.
  bool Step(SerialPort& port, Reporter& reporter, FILE* trace);

  const Statistics& statistics() const { return stats_; }
  const std::vector<VariableState>& variables() const { return vars_; }
  const std::vector<Job>& jobs() const { return jobs_; }
  bool AllSucceeded() const;
  // Seconds since the poller was made.
  double Now() const;

 private:
  void SetupComInfo();
  bool QueueOnceRead(Job& job, std::string* error);
  bool QueueWrite(Job& job, std::string* error);
  void Account(const ExchangeRecord& x, Reporter& reporter);
  void SettleCyclic(const ExchangeRecord& x, Reporter& reporter);
  void SettleWrite(const ExchangeRecord& x, Reporter& reporter);
  void SettleOnceReads(int code, Reporter& reporter);
  void DropPendingJobs(int station, int code, Reporter& reporter);
  void FinishJob(Job& job, Job::State state, int code,
                 const std::string& reason, Reporter& reporter);
  bool Refreshes(const RequestSummary& r, const Variable& v) const;
  std::string ReadValue(const Variable& v, const ExchangeRecord& x) const;
  bool PendingJobs() const;
  bool PassComplete() const;
  void WarnUnrefreshed();
  void Pause(double seconds, const volatile sig_atomic_t* stop, double deadline,
             Reporter& reporter) const;

  const ZumikApi& api_;
  Options options_;
  ComInfo info_;
  LocalRegister local_;
  std::vector<VariableState> vars_;
  std::vector<Job> jobs_;
  Statistics stats_;
  // Cyclic requests settled in this pass, and the variables they refreshed.
  std::set<std::tuple<int, int, int, int>> passRequests_;
  std::vector<bool> refreshedInPass_;
  bool passDone_ = false;
  bool warned_ = false;
  double start_ = 0;
};

}  // namespace zpoll

#endif  // ZUMIK_TOOLS_POLL_POLLER_H
