/*
 * Keeps the gateway's tallies and writes them as Prometheus text. AddSeriesOf creates the zero
 * entries, CountExchange adds each judged exchange, and MetricsText reads the whole Counters
 * struct top to bottom, passing one growing string through the small writers above it. Every
 * family needs its heading before its sample lines, so a writer calls Family first and Line after.
 * MinuteCount stands apart as a one-minute ring of counts. Nothing here takes a lock: the caller
 * must keep the struct it hands over from changing during the call.
 */
#include "metrics.h"

#include <zumik.h>

#include <cstdio>
#include <cstdlib>

namespace liveview {
namespace {

// The shortest text that reads back as the same double; the values are
// finite (counts, seconds, timestamps).
std::string Number(double value) {
  // The longest text, a sign, 17 digits, the point and an exponent such as e-308, is 24 characters
  // and fits. 0.02 reads back after one digit and stops there, 1234567 needs seven; 17 significant
  // digits are enough for any finite double, so the last round is right when no shorter one was.
  char text[32];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// The two overloads let Labelled take maps keyed by text or by number.
std::string KeyText(const std::string& key) { return key; }
std::string KeyText(int key) { return std::to_string(key); }

// The HELP and TYPE lines that head each metric family.
void Family(std::string* out, const std::string& name, const char* type,
            const char* help) {
  *out += "# HELP " + name + " " + help + "\n";
  *out += "# TYPE " + name + " " + type + "\n";
}

// The labels come as finished pairs without braces: group="2" gives name{group="2"} 5, and empty
// labels give name 5.
void Line(std::string* out, const std::string& name, const std::string& labels,
          const std::string& value) {
  *out += name;
  if (!labels.empty()) *out += "{" + labels + "}";
  *out += " " + value + "\n";
}

// The count is printed as a whole number, not through Number: a double holds whole numbers exactly
// only up to 2 to the power of 53.
void Counter(std::string* out, const std::string& name, const char* help,
             std::uint64_t value) {
  Family(out, name, "counter", help);
  Line(out, name, "", std::to_string(value));
}

void Gauge(std::string* out, const std::string& name, const char* help,
           double value) {
  Family(out, name, "gauge", help);
  Line(out, name, "", Number(value));
}

// A family with one label: one line per key. Label values are reasons,
// results, qualities, versions and numbers of our own making, none with a
// quote or backslash.
template <typename Key, typename Value, typename Text>
void Labelled(std::string* out, const std::string& name, const char* type,
              const char* help, const char* label,
              const std::map<Key, Value>& values, Text text) {
  // The heading is written even for an empty map. The map's order keeps the series in the same
  // order at each scrape.
  Family(out, name, type, help);
  for (const auto& [key, value] : values)
    Line(out, name, std::string(label) + "=\"" + KeyText(key) + "\"",
         text(value));
}

// Two labels on each line, from a map within a map, so Labelled with its single label does not
// serve here.
void Failures(std::string* out, const Counters& c) {
  const std::string name = "zumik_gateway_failures_total";
  Family(out, name, "counter",
         "Requests that failed for good, by station and reason.");
  for (const auto& [station, reasons] : c.failures)
    for (const auto& [reason, count] : reasons)
      Line(out, name,
           "station=\"" + std::to_string(station) + "\",reason=\"" + reason +
               "\"",
           std::to_string(count));
}

// The stores of changes kept while the broker was away: a series for each
// output that has one, the drops by reason.
void Stores(std::string* out, const Counters& c) {
  // Without a store not even the headings appear, unlike the families of Labelled.
  if (c.stores.empty()) return;
  const std::string kept = "zumik_gateway_store_changes_kept";
  Family(out, kept, "gauge",
         "Value changes kept while the broker was away, still to be sent, "
         "by output.");
  // The number kept falls again as changes are sent, hence a gauge; the replayed and dropped ones
  // are totals and carry the counter type.
  for (const auto& [output, s] : c.stores)
    Line(out, kept, "output=\"" + output + "\"", std::to_string(s.kept));
  const std::string replayed = "zumik_gateway_store_changes_replayed_total";
  Family(out, replayed, "counter",
         "Kept value changes sent once the broker was back, marked "
         "historical, by output.");
  for (const auto& [output, s] : c.stores)
    Line(out, replayed, "output=\"" + output + "\"",
         std::to_string(s.replayed));
  const std::string dropped = "zumik_gateway_store_changes_dropped_total";
  Family(out, dropped, "counter",
         "Kept value changes given up, by output and reason: the oldest for "
         "want of room in memory or in the file, read back for a variable "
         "no longer configured, of a station offline when sent.");
  for (const auto& [output, s] : c.stores) {
    // All four reasons are written for each output, also at 0, so a drop series exists as soon as
    // its store does. A new drop field of StoreCounts needs a row here to be seen.
    const std::pair<const char*, long> reasons[] = {
        {"memory", s.droppedMemory},
        {"file", s.droppedFile},
        {"unknown", s.droppedUnknown},
        {"offline", s.droppedOffline}};
    for (const auto& [reason, count] : reasons)
      Line(out, dropped, "output=\"" + output + "\",reason=\"" + reason + "\"",
           std::to_string(count));
  }
}

// As Prometheus's client libraries name them, so that the dashboards
// made for any exporter read them.
void Process(std::string* out, const ProcessFigures& p) {
  // A counter with a fraction: Counter takes whole numbers only, so the heading and the line are
  // written one by one.
  Family(out, "process_cpu_seconds_total", "counter",
         "Total user and system CPU time spent in seconds.");
  Line(out, "process_cpu_seconds_total", "", Number(p.cpuSeconds));
  Gauge(out, "process_resident_memory_bytes", "Resident memory size in bytes.",
        p.residentBytes);
  Gauge(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.",
        p.virtualBytes);
  Gauge(out, "process_start_time_seconds",
        "Start time of the process since unix epoch in seconds.",
        p.startSeconds);
  Gauge(out, "process_open_fds", "Number of open file descriptors.", p.openFds);
  Gauge(out, "process_max_fds", "Maximum number of open file descriptors.",
        p.maxFds);
}

void RoundTrip(std::string* out, const Counters& c) {
  const std::string name = "zumik_gateway_round_trip_seconds";
  Family(out, name, "histogram",
         "Time from a request sent to its answer judged, in seconds.");
  // The counters hold each bucket's own hits, while the format wants every bucket to include the
  // smaller ones. Hits of 0, 0, 1 and 2 in the first four buckets are written as 0, 0, 1 and 3.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kRoundTripBuckets.size(); ++i) {
    cumulative += c.roundTripBuckets[i];
    Line(out, name + "_bucket", "le=\"" + Number(kRoundTripBuckets[i]) + "\"",
         std::to_string(cumulative));
  }
  // The last bucket is the count of all round trips, not the running sum: those above 5 seconds
  // are in no bucket of the array and would be missing from it.
  Line(out, name + "_bucket", "le=\"+Inf\"", std::to_string(c.roundTripCount));
  Line(out, name + "_sum", "", Number(c.roundTripSum));
  Line(out, name + "_count", "", std::to_string(c.roundTripCount));
}

std::string Count(std::uint64_t value) { return std::to_string(value); }
// Milliseconds become seconds with their fraction: 1500 is written as 1.5.
std::string Seconds(std::int64_t ms) { return Number(double(ms) / 1000); }

}  // namespace

// The texts must match what FailureReason returns; a different spelling would leave a series at 0
// for good and start another beside it. The extern declaration in the header is what lets other
// source files link to these const arrays.
const char* const kFailureReasons[6] = {"no_answer",     "check",
                                        "length",        "foreign_no_answer",
                                        "foreign_check", "foreign_length"};

const char* const kLentResults[3] = {"done", "failed", "refused"};
const char* const kLentDropReasons[5] = {"not_allowed", "busy", "garbage",
                                         "vanished", "not_reading"};

// Indexing a map inserts a missing key with the value 0 and leaves a present one alone, so a
// second call adds new stations without resetting counts. A station's last good time is 0, the
// start of 1970, until it has answered.
void AddSeriesOf(Counters* c, const std::vector<int>& stations) {
  for (int station : stations) {
    for (const char* reason : kFailureReasons) c->failures[station][reason];
    c->stationLastGoodMs[station];
  }
  c->writes["ok"];
  c->writes["failed"];
  for (const char* result : kLentResults) c->lentRequests[result];
  for (const char* reason : kLentDropReasons) c->lentClientsDropped[reason];
}

// Turns the library's failure group into label text. A group without a case of its own becomes
// "other", which AddSeriesOf does not create beforehand.
std::string FailureReason(int resultCode) {
  switch (ZumikResultFailureGroup(resultCode)) {
    case ZUMIK_FAIL_CHECK:
      return "check";
    case ZUMIK_FAIL_NO_ANSWER:
      return "no_answer";
    case ZUMIK_FAIL_LENGTH:
      return "length";
    case ZUMIK_FAIL_FOREIGN_CHECK:
      return "foreign_check";
    case ZUMIK_FAIL_FOREIGN_NO_ANSWER:
      return "foreign_no_answer";
    case ZUMIK_FAIL_FOREIGN_LENGTH:
      return "foreign_length";
    default:
      return "other";
  }
}

// Called once for each judged answer or timeout. Repeats and failures are tested separately from
// the total, so exchanges counts both kinds along with the good ones.
void CountExchange(Counters* c, int station, int resultCode,
                   double roundTripSeconds) {
  ++c->exchanges;
  if (ZumikResultIsRepeat(resultCode)) ++c->repeats;
  if (ZumikResultIsFailure(resultCode))
    ++c->failures[station][FailureReason(resultCode)];
  // Finds the first bound that is not below the time; a time equal to a bound belongs to it. 0.02
  // s lands in the 0.02 bucket, 0.021 s in the 0.05 one, and 7 s runs past the end and shows only
  // in the count and the sum.
  std::size_t i = 0;
  while (i < kRoundTripBuckets.size() &&
         roundTripSeconds > kRoundTripBuckets[i])
    ++i;
  if (i < kRoundTripBuckets.size()) ++c->roundTripBuckets[i];
  ++c->roundTripCount;
  c->roundTripSum += roundTripSeconds;
}

// Only reads the counters: the qualities, the version and the process figures must have been
// filled in before the call.
std::string MetricsText(const Counters& c) {
  std::string out;
  Counter(&out, "zumik_gateway_exchanges_total",
          "Exchanges on the line, each answer (or timeout) judged once.",
          c.exchanges);
  Counter(&out, "zumik_gateway_repeats_total",
          "Exchanges whose answer was bad and whose frame was sent again.",
          c.repeats);
  Failures(&out, c);
  RoundTrip(&out, c);
  Gauge(&out, "zumik_gateway_line_up", "1 while the line is open.",
        c.lineUp ? 1 : 0);
  Gauge(&out, "zumik_gateway_broker_connected",
        "1 while the gateway is connected to its MQTT broker.",
        c.brokerConnected ? 1 : 0);
  Labelled(&out, "zumik_gateway_station_last_good_timestamp_seconds", "gauge",
           "When each station last answered well, in seconds since 1970.",
           "station", c.stationLastGoodMs, Seconds);
  Counter(&out, "zumik_gateway_values_published_total",
          "Value messages handed to the broker.", c.published);
  Labelled(&out, "zumik_gateway_writes_total", "counter",
           "Writes asked for over MQTT, by result.", "result", c.writes, Count);
  Counter(&out, "zumik_gateway_sets_dropped_total",
          "Sets on names longer than any variable's, dropped unanswered.",
          c.setsDropped);
  Labelled(&out, "zumik_gateway_poll_group_overruns_total", "counter",
           "Passes of a poll group that did not finish within its period.",
           "group", c.overruns, Count);
  Counter(&out, "zumik_gateway_output_events_dropped_total",
          "Events an output behind a queue had no room for, dropped.",
          c.outputEventsDropped);
  Counter(&out, "zumik_gateway_broker_messages_dropped_total",
          "Messages for the broker its full outgoing queue gave up: older "
          "values of a topic replaced by newer ones, or dropped.",
          c.brokerMessagesGivenUp);
  Counter(&out, "zumik_gateway_lent_exchanges_total",
          "Exchanges on the line for tools through the lent line, repeats "
          "included.",
          c.lentExchanges);
  Family(&out, "zumik_gateway_lent_line_seconds_total", "counter",
         "Line time the lent line's exchanges took, in seconds.");
  // Line time has a fraction, so it too goes around Counter.
  Line(&out, "zumik_gateway_lent_line_seconds_total", "",
       Number(c.lentSeconds));
  Labelled(&out, "zumik_gateway_lent_requests_total", "counter",
           "Requests of tools through the lent line, by result.", "result",
           c.lentRequests, Count);
  Gauge(&out, "zumik_gateway_lent_clients",
        "Tools connected to the lent line now.", double(c.lentClients));
  Labelled(&out, "zumik_gateway_lent_clients_dropped_total", "counter",
           "Connections to the lent line it ended or lost, by why.", "reason",
           c.lentClientsDropped, Count);
  Stores(&out, c);
  Gauge(&out, "zumik_gateway_http_event_clients",
        "Clients of the live page's event stream now.",
        double(c.streamClients));
  Counter(&out, "zumik_gateway_http_event_clients_dropped_total",
          "Event stream clients dropped for not reading.", c.streamsDropped);
  Counter(&out, "zumik_gateway_http_login_failures_total",
          "Logins to the web view refused for a wrong name or password.",
          c.loginFailures);
  Counter(&out, "zumik_gateway_http_logins_limited_total",
          "Requests refused unchecked (429) after too many failed logins "
          "from their address.",
          c.loginsLimited);
  Labelled(&out, "zumik_gateway_variables", "gauge",
           "Variables of the plan by the quality of their last record.",
           "quality", c.variablesByQuality, Count);
  Family(&out, "zumik_gateway_build_info", "gauge",
         "Always 1; the version of the gateway in its label.");
  Line(&out, "zumik_gateway_build_info", "version=\"" + c.version + "\"", "1");
  Process(&out, c.process);
  return out;
}

// Second 125 uses slot 5. If the slot still holds second 65, its old count is thrown away and
// starts again at 1. The second must not be negative, as the remainder is used as an index.
void MinuteCount::Add(std::int64_t second) {
  const std::size_t i = std::size_t(second % 60);
  if (seconds_[i] != second || counts_[i] == 0) {
    seconds_[i] = second;
    counts_[i] = 0;
  }
  ++counts_[i];
}

// Old slots are not cleared but passed over by their second: asked at 125, seconds 66 to 125 count
// and 65 does not. Slots later than the asked second, as after the clock was set back, are left
// out too.
std::uint64_t MinuteCount::Total(std::int64_t second) const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < counts_.size(); ++i)
    if (counts_[i] && seconds_[i] <= second && second - seconds_[i] < 60)
      total += counts_[i];
  return total;
}

}  // namespace liveview
