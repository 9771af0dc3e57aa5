// Repeated events of one kind in the log, summarised per interval: the
// first is logged as it comes, those that follow within the interval are
// counted, and when it is over one line says how many more came and what
// the last of them was. A storm of refused sets is then a line or two per
// interval instead of one per set; an event that comes now and then is
// logged every time.
#ifndef ZUMIK_TOOLS_GATEWAY_LOG_SUMMARY_H
#define ZUMIK_TOOLS_GATEWAY_LOG_SUMMARY_H

#include <functional>
#include <map>
#include <string>

namespace gateway {

class LogSummary {
 public:
  // Where the lines go: Log, or a test's record.
  using Sink = std::function<void(int priority, const std::string& text)>;
  static constexpr double kIntervalSeconds = 10;

  explicit LogSummary(Sink sink, double intervalSeconds = kIntervalSeconds);
  // Logs the event, or counts it when one of the same kind was logged
  // less than the interval ago. The kind names the events in the summary
  // ("refused sets of reactor_sp"); now is in seconds of any steady clock.
  // An event may stand for more than one (count), as a line that says
  // "84 sets refused" does.
  void Event(const std::string& kind, int priority, const std::string& text,
             double now, long count = 1);
  // The summaries of the intervals over by now; with all, of every one
  // (before the program stops).
  void Flush(double now, bool all = false);

 private:
  struct Interval {
    double start = 0;
    long more = 0;  // events counted since the start
    int priority = 0;
    std::string last;
  };
  // Summarises the kind's interval once it is over: a quiet one ends, and
  // one with events counted goes on, counting, from now.
  bool Close(const std::string& kind, Interval& i, double now, bool all);

  Sink sink_;
  double interval_;
  std::map<std::string, Interval> open_;  // by kind
};

// A count with its thousands separated: "9,999".
std::string CountText(long n);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_LOG_SUMMARY_H
