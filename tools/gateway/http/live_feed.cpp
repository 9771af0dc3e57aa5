/*
 * Holds the state behind the web view: each variable's last record and trend, the stations' state
 * and the counters. Notifications from the gateway change that state under mutex_ and, where the
 * page should hear of it, append an event to a bounded queue. Each stream reader keeps its own
 * cursor into the queue: OpenStream gives it a snapshot and a starting point, Next waits for what
 * follows, and StreamClosed ends it. The private helpers that push events or build shared text
 * take no lock, so their callers must hold it.
 */
#include "live_feed.h"

#include <zumik.h>

#include <chrono>

#include "json.h"
#include "payload.h"
#include "tool_start.h"

namespace liveview {
namespace {

// Records stay in the page's stream as one event each; a chunk of the
// stream carries at most this much, so that a reader holds the lock only
// for a short copy.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Reads that changed nothing go to the stream together, at most this often:
// the page counts a value's age from its last read without an event per
// read.
constexpr std::int64_t kReadsEveryMs = 1000;

// The failures' minute counts on the monotonic clock: a change of the
// wall clock neither empties nor doubles it.
std::int64_t SteadySecond() {
  using namespace std::chrono;
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Bool(bool value) { return value ? "true" : "false"; }

// When the record's value was read, which the page's age counts from, as
// the stream and the snapshot carry it: null for a value never read.
std::string MsJson(const ValueRecord& record) {
  return record.readMs == 0 ? "null" : std::to_string(record.readMs);
}

// The blank line ends the event. The data must hold no raw line break, since a stream reader would
// take what follows it for another field.
std::string StreamEvent(const char* name, const std::string& data) {
  return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

}  // namespace

LiveFeed::LiveFeed(const FeedLimits& limits) : limits_(limits) {}

// Replaces the plan while streams may be open. The new tables are built before the lock is taken
// and then swapped in, so readers see either the old plan or the new one. Records and trends start
// empty; KeepHistories can fill the trends afterwards.
void LiveFeed::SetVariables(const std::vector<Variable>& variables) {
  const std::size_t capacity = HistoryCapacity(
      limits_.historySamples, limits_.historyBytes, variables.size());
  std::vector<Entry> entries;
  std::map<std::string, std::size_t> index;
  std::map<int, std::uint64_t> overruns;
  std::map<int, Station> stations;
  std::vector<int> numbers;
  for (const Variable& v : variables) {
    // The index holds places in entries, so the two must be replaced together. If a name came
    // twice, the later entry would be the one found.
    index[v.name] = entries.size();
    entries.push_back({v, std::nullopt, History(capacity)});
    overruns[v.group] = 0;
    stations[v.station];
    numbers.push_back(v.station);
  }
  const gateway::Lock lock(mutex_);
  entries_.swap(entries);
  index_.swap(index);
  // The pending places refer to the entries just swapped out and would point at other variables,
  // or past the end, in the new list.
  readsPending_.clear();
  stations_.swap(stations);
  AddSeriesOf(&counters_, numbers);
  // Groups counted before keep their totals over the zeros set above, so a new plan does not set a
  // counter back.
  for (const auto& [group, count] : counters_.overruns) overruns[group] = count;
  counters_.overruns.swap(overruns);
  // Open streams get the whole new plan as one event and need not reconnect.
  PushEvent(StreamEvent("snapshot", SnapshotJson(host::WallMs())));
}

std::vector<KeptHistory> LiveFeed::Histories() const {
  const gateway::Lock lock(mutex_);
  std::vector<KeptHistory> kept;
  for (const Entry& e : entries_)
    kept.push_back(
        {e.variable.name, e.variable.source, e.history.Since(INT64_MIN)});
  return kept;
}

// Call it after SetVariables, which makes the entries it fills. A trend is taken over only when
// both name and source match, so a name that now reads something else starts afresh. A filled
// trend replaces what the entry had gathered so far.
void LiveFeed::KeepHistories(const std::vector<KeptHistory>& kept) {
  const gateway::Lock lock(mutex_);
  for (const KeptHistory& k : kept) {
    const auto found = index_.find(k.name);
    if (found == index_.end()) continue;
    Entry& e = entries_[found->second];
    if (e.variable.source != k.source) continue;
    const std::size_t room = e.history.capacity();
    // When the ring became shorter the newest samples are kept: with 5 samples and room for 3,
    // copying starts at 2. With no room it starts at the end and copies nothing.
    const std::size_t from =
        k.samples.size() > room ? k.samples.size() - room : 0;
    History history(room);
    for (std::size_t i = from; i < k.samples.size(); ++i)
      history.Add(k.samples[i]);
    e.history = history;
  }
}

// ms is the time of the value's last read (null for none yet), which the
// page's age counts from; at is when the record became what it is: the value's
// time when good, now when it turned bad or stale, where its trend has a gap.
void LiveFeed::ValueChanged(const ValueRecord& record) {
  const std::int64_t ms = record.readMs;
  const std::int64_t now = host::WallMs();
  const std::int64_t at = record.quality == Quality::kGood ? ms : now;
  const std::string payload = gateway::ValuePayload(record);
  const gateway::Lock lock(mutex_);
  // Reads that are due go out before the record is replaced, so their event carries the earlier
  // read times and stands before this value's.
  PushReads(now);
  const auto found = index_.find(record.name);
  if (found == index_.end()) return;
  Entry& e = entries_[found->second];
  e.record = record;
  e.history.Add(
      {at, float(record.value), std::uint8_t(record.quality), record.hasValue});
  PushEvent(StreamEvent("value", "{\"name\":" + JsonString(record.name) +
                                     ",\"ms\":" + MsJson(record) +
                                     ",\"at\":" + std::to_string(at) +
                                     ",\"payload\":" + payload + "}"));
}

void LiveFeed::ValueRefreshed(const ValueRecord& record) {
  const std::int64_t now = host::WallMs();
  const gateway::Lock lock(mutex_);
  const auto found = index_.find(record.name);
  if (found == index_.end()) return;
  Entry& e = entries_[found->second];
  e.record = record;
  // The flag keeps a variable in the list once, however often it is read between two events; the
  // event takes the time from the record, hence from the latest read.
  if (!e.readPending) {
    e.readPending = true;
    readsPending_.push_back(found->second);
  }
  PushReads(now);
}

// Sends the collected read times as one event, with mutex_ held. After a push at 10000 ms, a call
// at 10600 leaves them waiting and one at 11000 sends them. There is no timer: they wait for the
// next ValueChanged or ValueRefreshed.
void LiveFeed::PushReads(std::int64_t nowMs) {
  if (readsPending_.empty() || nowMs - readsPushedMs_ < kReadsEveryMs) return;
  readsPushedMs_ = nowMs;
  std::string data = "{";
  for (std::size_t i : readsPending_) {
    Entry& e = entries_[i];
    e.readPending = false;
    if (data.size() > 1) data += ",";
    // The record is there, since ValueRefreshed sets it before it lists the entry.
    data += JsonString(e.variable.name) + ":" + MsJson(*e.record);
  }
  readsPending_.clear();
  PushEvent(StreamEvent("reads", data + "}"));
}

void LiveFeed::ValuePublished(const ValueRecord&) {
  const gateway::Lock lock(mutex_);
  ++counters_.published;
}

void LiveFeed::LineUp(const std::string&) { SetLine(true); }
void LiveFeed::LineDown(const std::string&, const std::string&) {
  SetLine(false);
}
void LiveFeed::BrokerConnected() { SetBroker(true); }
void LiveFeed::BrokerDisconnected(const std::string&) { SetBroker(false); }

// A repeated report of the same state returns early and makes no event. When the line goes down,
// the status event comes first, followed by one stations event for each station whose state
// changes.
void LiveFeed::SetLine(bool up) {
  const gateway::Lock lock(mutex_);
  if (counters_.lineUp == up) return;
  counters_.lineUp = up;
  PushStatus();
  // Without the line no station answers; each is online again with its
  // next good answer.
  if (!up)
    for (auto& [number, station] : stations_) SetStationOnline(&station, false);
}

void LiveFeed::SetBroker(bool connected) {
  const gateway::Lock lock(mutex_);
  if (counters_.brokerConnected == connected) return;
  counters_.brokerConnected = connected;
  PushStatus();
}

// A station is online while its last answer, repeats aside, was good, as
// the gateway publishes it on station/N/status.
void LiveFeed::Exchanged(const gateway::ExchangeOutcome& outcome) {
  const bool failed = ZumikResultIsFailure(outcome.code);
  const gateway::Lock lock(mutex_);
  // Repeats and stations outside the plan are counted here too; only the online state and the
  // minute's failures below leave them out.
  CountExchange(&counters_, outcome.station, outcome.code,
                outcome.roundTripMs / 1000);
  const auto found = stations_.find(outcome.station);
  if (outcome.repeat || found == stations_.end()) return;
  if (failed) found->second.failures.Add(SteadySecond());
  SetStationOnline(&found->second, !failed);
}

// online has three states: below 0 for not known yet, shown as null, then 0 and 1. An unknown
// station therefore differs from both, and its first result makes an event.
void LiveFeed::SetStationOnline(Station* station, bool online) {
  if (station->online == int(online)) return;
  station->online = int(online);
  PushEvent(StreamEvent("stations", StationsText()));
}

void LiveFeed::LoginRefused(bool limited) {
  const gateway::Lock lock(mutex_);
  ++(limited ? counters_.loginsLimited : counters_.loginFailures);
}

void LiveFeed::WriteDone(const gateway::WriteOutcome& outcome) {
  const gateway::Lock lock(mutex_);
  ++counters_.writes[outcome.ok ? "ok" : "failed"];
}

void LiveFeed::SetDropped() {
  const gateway::Lock lock(mutex_);
  ++counters_.setsDropped;
}

void LiveFeed::EventsOverflowed(long count) {
  const gateway::Lock lock(mutex_);
  counters_.outputEventsDropped += std::uint64_t(count);
}

void LiveFeed::BrokerMessagesGivenUp(long count) {
  const gateway::Lock lock(mutex_);
  counters_.brokerMessagesGivenUp += std::uint64_t(count);
}

// Told passes only the four lent kinds, so default stands for kLentClientDropped; another kind
// sent here would be counted as a dropped client. lentClients is a level and is set, while the
// others add up.
void LiveFeed::CountLent(const gateway::OutputNotice& n) {
  using gateway::OutputNotice;
  const gateway::Lock lock(mutex_);
  switch (n.kind) {
    case OutputNotice::kLentExchange:
      ++counters_.lentExchanges;
      counters_.lentSeconds += n.seconds;
      break;
    case OutputNotice::kLentRequest:
      ++counters_.lentRequests[n.text];
      break;
    case OutputNotice::kLentClients:
      counters_.lentClients = std::uint64_t(n.count);
      break;
    default:
      ++counters_.lentClientsDropped[n.text];
      break;
  }
}

// Sorts the notices of the output side to their handlers. Those take mutex_ themselves, so it must
// not be held here; only kStore, which has no handler, locks in its own case.
void LiveFeed::Told(const gateway::OutputNotice& n) {
  using gateway::OutputNotice;
  switch (n.kind) {
    case OutputNotice::kBrokerConnected:
      BrokerConnected();
      break;
    case OutputNotice::kBrokerDisconnected:
      BrokerDisconnected(n.text);
      break;
    case OutputNotice::kPublished:
      ValuePublished(*n.record);
      break;
    case OutputNotice::kSetDropped:
      SetDropped();
      break;
    case OutputNotice::kQueueOverflow:
      EventsOverflowed(n.count);
      break;
    case OutputNotice::kBrokerGaveUp:
      BrokerMessagesGivenUp(n.count);
      break;
    case OutputNotice::kLentExchange:
    case OutputNotice::kLentRequest:
    case OutputNotice::kLentClients:
    case OutputNotice::kLentClientDropped:
      CountLent(n);
      break;
    case OutputNotice::kStore: {
      const gateway::Lock lock(mutex_);
      counters_.stores[n.text] = n.store;
      break;
    }
  }
}

void LiveFeed::GroupOverrun(std::size_t group, long overruns) {
  const gateway::Lock lock(mutex_);
  // Numbered from 1, as the plan and the log name the groups.
  counters_.overruns[int(group) + 1] = std::uint64_t(overruns);
}

void LiveFeed::StationAnswered(int station, std::int64_t ms) {
  const gateway::Lock lock(mutex_);
  // The lookup makes a missing entry with 0, which stands for a station that never answered. The
  // new time is stored before the event is built, so that the event already carries it.
  std::int64_t& last = counters_.stationLastGoodMs[station];
  const bool first = last == 0;
  last = ms;
  // The page hears of a first answer at once; later ones it reads as it
  // polls.
  if (first && stations_.count(station))
    PushEvent(StreamEvent("stations", StationsText()));
}

std::string LiveFeed::ValuesJson() const {
  const gateway::Lock lock(mutex_);
  std::string json = "{";
  for (const Entry& e : entries_) {
    if (!e.record) continue;
    if (json.size() > 1) json += ",";
    json +=
        JsonString(e.variable.name) + ":" + gateway::ValuePayload(*e.record);
  }
  return json + "}";
}

std::string LiveFeed::StationsJson() const {
  const gateway::Lock lock(mutex_);
  return StationsText();
}

// Needs mutex_ held; StationsJson is the variant that takes it. The failures are totalled at the
// current monotonic second, the same clock Exchanged adds them with, so the two stay comparable.
std::string LiveFeed::StationsText() const {
  const std::int64_t second = SteadySecond();
  std::string json = "[";
  for (const auto& [number, station] : stations_) {
    if (json.size() > 1) json += ",";
    // The metrics keep every station's series from the start, at 0.
    const auto good = counters_.stationLastGoodMs.find(number);
    const std::int64_t lastGood =
        good == counters_.stationLastGoodMs.end() ? 0 : good->second;
    json +=
        "{\"station\":" + std::to_string(number) + ",\"online\":" +
        (station.online < 0 ? "null" : Bool(station.online == 1)) +
        ",\"last_good_ms\":" +
        (lastGood == 0 ? "null" : std::to_string(lastGood)) +
        ",\"failures_1m\":" + std::to_string(station.failures.Total(second)) +
        "}";
  }
  return json + "]";
}

// An unknown name gives false and leaves json untouched. With nowMs 10000 and seconds 1.5, the
// samples from 8500 on are returned, and one without a value is written with null in its place.
bool LiveFeed::HistoryJson(const std::string& name, double seconds,
                           std::int64_t nowMs, std::string* json) const {
  std::vector<Sample> samples;
  std::string unit;
  {
    const gateway::Lock lock(mutex_);
    const auto found = index_.find(name);
    if (found == index_.end()) return false;
    const Entry& e = entries_[found->second];
    unit = e.variable.unit;
    samples = e.history.Since(nowMs - std::int64_t(seconds * 1000));
  }
  // The text is made after the lock: the feed waits only for the copy.
  *json = "{\"name\":" + JsonString(name) + ",\"unit\":" + JsonString(unit) +
          ",\"samples\":[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    if (i) *json += ",";
    *json +=
        "[" + std::to_string(s.timeMs) + "," +
        JsonValue(s.hasValue ? std::optional<float>(s.value) : std::nullopt) +
        "," + JsonString(gateway::QualityName(Quality(s.quality))) + "]";
  }
  *json += "]}";
  return true;
}

// The counters are copied under the lock; reading the process figures and writing the text happen
// after it, so a slow scrape does not hold up the gateway.
std::string LiveFeed::MetricsText() const {
  Counters copy;
  {
    const gateway::Lock lock(mutex_);
    copy = counters_;
    // Naming the three qualities creates their entries, so each is reported even at 0. A variable
    // with no record yet counts as stale.
    for (const char* q : {"good", "bad", "stale"}) copy.variablesByQuality[q];
    for (const Entry& e : entries_)
      ++copy.variablesByQuality[gateway::QualityName(
          e.record ? e.record->quality : Quality::kStale)];
  }
  copy.version = serial::ToolVersion();
  copy.process = ReadProcessFigures();
  // The namespace is needed: inside the class the plain name would find this method instead of the
  // free function.
  return liveview::MetricsText(copy);
}

// The snapshot and the cursor are taken under one lock, so no event falls between them and none
// already in the snapshot is sent again. False means the limit is reached and nothing was counted;
// after true the caller owes one StreamClosed.
bool LiveFeed::OpenStream(std::size_t maxClients, std::uint64_t* cursor,
                          std::string* snapshotEvent) {
  const gateway::Lock lock(mutex_);
  if (counters_.streamClients >= maxClients) return false;
  ++counters_.streamClients;
  *snapshotEvent = StreamEvent("snapshot", SnapshotJson(host::WallMs()));
  *cursor = firstSeq_ + events_.size();
  return true;
}

// Cursors are running event numbers, and firstSeq_ is that of the oldest event still held. With
// firstSeq_ 100 and 20 events the end is 120: a cursor at 118 gets two events, one at 120 waits,
// and one at 99 has lost events and is told kDropped. When the wait runs out, the chunk keeps its
// default kind and no text.
StreamChunk LiveFeed::Next(std::uint64_t* cursor, int waitMs) {
  gateway::Lock lock(mutex_);
  const auto end = [this]()
                       REQUIRES(mutex_) { return firstSeq_ + events_.size(); };
  wake_.wait_for(lock, std::chrono::milliseconds(waitMs),
                 [&]()
                     REQUIRES(mutex_) { return closed_ || *cursor != end(); });
  StreamChunk chunk;
  // Closing comes first, so a reader ends even when events are still waiting for it.
  if (closed_) {
    chunk.kind = StreamChunk::kClosed;
  } else if (*cursor < firstSeq_) {
    chunk.kind = StreamChunk::kDropped;
  } else if (*cursor != end()) {
    chunk.kind = StreamChunk::kText;
    // The size is tested before each event is added, so events are never split and at least one
    // goes out, even if it alone is longer than kChunkBytes. A chunk can thus pass that size by
    // part of its last event.
    while (*cursor != end() && chunk.text.size() < kChunkBytes)
      chunk.text += events_[(*cursor)++ - firstSeq_];
  }
  return chunk;
}

void LiveFeed::StreamClosed(bool dropped) {
  const gateway::Lock lock(mutex_);
  --counters_.streamClients;
  if (dropped) ++counters_.streamsDropped;
}

// The flag can be cleared again, after which streams can be served once more. Waiting readers are
// woken after the lock is released, so they need not wait for it at once.
void LiveFeed::SetStreamsClosed(bool closed) {
  {
    const gateway::Lock lock(mutex_);
    closed_ = closed;
  }
  wake_.notify_all();
}

// Needs mutex_ held. Old events give way when there are too many or their bytes exceed the limit:
// with a limit of 100 bytes, events of 60 and 50 leave only the second. The byte limit spares the
// last event, so a snapshot longer than the limit still reaches the readers. Each removal moves
// firstSeq_, by which Next sees that a reader fell behind.
void LiveFeed::PushEvent(const std::string& event) {
  events_.push_back(event);
  eventBytes_ += event.size();
  while (events_.size() > limits_.eventCount ||
         (eventBytes_ > limits_.eventBytes && events_.size() > 1)) {
    eventBytes_ -= events_.front().size();
    events_.pop_front();
    ++firstSeq_;
  }
  wake_.notify_all();
}

void LiveFeed::PushStatus() {
  PushEvent(StreamEvent(
      "status", "{\"line\":" + Bool(counters_.lineUp) +
                    ",\"broker\":" + Bool(counters_.brokerConnected) + "}"));
}

// Needs mutex_ held, as it reads the entries, counters and stations together.
std::string LiveFeed::SnapshotJson(std::int64_t nowMs) const {
  std::string json = "{\"now\":" + std::to_string(nowMs) +
                     ",\"line\":" + Bool(counters_.lineUp) +
                     ",\"broker\":" + Bool(counters_.brokerConnected) +
                     ",\"stations\":" + StationsText() + ",\"variables\":[";
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (i) json += ",";
    json += "{\"name\":" + JsonString(e.variable.name) +
            ",\"station\":" + std::to_string(e.variable.station) +
            ",\"unit\":" + JsonString(e.variable.unit) +
            ",\"group\":" + std::to_string(e.variable.group) +
            ",\"decimals\":" + std::to_string(e.variable.decimals) +
            ",\"step\":" + Bool(e.variable.step);
    // A variable not read yet is listed without ms and payload, so the page still learns its name
    // and unit.
    if (e.record)
      json += ",\"ms\":" + MsJson(*e.record) +
              ",\"payload\":" + gateway::ValuePayload(*e.record);
    json += "}";
  }
  return json + "]}";
}

}  // namespace liveview
