// The three ways zumik-poll prints: a live table for people, JSON lines and
// CSV for scripts; and the statistics line at exit.
#ifndef ZUMIK_TOOLS_POLL_REPORT_H
#define ZUMIK_TOOLS_POLL_REPORT_H

#include <cstdio>
#include <memory>
#include <string>

#include "poller.h"

namespace zpoll {

// Picks the reporter the options ask for; kAuto is the table on a terminal
// and JSON lines elsewhere. Quiet prints no values at all.
std::unique_ptr<Reporter> MakeReporter(const Options& options, FILE* out,
                                       bool outIsTerminal,
                                       const std::string& header);

// "statistics: 12 exchanges, 0 failures, 1 retries, round trip mean 1.20 ms,
// worst 3.40 ms"
std::string StatisticsLine(const Statistics& s);

// How a variable's bytes show: decoded singles for area 0, hex for the
// other areas (nothing caches them) or when asked.
std::string ValueText(const Variable& v, const std::string& bytes, bool hex);

// Wall-clock time as "2024-05-01T12:00:00.123Z".
std::string Timestamp();

}  // namespace zpoll

#endif  // ZUMIK_TOOLS_POLL_REPORT_H
