// The gateway's polling core: it starts each poll group's passes on time,
// queues the reads and the outputs' writes as jobs, turns the finished
// jobs into records (quality, staleness, deadband), follows the stations,
// and tells its outputs (output.h) of every event. It knows nothing of the
// broker or the web view: it sees a job queue and a list of outputs.
// Everything here runs on the loop's thread, called by the host layer's
// Poller as its Reporter.
#ifndef ZUMIK_TOOLS_GATEWAY_POLLING_CORE_H
#define ZUMIK_TOOLS_GATEWAY_POLLING_CORE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "group_reads.h"
#include "log_summary.h"
#include "output.h"
#include "poller.h"
#include "service.h"

namespace gateway {

// The loop settings the configuration gives: a serving loop that
// reconnects, with one-shot reads and writes only.
host::LoopSettings LoopSettingsOf(const Config& config);

// Where the core queues its reads and writes: the host layer's Poller
// (PollerJobs), or a test's own.
class JobQueue {
 public:
  virtual ~JobQueue() = default;
  // The job's id, which the finished job carries, or 0 with a reason.
  virtual int AddRead(const host::Variable& v, std::string* error) = 0;
  virtual int AddWrite(const host::Write& w, std::string* error) = 0;
  // Seconds of the loop's clock; safe on any thread.
  virtual double Now() const = 0;
};

class PollerJobs : public JobQueue {
 public:
  explicit PollerJobs(host::Poller& poller) : poller_(poller) {}
  int AddRead(const host::Variable& v, std::string* error) override {
    return poller_.AddRead(v, error);
  }
  int AddWrite(const host::Write& w, std::string* error) override {
    return poller_.AddWrite(w, error);
  }
  double Now() const override { return poller_.Now(); }

 private:
  host::Poller& poller_;
};

// How the program hands the core its reloads: whether one was asked for
// since the last look (SIGHUP, serial::TakeReload), and how the core ends
// the loop to apply a good one (serial::RequestStop).
struct ReloadHooks {
  std::function<bool()> asked;
  std::function<void()> endRun;
};

class PollingCore : public host::Reporter, public OutputHost {
 public:
  PollingCore(const Config& config, JobQueue& jobs,
              const ReloadHooks& reload = ReloadHooks());

  // Before the run, in the order the outputs are to hear of each event.
  void AddOutput(Output* output) { outputs_.push_back(output); }
  // Starts every output; false with the first one's reason.
  bool StartOutputs(std::string* error);
  // The line is open for the run (Poller::OpenLine); it starts down.
  void SetLineUp(bool up);
  // The watchdog the loop keeps.
  void SetService(Service* service) { service_ = service; }
  // True when a good new configuration waits: the program applies it.
  bool reloadWanted() const { return reloadWanted_; }
  // The run ends for good: every value goes out stale and every station
  // offline, so that nothing an output leaves behind says good once the
  // gateway is gone.
  void Stopped(double now);
  // The run is over, for a reload or for good: each output's last word.
  void FinishOutputs(bool reloading);

  // The current record of each variable, in the configuration's order.
  const ValueRecord& record(std::size_t index) const {
    return slots_[index].record;
  }

  // host::Reporter
  void Started(const host::RunInfo& info) override;
  void Exchanged(const host::ExchangeRecord& x) override;
  void VariableSettled(const host::VariableState&, int, double) override {}
  void JobFinished(const host::Job& job, double now) override;
  void LineLost(const std::string& device, const std::string& reason,
                bool reopening, double now) override;
  void LineBack(const std::string& device, double outageSeconds,
                double now) override;
  void Warning(const std::string& text) override;
  void RepeatedWarning(const std::string& kind,
                       const std::string& text) override;
  void Tick(double now) override;
  void Finish(double now) override;
  bool Broken() const override { return false; }

  // OutputHost
  void Write(Output& from, const WriteRequest& request) override;
  void Read(Output& from, const ReadRequest& request) override;
  void Settled(const WriteOutcome& outcome, bool logged) override;
  void Tell(const Output& from, const OutputNotice& notice) override;
  double Now() const override { return jobs_.Now(); }
  LogSummary& log() override { return log_; }

 private:
  // A variable: its configuration, its group, its record.
  struct Slot {
    const VariableConfig* config = nullptr;
    std::size_t group = 0;
    int readJob = 0;      // a read on its way, or 0
    double queuedAt = 0;  // of that read
    double lastWait = 0;  // from queued to settled, of the last read
    ValueRecord record;   // as it stands
    double readAt = -1;   // the loop's clock, of the record's value
    // The register pair's bytes of that read: a write of a half or a bit
    // keeps the rest of them.
    std::string pair;
    // The last record told as a change, which the deadband is judged by.
    bool told = false;
    ValueRecord toldRecord;
    // The sets' rate limit: a bucket of max_sets_per_s, refilled as time
    // passes.
    double setTokens = 0;
    double setTokensAt = -1;  // when last filled; -1: full
  };
  struct GroupState {
    std::vector<GroupRead> reads;  // of a pass
    std::size_t firstSlot = 0;     // of the group's first variable
    double nextStart = 0;
    long overruns = 0;
    double warnedAt = -1;  // of the last overrun warning
  };
  struct Pending {
    // kOutputRead: an output's read, of no slot.
    enum Kind { kRead, kWrite, kOutputRead } kind = kRead;
    std::size_t slot = 0;  // of a write
    // Of a read: the variables it carries and each one's value in it.
    std::vector<std::size_t> slots;
    std::vector<int> offsets;
    double requested = 0;
    double sent = 0;  // of a write: what the frames are to carry
    // Of a write or an output's read: the output that asked, and its
    // handle for the answer.
    Output* by = nullptr;
    std::uint64_t reply = 0;
  };
  // An output's read until it goes to the line.
  struct WaitingRead {
    Output* by = nullptr;
    ReadRequest request;
    double since = 0;
  };

  std::string KindOf(const std::string& name) const;
  bool TakeSetToken(Slot& slot, double now);
  std::string PairOf(const Slot& slot) const;
  void Refuse(WriteOutcome outcome, const std::string& reason);
  void Deliver(const WriteOutcome& outcome);
  void StartPasses(double now);
  void QueueRead(std::size_t slot, double now);
  void QueueRead(const host::Variable& var, Pending p, double now);
  void SettleRead(std::size_t slot, const host::Job& job, int offset,
                  double now);
  void QueueReadBacks(double now);
  std::vector<double> ReadWaits(double now) const;
  void Overran(std::size_t group, long passes, double now);
  void AgeValues(double now);
  void CheckReload();
  void Settle(std::size_t slot, const ValueRecord& record, bool force);
  void SetStatus(const std::string& status);
  void LineDown(const std::string& device, const std::string& reason,
                const std::string& why);
  void SetStation(int station, bool online);
  void WriteFinished(const Pending& p, const host::Job& job);
  void ReadFinished(const Pending& p, const host::Job& job);
  void RefuseRead(Output& by, std::uint64_t reply, const std::string& reason);
  bool OwnReadsWait() const;
  void QueueOutputReads();
  void RefuseOutputReads(double now, const std::string& why);

  const Config& config_;
  JobQueue& jobs_;
  ReloadHooks reload_;
  Service* service_ = nullptr;
  std::vector<Output*> outputs_;
  LogSummary log_;  // what a storm would repeat
  std::vector<Slot> slots_;
  std::map<std::string, std::size_t> byName_;
  std::vector<GroupState> groups_;
  std::map<int, Pending> pending_;       // by job id
  std::vector<std::size_t> readBacks_;   // slots to read after a write
  std::deque<WaitingRead> outputReads_;  // oldest first
  int outputReadJob_ = 0;                // an output's read on its way
  long ownReads_ = 0;                    // the core's reads on their way
  std::map<int, int> stations_;          // -1 unknown, 0 offline, 1 online
  bool lineUp_ = false;
  bool started_ = false;
  bool reloadWanted_ = false;
  double lastAged_ = 0;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_POLLING_CORE_H
