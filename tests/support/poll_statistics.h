// The statistics line that zumik-poll prints on standard error at exit:
// "statistics: 12 exchanges, 1 failure, 2 retries, round trip mean 0.52 ms,
// worst 0.90 ms", "round trip n/a" when nothing answered, then ", 40 late
// bytes", ", 2 passes longer than -i" and ", 18 reads of probed stations
// not sent" when there were any, and ", line lost 1 time for 2.31 s" after
// outages (without the time when the run ended with the line).
#ifndef ZUMIK_TESTS_SUPPORT_POLL_STATISTICS_H
#define ZUMIK_TESTS_SUPPORT_POLL_STATISTICS_H

#include <string>

namespace testsupport {

struct PollStatistics {
  bool found = false;
  std::string line;  // as printed
  long exchanges = 0;
  long failures = 0;
  long retries = 0;
  bool answered = false;  // false: the round trip was n/a
  double meanMs = 0;
  double worstMs = 0;
  long lateBytes = 0;  // dropped after -t
  long overruns = 0;   // passes longer than -i
  long unsent = 0;     // reads of stations being probed, not sent
  long outages = 0;
  double outageSeconds = 0;
};

// The last statistics line in the text (standard error of a run).
PollStatistics ParsePollStatistics(const std::string& text);

}  // namespace testsupport

#endif  // ZUMIK_TESTS_SUPPORT_POLL_STATISTICS_H
