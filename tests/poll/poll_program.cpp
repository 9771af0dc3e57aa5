#include "poll_program.h"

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
  for (std::size_t at = in.find(text); at != std::string::npos;
       at = in.find(text, at + text.size()))
    ++n;
  return n;
}

}  // namespace polltest
