// An output behind a bounded queue, on a thread of its own: for an output
// that talks to the network or the disk, so that nothing it waits for can
// hold up the exchange loop.
//
// On the loop's thread the adapter copies each event into its queue and
// returns; a full queue drops the event and counts it (told to the other
// outputs as OutputNotice::kQueueOverflow, which the web view shows in
// /metrics), it never waits. On the adapter's thread the output it wraps
// gets the events in their order, and Poll at least every 50 ms; there it
// may block as long as it likes, at the cost of its own events only. What
// the wrapped output asks of its host (writes, outcomes, notices) is queued
// back and handed to the core on the loop's thread at the adapter's next
// Poll; its outcomes come back the same way. Its Start runs on the loop's
// thread before the adapter's thread starts; Finish is queued like any
// event, and the adapter's Finish returns once the thread has done it.
//
// The MQTT JSON output does not need it (its publish is a queue append
// already, see mqtt_json_output.h); an output that dials a connection of
// its own or keeps a store on disk does.
#ifndef ZUMIK_TOOLS_GATEWAY_QUEUED_OUTPUT_H
#define ZUMIK_TOOLS_GATEWAY_QUEUED_OUTPUT_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "log_summary.h"
#include "mutex.h"
#include "output.h"

namespace gateway {

class QueuedOutput : public Output {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  explicit QueuedOutput(std::unique_ptr<Output> inner,
                        std::size_t capacity = kDefaultCapacity);
  ~QueuedOutput() override;
  QueuedOutput(const QueuedOutput&) = delete;
  QueuedOutput& operator=(const QueuedOutput&) = delete;

  bool Start(OutputHost& host, std::string* error) override;
  void Poll(double now) override;
  void ValueChanged(const ValueRecord& record) override;
  void ValueRefreshed(const ValueRecord& record) override;
  void StationChanged(int station, bool online) override;
  void StationAnswered(int station, std::int64_t ms) override;
  void LineUp(const std::string& line) override;
  void LineDown(const std::string& line, const std::string& reason) override;
  void Exchanged(const ExchangeOutcome& outcome) override;
  void WriteDone(const WriteOutcome& outcome) override;
  void ReadDone(const ReadOutcome& outcome) override;
  void GroupOverrun(std::size_t group, long overruns) override;
  void Told(const OutputNotice& notice) override;
  void Reloading(const Config& next) override;
  void Finish(bool reloading) override;

  // Events dropped so far for a full queue.
  long dropped() const { return dropped_; }

 private:
  using Event = std::function<void(Output&)>;
  using Request = std::function<void(OutputHost&)>;
  // The wrapped output's host, on the adapter's thread: it queues what the
  // output asks back to the loop.
  class Relay : public OutputHost {
   public:
    explicit Relay(QueuedOutput& owner);
    void Write(Output& from, const WriteRequest& request) override;
    void Read(Output& from, const ReadRequest& request) override;
    void Settled(const WriteOutcome& outcome, bool logged) override;
    void Tell(const Output& from, const OutputNotice& notice) override;
    double Now() const override;
    LogSummary& log() override { return log_; }

   private:
    QueuedOutput& owner_;
    LogSummary log_;  // the adapter's thread's own, flushed there
  };

  // always: past the capacity too (a reload, the finish).
  void Post(Event event, bool always = false);
  void Return(Request request);
  void Serve();

  std::unique_ptr<Output> inner_;
  const std::size_t capacity_;
  OutputHost* host_ = nullptr;
  Relay relay_;
  std::thread thread_;
  Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Event> events_ GUARDED_BY(mutex_);
  std::vector<Request> requests_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::atomic<long> dropped_{0};
  long toldDropped_ = 0;  // the loop's own
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_QUEUED_OUTPUT_H
