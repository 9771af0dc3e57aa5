// What the two programs say about a run: the simulator's --verbose lines,
// fault lines and summary, and zumik-poll's JSON lines and statistics line.
#ifndef ZUMIK_TESTS_E2E_LOGS_H
#define ZUMIK_TESTS_E2E_LOGS_H

#include <QtCore/QJsonObject>
#include <string>
#include <vector>

#include "instrument.h"
#include "poll_statistics.h"

namespace e2e {

// "02 50 56" as the programs print bytes, and back.
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& text);

// One request frame the simulator found on the line, and what it sent back.
struct SimRequest {
  long number = 0;  // from 1, in the order the frames came
  std::string frame;
  instrument::Request request;
  std::string sent;         // every byte put on the line for it, pieces joined
  std::string fault;        // the kind of the fault injected, or empty
  QJsonObject faultRecord;  // its line of the fault log

  // The answer within what was sent: junk before it left out.
  std::string Answer() const;
};

struct SimLog {
  std::vector<SimRequest> requests;
  QJsonObject summary;  // the summary line, empty when none came

  // Faults of the kinds named, as the fault log lists them.
  int Faults(const std::vector<std::string>& kinds) const;
  // A count of the summary line, e.g. ("faults", "junk").
  long Summary(const std::string& group, const std::string& key) const;
};

// Parses the simulator's standard error (with --verbose) and its fault log.
SimLog ParseSimLog(const std::string& verbose, const std::string& faults);

// One JSON line of zumik-poll: a value of a cyclic variable, or the end of a
// one-shot read or a write.
struct PollLine {
  std::string op;  // poll, read, write, scan or line
  std::string var;
  std::string status;  // ok or failed
  int code = -1;
  std::vector<double> values;
  std::string bytes;  // with --hex
};

using testsupport::PollStatistics;

struct PollRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::vector<PollLine> lines;
  PollStatistics statistics;

  // The lines of one variable with this op, in order.
  std::vector<PollLine> Lines(const std::string& op,
                              const std::string& var) const;
  // The run from the last record with this op and status on (that record
  // left out); the whole run when there is none.
  PollRun After(const std::string& op, const std::string& status) const;
};

void ParsePollOutput(PollRun* run);

}  // namespace e2e

#endif  // ZUMIK_TESTS_E2E_LOGS_H
