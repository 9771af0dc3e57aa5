/*
 * Starts zumik-poll with a test's arguments and cuts its output into pieces that a test can
 * compare. RunPoll puts the program's path in front of the arguments and leaves the running to
 * testsupport. The other functions keep no state and work on the captured text: CSV rows are split
 * at each comma, with no handling of quotes, and JSON records are grouped by variable in the order
 * printed, so the last of a group is the newest.
 */
#include "poll_program.h"

#include <algorithm>
#include <sstream>

namespace polltest {

const std::string kPoll = ZUMIK_POLL_PATH;

RunResult RunPoll(const std::vector<std::string>& args, double seconds,
                  const ChildStreams& streams) {
  std::vector<std::string> argv = {kPoll};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(argv, seconds, streams);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> CsvCells(const std::string& row) {
  std::vector<std::string> cells;
  std::istringstream in(row);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  // getline yields nothing after a final comma: "a,b," would give two cells instead of three.
  if (!row.empty() && row.back() == ',') cells.push_back("");
  return cells;
}

std::size_t CsvColumn(const std::vector<std::string>& header,
                      const std::string& name) {
  return std::size_t(std::find(header.begin(), header.end(), name) -
                     header.begin());
}

std::map<std::string, std::vector<QJsonObject>> ByVariable(
    const std::string& out, const std::string& op) {
  std::map<std::string, std::vector<QJsonObject>> lines;
  for (const QJsonObject& line : JsonObjects(out))
    if (JsonText(line["op"]) == op)
      lines[JsonText(line["var"])].push_back(line);
  return lines;
}

int Occurrences(const std::string& in, const std::string& text) {
  int n = 0;
  // The search resumes after the match, so overlaps are not counted: "aa" occurs once in "aaa".
  // The text must not be empty, or the position would never advance.
  for (std::size_t at = in.find(text); at != std::string::npos;
       at = in.find(text, at + text.size()))
    ++n;
  return n;
}

}  // namespace polltest
