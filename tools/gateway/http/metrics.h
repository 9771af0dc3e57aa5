// The gateway's figures for a monitoring system, and their text in the
// Prometheus exposition format (version 0.0.4).
#ifndef ZUMIK_TOOLS_GATEWAY_HTTP_METRICS_H
#define ZUMIK_TOOLS_GATEWAY_HTTP_METRICS_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output.h"

namespace liveview {

// Upper bounds of the round trip histogram's buckets, in seconds: a 9600
// baud exchange takes about 20 ms, a timeout a few hundred.
constexpr std::array<double, 11> kRoundTripBuckets = {
    0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5};

// The process as Prometheus's client libraries describe theirs, read at
// each scrape.
struct ProcessFigures {
  double cpuSeconds = 0;  // user and system
  double residentBytes = 0;
  double virtualBytes = 0;
  double startSeconds = 0;  // since 1970
  double openFds = 0;
  double maxFds = 0;
};

// Of this process; a figure that cannot be read stays 0.
ProcessFigures ReadProcessFigures();

// The failure reasons the metrics know (FailureReason's), each a series
// of every station from the start.
extern const char* const kFailureReasons[6];

struct Counters {
  std::uint64_t exchanges = 0;  // every answer judged, repeats included
  std::uint64_t repeats = 0;
  // Failed for good, by station and reason.
  std::map<int, std::map<std::string, std::uint64_t>> failures;
  std::array<std::uint64_t, kRoundTripBuckets.size()> roundTripBuckets{};
  std::uint64_t roundTripCount = 0;
  double roundTripSum = 0;
  bool lineUp = false;
  bool brokerConnected = false;
  std::map<int, std::int64_t> stationLastGoodMs;
  std::uint64_t published = 0;
  std::map<std::string, std::uint64_t> writes;  // by result
  std::uint64_t setsDropped = 0;          // on names longer than any variable's
  std::map<int, std::uint64_t> overruns;  // by poll group
  // Events a queued output had no room for (queued_output.h).
  std::uint64_t outputEventsDropped = 0;
  std::uint64_t brokerMessagesGivenUp = 0;
  // The lent line (zumik-poll --via): its exchanges and the line time they
  // took, its requests by result, the tools connected now and the
  // connections it ended, by why.
  std::uint64_t lentExchanges = 0;
  double lentSeconds = 0;
  std::map<std::string, std::uint64_t> lentRequests;
  std::uint64_t lentClients = 0;
  std::map<std::string, std::uint64_t> lentClientsDropped;
  // The stores of the changes the broker could not take, by output
  // ("mqtt", "sparkplug"), as they told them last.
  std::map<std::string, gateway::StoreCounts> stores;
  // The web view's own.
  std::uint64_t streamClients = 0;
  std::uint64_t streamsDropped = 0;
  std::uint64_t loginFailures = 0;  // a wrong name or password
  std::uint64_t loginsLimited = 0;  // refused unheard: too many failures
  // Filled at each scrape: the variables by the quality of their records
  // (a variable not yet published counts as stale), the build, the
  // process.
  std::map<std::string, std::uint64_t> variablesByQuality;
  std::string version;
  ProcessFigures process;
};

// Events of the last minute, in one-second steps: what a station's tile
// shows as its failures.
class MinuteCount {
 public:
  void Add(std::int64_t second);
  // The events of the 60 seconds up to and including this one.
  std::uint64_t Total(std::int64_t second) const;

 private:
  std::array<std::uint32_t, 60> counts_{};
  std::array<std::int64_t, 60> seconds_{};  // of each count
};

// The results of the lent line's requests, and why it ends a connection
// other than at the tool's own end, as the metrics label them.
extern const char* const kLentResults[3];
extern const char* const kLentDropReasons[5];

// Every series a plan of these stations and groups has, at 0: a series
// that appears only with its first event cannot be alerted on before.
void AddSeriesOf(Counters* counters, const std::vector<int>& stations);

// The reason label of a failure code of DataCom: "no_answer", "check",
// "length", the foreign ones with "foreign_" before; "other" for a code
// that is no failure.
std::string FailureReason(int resultCode);

// Counts one exchange's outcome with a station into the counters.
void CountExchange(Counters* counters, int station, int resultCode,
                   double roundTripSeconds);

std::string MetricsText(const Counters& counters);

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_METRICS_H
