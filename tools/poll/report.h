// Everything zumik-poll prints: the values as a live table for people or as
// JSON lines or CSV for scripts (one vocabulary for both), the trace,
// warnings, the line's outages, and the statistics line at exit.
#ifndef ZUMIK_TOOLS_POLL_REPORT_H
#define ZUMIK_TOOLS_POLL_REPORT_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "poller.h"

namespace zpoll {

// The program's standard output and error. The first write that fails is
// kept: it ends the run (exit 5; a closed pipe, quietly).
class Console {
 public:
  Console(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  // Writes the text as it is and flushes it.
  void Out(const std::string& text) { Put(out_, text); }
  void Err(const std::string& text) { Put(err_, text); }

  bool failed() const { return error_ != 0; }
  int error() const { return error_; }  // errno of the first failure
  bool closedPipe() const;

 private:
  void Put(std::FILE* f, const std::string& text);

  std::FILE* out_;
  std::FILE* err_;
  int error_ = 0;
};

// The names of the fields of a record, in the order of the CSV columns:
// the one vocabulary of the JSON lines and the CSV rows.
const std::vector<std::string>& RecordFields();

// Picks the reporter the options ask for; kAuto is the table on a terminal
// and JSON lines elsewhere. Quiet prints no values, only failures. The
// table fits `width` columns (0: no limit).
std::unique_ptr<Reporter> MakeReporter(const Options& options, Console& console,
                                       bool outIsTerminal, int width);

// "statistics: 12 exchanges, 0 failures, 1 retry, round trip mean 1.20 ms,
// worst 3.40 ms" ("round trip n/a" when nothing answered), with ", line
// lost 1 time for 2.31 s" after outages.
std::string StatisticsLine(const Statistics& s);

// A round trip as the trace, the statistics line and the table show it:
// "1.20 ms".
std::string Milliseconds(double ms);

// How a variable's bytes show: decoded singles for area 0, hex for the
// other areas (nothing caches them) or when asked.
std::string ValueText(const Variable& v, const std::string& bytes, bool hex);

// "read", "write" or "scan".
const char* JobOp(const Job& job);

}  // namespace zpoll

#endif  // ZUMIK_TOOLS_POLL_REPORT_H
