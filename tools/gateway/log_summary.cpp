#include "log_summary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace gateway {

LogSummary::LogSummary(Sink sink, double intervalSeconds)
    : sink_(std::move(sink)), interval_(intervalSeconds) {}

void LogSummary::Event(const std::string& kind, int priority,
                       const std::string& text, double now, long count) {
  const auto found = open_.find(kind);
  if (found == open_.end() || Close(kind, found->second, now, false)) {
    sink_(priority, text);
    Interval& i = open_[kind];
    i = Interval();
    i.start = now;
    return;
  }
  Interval& i = found->second;
  // The summary carries the gravest priority it stands for (LOG_ERR is
  // the smallest number).
  i.priority = i.more == 0 ? priority : std::min(i.priority, priority);
  i.more += count;
  i.last = text;
}

void LogSummary::Flush(double now, bool all) {
  for (auto i = open_.begin(); i != open_.end();)
    i = Close(i->first, i->second, now, all) ? open_.erase(i) : std::next(i);
}

// True when the kind's interval has ended quiet: the next event of the
// kind is logged as it comes.
bool LogSummary::Close(const std::string& kind, Interval& i, double now,
                       bool all) {
  const double elapsed = now - i.start;
  if (elapsed < interval_ && !all) return false;
  if (i.more == 0) return true;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, elapsed < 10 ? "%.1f" : "%.0f",
                elapsed);
  sink_(i.priority, "... and " + CountText(i.more) + " more " + kind + " in " +
                        seconds + " s; the last: " + i.last);
  i = Interval();
  i.start = now;
  return all;
}

std::string CountText(long n) {
  std::string digits = std::to_string(std::labs(n));
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, ",");
  return (n < 0 ? "-" : "") + digits;
}

}  // namespace gateway
