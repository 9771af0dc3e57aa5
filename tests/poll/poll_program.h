// Running the real zumik-poll program from a test, and reading what it
// printed: its JSON records by variable, its lines, its statistics.
#ifndef ZUMIK_TESTS_POLL_POLL_PROGRAM_H
#define ZUMIK_TESTS_POLL_POLL_PROGRAM_H

#include <QtCore/QJsonObject>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "json_lines.h"
#include "poll_exit_codes.h"
#include "poll_statistics.h"

namespace polltest {

using testsupport::ChildProcess;
using testsupport::ChildStreams;
using testsupport::JsonNumbers;
using testsupport::JsonObjects;
using testsupport::JsonText;
using testsupport::kExitFailed;
using testsupport::kExitOpen;
using testsupport::kExitUsage;
using testsupport::kStillRunning;
using testsupport::PollStatistics;
using testsupport::RunResult;
using testsupport::ScratchDir;

extern const std::string kPoll;

// zumik-poll with the arguments, run to its end within `seconds`.
RunResult RunPoll(const std::vector<std::string>& args, double seconds = 20,
                  const ChildStreams& streams = ChildStreams());

// The non-empty lines of a text.
std::vector<std::string> Lines(const std::string& text);

// The cells of a CSV row; a row that ends in a comma has an empty last cell.
std::vector<std::string> CsvCells(const std::string& row);

// The index of the named column in a CSV header's cells, or their count.
std::size_t CsvColumn(const std::vector<std::string>& header,
                      const std::string& name);

// The JSON records of one operation ("poll", "read", "write", "scan"), by
// the variable they name.
std::map<std::string, std::vector<QJsonObject>> ByVariable(
    const std::string& out, const std::string& op);

// How often `text` occurs in `in`.
int Occurrences(const std::string& in, const std::string& text);

}  // namespace polltest

#endif  // ZUMIK_TESTS_POLL_POLL_PROGRAM_H
