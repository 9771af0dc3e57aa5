/*
 * Runs a wrapped output on a thread of its own, so that its work does not hold up the thread that
 * reports events. Events travel one way as closures in a bounded queue, which Serve replays on the
 * wrapped output. The wrapped output's calls to its host go the other way: the relay queues them,
 * and Poll runs them on the host's thread. Both queues share one mutex, and closures are run only
 * after it is released. Start comes before events, and Finish ends the thread.
 */
#include "queued_output.h"

#include <chrono>

#include "config.h"
#include "log.h"

namespace gateway {

namespace {

// The wrapped output's Poll comes at least this often.
constexpr auto kPollEvery = std::chrono::milliseconds(50);

}  // namespace

QueuedOutput::Relay::Relay(QueuedOutput& owner) : owner_(owner), log_(&Log) {}

// The host keeps the asker and answers to it, so the adapter stands in for the wrapped output,
// which the host does not know.
void QueuedOutput::Relay::Write(Output& /*from*/, const WriteRequest& request) {
  QueuedOutput& owner = owner_;
  owner_.Return(
      [&owner, request](OutputHost& host) { host.Write(owner, request); });
}

void QueuedOutput::Relay::Read(Output& /*from*/, const ReadRequest& request) {
  QueuedOutput& owner = owner_;
  owner_.Return(
      [&owner, request](OutputHost& host) { host.Read(owner, request); });
}

// The adapter is named as asker here and swapped back for the wrapped output in WriteDone.
void QueuedOutput::Relay::Settled(const WriteOutcome& outcome, bool logged) {
  WriteOutcome mine = outcome;
  mine.by = &owner_;
  owner_.Return(
      [mine, logged](OutputHost& host) { host.Settled(mine, logged); });
}

void QueuedOutput::Relay::Tell(const Output& /*from*/,
                               const OutputNotice& notice) {
  QueuedOutput& owner = owner_;
  // The record a notice points to lives with the copy.
  auto record = std::make_shared<ValueRecord>(
      notice.record != nullptr ? *notice.record : ValueRecord());
  OutputNotice copy = notice;
  owner_.Return([&owner, copy, record](OutputHost& host) mutable {
    if (copy.record != nullptr) copy.record = record.get();
    host.Tell(owner, copy);
  });
}

// Asked directly on the adapter's thread instead of queued, which relies on the host's clock being
// readable from any thread.
double QueuedOutput::Relay::Now() const { return owner_.host_->Now(); }

QueuedOutput::QueuedOutput(std::unique_ptr<Output> inner, std::size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity), relay_(*this) {}

// After Finish, or when Start failed, there is no thread left to join.
QueuedOutput::~QueuedOutput() {
  {
    const Lock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool QueuedOutput::Start(OutputHost& host, std::string* error) {
  host_ = &host;
  // Runs on the caller's thread before the new one exists, so a failure can be returned at once;
  // host_ is set first because the relay's clock needs it.
  if (!inner_->Start(relay_, error)) return false;
  thread_ = std::thread(&QueuedOutput::Serve, this);
  return true;
}

// A full queue loses the newest event, not the oldest. With a capacity of 3 and three waiting, a
// fourth is dropped and counted, but one marked always becomes the fourth entry.
void QueuedOutput::Post(Event event, bool always) {
  {
    const Lock lock(mutex_);
    if (!always && events_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    events_.push_back(std::move(event));
  }
  wake_.notify_one();
}

void QueuedOutput::Return(Request request) {
  const Lock lock(mutex_);
  requests_.push_back(std::move(request));
}

// The adapter's thread: the events in their order, then the wrapped
// output's Poll, until Finish (or the adapter's end) and an empty queue.
void QueuedOutput::Serve() {
  for (;;) {
    std::deque<Event> batch;
    bool stopping = false;
    {
      Lock lock(mutex_);
      wake_.wait_for(lock, kPollEvery, [this]() REQUIRES(mutex_) {
        return stopping_ || !events_.empty();
      });
      // Taking the whole queue frees the mutex before the events run: the wrapped output may call
      // the relay, whose Return locks it too.
      batch.swap(events_);
      stopping = stopping_;
    }
    for (Event& event : batch) event(*inner_);
    const double now = relay_.Now();
    inner_->Poll(now);
    relay_.log().Flush(now);
    // A batch that held events gets another round, so Finish, queued before the flag is set, still
    // runs.
    if (stopping && batch.empty()) break;
  }
  relay_.log().Flush(relay_.Now(), true);
}

void QueuedOutput::Poll(double /*now*/) {
  std::vector<Request> requests;
  {
    const Lock lock(mutex_);
    requests.swap(requests_);
  }
  // Run without the lock, since a refused write comes straight back through WriteDone into Post,
  // which takes it.
  for (Request& r : requests) r(*host_);
  const long dropped = dropped_;
  if (dropped == toldDropped_) return;
  OutputNotice n;
  n.kind = OutputNotice::kQueueOverflow;
  // Only the drops since the last notice: with 7 dropped and 5 told, the count is 2.
  n.count = dropped - toldDropped_;
  toldDropped_ = dropped;
  host_->Tell(*this, n);
}

void QueuedOutput::ValueChanged(const ValueRecord& record) {
  Post([record](Output& o) { o.ValueChanged(record); });
}

void QueuedOutput::ValueRefreshed(const ValueRecord& record) {
  Post([record](Output& o) { o.ValueRefreshed(record); });
}

void QueuedOutput::StationChanged(int station, bool online) {
  Post([station, online](Output& o) { o.StationChanged(station, online); });
}

void QueuedOutput::StationAnswered(int station, std::int64_t ms) {
  Post([station, ms](Output& o) { o.StationAnswered(station, ms); });
}

void QueuedOutput::LineUp(const std::string& line) {
  Post([line](Output& o) { o.LineUp(line); });
}

void QueuedOutput::LineDown(const std::string& line,
                            const std::string& reason) {
  Post([line, reason](Output& o) { o.LineDown(line, reason); });
}

// The frames live as long as the call: the copy keeps its own.
void QueuedOutput::Exchanged(const ExchangeOutcome& outcome) {
  auto frames = std::make_shared<std::pair<std::string, std::string>>(
      outcome.sent, outcome.answer);
  ExchangeOutcome copy = outcome;
  if (copy.by == this) copy.by = inner_.get();
  Post([copy, frames](Output& o) mutable {
    copy.sent = frames->first;
    copy.answer = frames->second;
    o.Exchanged(copy);
  });
}

// The wrapped output knows its own requests by itself as the asker.
void QueuedOutput::WriteDone(const WriteOutcome& outcome) {
  WriteOutcome copy = outcome;
  if (copy.by == this) copy.by = inner_.get();
  Post([copy](Output& o) { o.WriteDone(copy); });
}

// An outcome the wrapped output waits for: never dropped.
void QueuedOutput::ReadDone(const ReadOutcome& outcome) {
  Post([outcome](Output& o) { o.ReadDone(outcome); }, true);
}

// The count is the group's running total, so a later event makes up for a dropped one.
void QueuedOutput::GroupOverrun(std::size_t group, long overruns) {
  Post([group, overruns](Output& o) { o.GroupOverrun(group, overruns); });
}

void QueuedOutput::Told(const OutputNotice& notice) {
  auto record = std::make_shared<ValueRecord>(
      notice.record != nullptr ? *notice.record : ValueRecord());
  Post([notice, record](Output& o) mutable {
    OutputNotice copy = notice;
    if (copy.record != nullptr) copy.record = record.get();
    o.Told(copy);
  });
}

void QueuedOutput::Reloading(const Config& next) {
  // The caller's configuration may be gone when the event runs, so the event owns a copy.
  auto copy = std::make_shared<Config>(next);
  Post([copy](Output& o) { o.Reloading(*copy); }, true);
}

// Queued behind the events before it, and waited for: what the output
// says last is said before the program goes on.
void QueuedOutput::Finish(bool reloading) {
  Post([reloading](Output& o) { o.Finish(reloading); }, true);
  {
    const Lock lock(mutex_);
    // Set only after the Finish event is queued; the other way round, the thread could find an
    // empty queue and end without it.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace gateway
