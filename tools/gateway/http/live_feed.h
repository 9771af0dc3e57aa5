// What the web view shows: the variables of the plan, and every event of
// the exchange loop as one of the polling core's outputs (each new record
// and each read that changed nothing, line, exchanges, writes, overruns,
// the stations' good answers) with what the other outputs tell (the
// broker's connection, publications, dropped sets). The core calls the
// output's functions on its exchange loop's thread; each takes one short
// lock and returns, whatever the web clients do: a client that falls
// behind is dropped, never waited for. The HTTP server reads the same
// object from its own threads.
#ifndef ZUMIK_TOOLS_GATEWAY_HTTP_LIVE_FEED_H
#define ZUMIK_TOOLS_GATEWAY_HTTP_LIVE_FEED_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "history.h"
#include "metrics.h"
#include "mutex.h"
#include "output.h"

namespace liveview {

using gateway::Quality;
using gateway::ValueRecord;

// A variable of the gateway's plan, as the page lists it.
struct Variable {
  std::string name;
  int station = 0;
  std::string unit;
  int group = 0;       // the poll group's index in the configuration
  std::string source;  // what it reads, "1:PV": a trend is of one source
  int decimals = 1;
  // Its trend holds each value until the next (a set point, a written
  // value) instead of drawing a ramp between them.
  bool step = false;
};

// A variable's trend, taken out of one feed and into the next one.
struct KeptHistory {
  std::string name;
  std::string source;
  std::vector<Sample> samples;  // oldest first
};

struct FeedLimits {
  // Samples kept per variable, and the most the samples of all variables
  // may take together: the per-variable length shrinks to fit.
  std::size_t historySamples = 3600;
  std::size_t historyBytes = 16u << 20;
  // Events kept for the event stream's clients; a client further behind
  // than this is dropped (its browser connects again and starts afresh).
  std::size_t eventCount = 4096;
  std::size_t eventBytes = 1u << 20;
};

// The event stream's text for one client, from where it stands.
struct StreamChunk {
  enum Kind { kText, kNothingYet, kDropped, kClosed } kind = kNothingYet;
  std::string text;
};

class LiveFeed : public gateway::Output {
 public:
  explicit LiveFeed(const FeedLimits& limits = FeedLimits());

  // The plan: called before the server starts. Records and histories
  // start afresh.
  void SetVariables(const std::vector<Variable>& variables);

  // The trends, for the next run of the gateway after a reload; and
  // taken back by the variables of the new plan with the same name and
  // source (the newest samples, as many as their rings hold).
  std::vector<KeptHistory> Histories() const;
  void KeepHistories(const std::vector<KeptHistory>& kept);

  // The exchange loop's events (gateway::Output).
  void ValueChanged(const ValueRecord& record) override;
  void ValueRefreshed(const ValueRecord& record) override;
  void LineUp(const std::string& line) override;
  void LineDown(const std::string& line, const std::string& reason) override;
  void Exchanged(const gateway::ExchangeOutcome& outcome) override;
  void WriteDone(const gateway::WriteOutcome& outcome) override;
  void GroupOverrun(std::size_t group, long overruns) override;
  void StationAnswered(int station, std::int64_t ms) override;
  void Told(const gateway::OutputNotice& notice) override;

  // What the other outputs tell (Told).
  void ValuePublished(const ValueRecord& record);
  void BrokerConnected();
  void BrokerDisconnected(const std::string& reason);
  void SetDropped();
  void EventsOverflowed(long count);
  void BrokerMessagesGivenUp(long count);
  // What the lent line tells of its tools.
  void CountLent(const gateway::OutputNotice& notice);

  // The web view's own events, from the server's threads.
  void LoginRefused(bool limited);

  // Readers, for the server's threads.
  std::string ValuesJson() const;  // every variable's record
  // Each station of the plan: online, offline or not heard yet (null), its
  // last good answer and its failures in the last minute.
  std::string StationsJson() const;
  // The samples of the last seconds; false for a name not in the plan.
  bool HistoryJson(const std::string& name, double seconds, std::int64_t nowMs,
                   std::string* json) const;
  std::string MetricsText() const;

  // The event stream. Open gives a new client its cursor and the snapshot
  // to send first, or false when maxClients are there already; Next waits
  // at most waitMs for what follows the cursor.
  bool OpenStream(std::size_t maxClients, std::uint64_t* cursor,
                  std::string* snapshotEvent);
  StreamChunk Next(std::uint64_t* cursor, int waitMs);
  void StreamClosed(bool dropped);
  // Closed, every waiting client wakes and its stream ends; the server
  // opens the streams again when it starts.
  void SetStreamsClosed(bool closed);

 private:
  struct Entry {
    Variable variable;
    std::optional<ValueRecord> record;
    History history;
    bool readPending = false;  // read since the last reads event
  };

  struct Station {
    int online = -1;  // -1 not heard yet, 0 offline, 1 online
    MinuteCount failures;
  };

  void SetLine(bool up);
  void SetBroker(bool connected);
  void PushEvent(const std::string& event) REQUIRES(mutex_);
  void PushStatus() REQUIRES(mutex_);
  // The reads since the last reads event, at most one such event a second.
  void PushReads(std::int64_t nowMs) REQUIRES(mutex_);
  void SetStationOnline(Station* station, bool online) REQUIRES(mutex_);
  std::string StationsText() const REQUIRES(mutex_);
  std::string SnapshotJson(std::int64_t nowMs) const REQUIRES(mutex_);

  const FeedLimits limits_;
  mutable gateway::Mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
  std::map<std::string, std::size_t> index_ GUARDED_BY(mutex_);
  std::map<int, Station> stations_ GUARDED_BY(mutex_);  // of the plan
  // With the line's and the broker's state.
  Counters counters_ GUARDED_BY(mutex_);
  // The event stream: events numbered from firstSeq_ on.
  std::deque<std::string> events_ GUARDED_BY(mutex_);
  std::uint64_t firstSeq_ GUARDED_BY(mutex_) = 0;
  std::size_t eventBytes_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
  // Entries, in the order read.
  std::vector<std::size_t> readsPending_ GUARDED_BY(mutex_);
  std::int64_t readsPushedMs_ GUARDED_BY(mutex_) = 0;
};

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_LIVE_FEED_H
