#include "live_feed.h"

#include <chrono>

#include "gateway.h"
#include "json.h"
#include "tool_start.h"

namespace liveview {
namespace {

// Records stay in the page's stream as one event each; a chunk of the
// stream carries at most this much, so that a reader holds the lock only
// for a short copy.
constexpr std::size_t kChunkBytes = 64 * 1024;

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
      .count();
}

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string StreamEvent(const char* name, const std::string& data) {
  return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

}  // namespace

LiveFeed::LiveFeed(const FeedLimits& limits) : limits_(limits) {}

void LiveFeed::SetVariables(const std::vector<Variable>& variables) {
  const std::size_t capacity = HistoryCapacity(
      limits_.historySamples, limits_.historyBytes, variables.size());
  std::vector<Entry> entries;
  std::map<std::string, std::size_t> index;
  std::map<int, std::uint64_t> overruns;
  std::vector<int> stations;
  for (const Variable& v : variables) {
    index[v.name] = entries.size();
    entries.push_back({v, std::nullopt, History(capacity)});
    overruns[v.group] = 0;
    stations.push_back(v.station);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.swap(entries);
  index_.swap(index);
  AddSeriesOf(&counters_, stations);
  for (const auto& [group, count] : counters_.overruns) overruns[group] = count;
  counters_.overruns.swap(overruns);
  PushEvent(StreamEvent("snapshot", SnapshotJson(NowMs())));
}

std::vector<KeptHistory> LiveFeed::Histories() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<KeptHistory> kept;
  for (const Entry& e : entries_)
    kept.push_back(
        {e.variable.name, e.variable.source, e.history.Since(INT64_MIN)});
  return kept;
}

void LiveFeed::KeepHistories(const std::vector<KeptHistory>& kept) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const KeptHistory& k : kept) {
    const auto found = index_.find(k.name);
    if (found == index_.end()) continue;
    Entry& e = entries_[found->second];
    if (e.variable.source != k.source) continue;
    const std::size_t room = e.history.capacity();
    const std::size_t from =
        k.samples.size() > room ? k.samples.size() - room : 0;
    History history(room);
    for (std::size_t i = from; i < k.samples.size(); ++i)
      history.Add(k.samples[i]);
    e.history = history;
  }
}

void LiveFeed::ValueChanged(const ValueRecord& record) {
  const std::int64_t ms = ParseIsoTime(record.time);
  const std::string payload = gateway::ValuePayload(record);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = index_.find(record.name);
  if (found == index_.end()) return;
  Entry& e = entries_[found->second];
  e.record = record;
  if (record.hasValue)
    e.history.Add({ms, float(record.value), std::uint8_t(record.quality)});
  PushEvent(StreamEvent("value", "{\"name\":" + JsonString(record.name) +
                                     ",\"ms\":" + std::to_string(ms) +
                                     ",\"payload\":" + payload + "}"));
}

void LiveFeed::ValuePublished(const ValueRecord&) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.published;
}

void LiveFeed::LineUp(const std::string&) { SetLine(true); }
void LiveFeed::LineDown(const std::string&, const std::string&) {
  SetLine(false);
}
void LiveFeed::BrokerConnected() { SetBroker(true); }
void LiveFeed::BrokerDisconnected(const std::string&) { SetBroker(false); }

void LiveFeed::SetLine(bool up) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (counters_.lineUp == up) return;
  counters_.lineUp = up;
  PushStatus();
}

void LiveFeed::SetBroker(bool connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (counters_.brokerConnected == connected) return;
  counters_.brokerConnected = connected;
  PushStatus();
}

void LiveFeed::Exchanged(const gateway::ExchangeOutcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  CountExchange(&counters_, outcome.station, outcome.code,
                outcome.roundTripMs / 1000);
}

void LiveFeed::WriteDone(const gateway::WriteOutcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.writes[outcome.ok ? "ok" : "failed"];
}

void LiveFeed::GroupOverrun(std::size_t group, long overruns) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Numbered from 1, as the plan and the log name the groups.
  counters_.overruns[int(group) + 1] = std::uint64_t(overruns);
}

void LiveFeed::StationAnswered(int station, const std::string& time) {
  const std::int64_t ms = ParseIsoTime(time);
  std::lock_guard<std::mutex> lock(mutex_);
  counters_.stationLastGoodMs[station] = ms;
}

std::string LiveFeed::ValuesJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string json = "{";
  for (const Entry& e : entries_) {
    if (!e.record) continue;
    if (json.size() > 1) json += ",";
    json +=
        JsonString(e.variable.name) + ":" + gateway::ValuePayload(*e.record);
  }
  return json + "}";
}

bool LiveFeed::HistoryJson(const std::string& name, double seconds,
                           std::int64_t nowMs, std::string* json) const {
  std::vector<Sample> samples;
  std::string unit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
    *json += "[" + std::to_string(s.timeMs) + "," + JsonValue(s.value) + "," +
             JsonString(gateway::QualityName(Quality(s.quality))) + "]";
  }
  *json += "]}";
  return true;
}

std::string LiveFeed::MetricsText() const {
  Counters copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    copy = counters_;
    for (const char* q : {"good", "bad", "stale"}) copy.variablesByQuality[q];
    for (const Entry& e : entries_)
      ++copy.variablesByQuality[gateway::QualityName(
          e.record ? e.record->quality : Quality::kStale)];
  }
  copy.version = serial::ToolVersion();
  copy.process = ReadProcessFigures();
  return liveview::MetricsText(copy);
}

std::size_t LiveFeed::historyCapacity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.empty() ? 0 : entries_.front().history.capacity();
}

bool LiveFeed::OpenStream(std::size_t maxClients, std::uint64_t* cursor,
                          std::string* snapshotEvent) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (counters_.streamClients >= maxClients) return false;
  ++counters_.streamClients;
  *snapshotEvent = StreamEvent("snapshot", SnapshotJson(NowMs()));
  *cursor = firstSeq_ + events_.size();
  return true;
}

StreamChunk LiveFeed::Next(std::uint64_t* cursor, int waitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto end = [this] { return firstSeq_ + events_.size(); };
  wake_.wait_for(lock, std::chrono::milliseconds(waitMs),
                 [&] { return closed_ || *cursor != end(); });
  StreamChunk chunk;
  if (closed_) {
    chunk.kind = StreamChunk::kClosed;
  } else if (*cursor < firstSeq_) {
    chunk.kind = StreamChunk::kDropped;
  } else if (*cursor != end()) {
    chunk.kind = StreamChunk::kText;
    while (*cursor != end() && chunk.text.size() < kChunkBytes)
      chunk.text += events_[(*cursor)++ - firstSeq_];
  }
  return chunk;
}

void LiveFeed::StreamClosed(bool dropped) {
  std::lock_guard<std::mutex> lock(mutex_);
  --counters_.streamClients;
  if (dropped) ++counters_.streamsDropped;
}

void LiveFeed::SetStreamsClosed(bool closed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = closed;
  }
  wake_.notify_all();
}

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

std::string LiveFeed::SnapshotJson(std::int64_t nowMs) const {
  std::string json = "{\"now\":" + std::to_string(nowMs) +
                     ",\"line\":" + Bool(counters_.lineUp) +
                     ",\"broker\":" + Bool(counters_.brokerConnected) +
                     ",\"variables\":[";
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (i) json += ",";
    json += "{\"name\":" + JsonString(e.variable.name) +
            ",\"station\":" + std::to_string(e.variable.station) +
            ",\"unit\":" + JsonString(e.variable.unit) +
            ",\"group\":" + std::to_string(e.variable.group);
    if (e.record)
      json += ",\"ms\":" + std::to_string(ParseIsoTime(e.record->time)) +
              ",\"payload\":" + gateway::ValuePayload(*e.record);
    json += "}";
  }
  return json + "]}";
}

}  // namespace liveview
