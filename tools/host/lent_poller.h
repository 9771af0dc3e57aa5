// The exchange loop over a line a gateway lends (zumik-poll --via): the
// loop's passes, one-shot reads and writes as Poller runs them, each sent
// to the gateway as a request, which its own loop carries out between its
// exchanges; the exchanges and outcomes it relays are reported as the
// loop's own, to the same Reporter, and counted in the same statistics.
// No library is loaded: the gateway's driver builds and judges the frames.
#ifndef ZUMIK_TOOLS_HOST_LENT_POLLER_H
#define ZUMIK_TOOLS_HOST_LENT_POLLER_H

#include <signal.h>

#include <deque>
#include <map>
#include <vector>

#include "lent_line.h"
#include "loop_settings.h"
#include "poller.h"

namespace host {

class LentPoller {
 public:
  explicit LentPoller(const LoopSettings& settings);

  // Runs until the count, the duration or the stop flag ends it, or,
  // without cyclic variables, until every job is answered; a line that
  // goes ends it (lineLost).
  void Run(LentLine& line, Reporter& reporter,
           const volatile sig_atomic_t* stop);

  const Statistics& statistics() const { return stats_; }
  const std::vector<VariableState>& variables() const { return vars_; }
  const std::vector<Job>& jobs() const { return jobs_; }
  bool AllSucceeded() const;
  bool lineLost() const { return lineLost_; }

 private:
  // What a request in flight is for: a cyclic variable or a job.
  struct Target {
    bool cyclic = false;
    std::size_t index = 0;
  };

  double Now() const;
  bool Ask(LentLine& line);
  bool StartPass(LentLine& line, double now);
  void Take(const lend::Answer& a, Reporter& reporter);
  void Exchanged(const Target& t, const lend::Answer& a, Reporter& reporter);
  void Settle(const Target& t, const lend::Answer& a, Reporter& reporter);
  void SettleVariable(VariableState& s, const lend::Answer& a,
                      Reporter& reporter);
  void PassDone(Reporter& reporter);
  const Variable& VariableOf(const Target& t) const;
  void FinishPending(const std::string& reason, Reporter& reporter);
  bool PendingJobs() const;

  LoopSettings settings_;
  std::vector<VariableState> vars_;
  std::vector<Job> jobs_;
  Statistics stats_;
  std::deque<Target> toAsk_;      // not yet sent
  std::map<long, Target> asked_;  // by request id
  long nextId_ = 1;
  std::size_t passLeft_ = 0;  // cyclic reads of the pass not yet answered
  double passStartedAt_ = -1;
  double nextPassAt_ = 0;
  bool lineLost_ = false;
  double start_ = 0;
};

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_LENT_POLLER_H
