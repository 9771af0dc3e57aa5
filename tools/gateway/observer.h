// The seam where other parts of the gateway (a web view, metrics) look at
// what it does, without touching the loop.
//
// ValueStore holds each variable's current record; the loop writes it and
// any thread may copy it (Snapshot). An Observer is told of every event on
// the exchange loop's thread, after the driver has returned: its calls must
// be quick and must not block (no network, no disk), or polling slows. An
// observer that serves other threads copies what it needs under its own
// lock. Observers are added before the gateway runs (Gateway::AddObserver)
// and live as long as it does.
#ifndef ZUMIK_TOOLS_GATEWAY_OBSERVER_H
#define ZUMIK_TOOLS_GATEWAY_OBSERVER_H

#include <mutex>
#include <string>
#include <vector>

namespace gateway {

enum class Quality { kGood, kBad, kStale };

// "good", "bad", "stale": as the payloads name them.
const char* QualityName(Quality q);

// A variable as the gateway last published it or would publish it now.
struct ValueRecord {
  std::string name;
  int station = 0;
  std::string unit;
  bool hasValue = false;  // false until the first good answer
  double value = 0;
  std::string time;    // of the value: "2026-12-30T14:02:20.387Z"
  double readAt = -1;  // the loop's clock (seconds), of the value
  Quality quality = Quality::kStale;
  std::string reason;  // why bad or stale; empty when good
};

// The current records, one per variable of the configuration, in its order.
class ValueStore {
 public:
  void Reset(const std::vector<ValueRecord>& records);
  // The loop's write of one variable's record (by its index).
  void Put(std::size_t index, const ValueRecord& record);
  // A copy of every record, for any thread.
  std::vector<ValueRecord> Snapshot() const;
  // The loop's own read; only on the loop's thread.
  const ValueRecord& at(std::size_t index) const { return records_[index]; }
  std::size_t size() const { return records_.size(); }

 private:
  mutable std::mutex mutex_;  // guards records_ against other threads' copies
  std::vector<ValueRecord> records_;
};

// What one exchange with the line settled.
struct ExchangeOutcome {
  int code = 0;            // the driver's result code
  double roundTripMs = 0;  // frame sent to answer in
  bool repeat = false;     // a bad answer the driver repeats
  int station = 0;
};

// A write from the plant, refused or done.
struct WriteOutcome {
  std::string name;
  bool ok = false;
  double requested = 0;
  double sent = 0;     // what the frame carried, when ok
  std::string reason;  // why not, when refused or failed
};

// Every call is on the exchange loop's thread. Defaults do nothing, so an
// observer overrides what it needs.
class Observer {
 public:
  virtual ~Observer() = default;
  // A variable's record changed (value, quality or reason).
  virtual void ValueChanged(const ValueRecord& /*record*/) {}
  // A variable was read again without a change worth publishing (none, or
  // one within its deadband): the record carries this read's time.
  virtual void ValueRefreshed(const ValueRecord& /*record*/) {}
  // A record went to the broker (its change, a heartbeat, a reconnect).
  virtual void ValuePublished(const ValueRecord& /*record*/) {}
  virtual void LineUp(const std::string& /*line*/) {}
  virtual void LineDown(const std::string& /*line*/,
                        const std::string& /*reason*/) {}
  virtual void BrokerConnected() {}
  virtual void BrokerDisconnected(const std::string& /*reason*/) {}
  virtual void Exchanged(const ExchangeOutcome& /*outcome*/) {}
  virtual void WriteDone(const WriteOutcome& /*outcome*/) {}
  // A set on a name longer than any variable's was dropped unanswered.
  virtual void SetDropped() {}
  // A pass of the group (index in the configuration, from 0) was due
  // while the last one was still on its way; overruns: so far, in all.
  virtual void GroupOverrun(std::size_t /*group*/, long /*overruns*/) {}
  // The station answered well; time is the wall-clock text of the answer.
  virtual void StationAnswered(int /*station*/, const std::string& /*time*/) {}
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OBSERVER_H
