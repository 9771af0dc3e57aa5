#include "logs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace e2e {

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// The end of the bracketed value that opens at `from`.
std::size_t MatchingClose(const std::string& text, std::size_t from) {
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

std::vector<double> Numbers(const std::string& array) {
  std::vector<double> values;
  if (array.size() < 2) return values;
  std::istringstream in(array.substr(1, array.size() - 2));
  std::string item;
  while (std::getline(in, item, ','))
    values.push_back(item == "null" ? NAN : std::strtod(item.c_str(), nullptr));
  return values;
}

}  // namespace

std::string JsonMember(const std::string& object, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  const std::size_t at = object.find(name);
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size();
  if (from >= object.size()) return "";
  if (object[from] == '"') {
    const std::size_t end = object.find('"', from + 1);
    return end == std::string::npos ? ""
                                    : object.substr(from + 1, end - from - 1);
  }
  if (object[from] == '{' || object[from] == '[') {
    const std::size_t end = MatchingClose(object, from);
    return end == std::string::npos ? "" : object.substr(from, end - from + 1);
  }
  const std::size_t end = object.find_first_of(",}]", from);
  return object.substr(from, end == std::string::npos ? end : end - from);
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string Unhex(const std::string& text) {
  std::string bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes += char(std::strtoul(pair.c_str(), nullptr, 16));
  return bytes;
}

std::string SimRequest::Answer() const {
  if (fault != "junk") return sent;
  const std::size_t junk = Unhex(JsonMember(faultLine, "junk")).size();
  return junk <= sent.size() ? sent.substr(junk) : "";
}

int SimLog::Faults(const std::vector<std::string>& kinds) const {
  int n = 0;
  for (const SimRequest& r : requests)
    for (const std::string& kind : kinds)
      if (r.fault == kind) ++n;
  return n;
}

long SimLog::Summary(const std::string& group, const std::string& key) const {
  const std::string counts = JsonMember(JsonMember(summary, "summary"), group);
  const std::string value = JsonMember(counts, key);
  return value.empty() ? -1 : std::strtol(value.c_str(), nullptr, 10);
}

SimLog ParseSimLog(const std::string& verbose, const std::string& faults) {
  SimLog log;
  std::map<long, std::size_t> index;  // request number to its place
  for (const std::string& line : Lines(verbose)) {
    if (StartsWith(line, "{\"summary\"")) {
      log.summary = line;
      continue;
    }
    const bool rx = StartsWith(line, "rx #");
    if (!rx && !StartsWith(line, "tx #")) continue;
    const long number = std::strtol(line.c_str() + 4, nullptr, 10);
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string bytes = Unhex(line.substr(colon + 2));
    if (rx) {
      SimRequest r;
      r.number = number;
      r.frame = bytes;
      r.request = instrument::ParseRequest(bytes);
      index[number] = log.requests.size();
      log.requests.push_back(r);
    } else if (index.count(number)) {
      log.requests[index[number]].sent += bytes;
    }
  }
  for (const std::string& line : Lines(faults)) {
    const long number =
        std::strtol(JsonMember(line, "request").c_str(), nullptr, 10);
    if (!index.count(number)) continue;
    SimRequest& r = log.requests[index[number]];
    r.fault = JsonMember(line, "fault");
    r.faultLine = line;
  }
  return log;
}

std::vector<PollLine> PollRun::Lines(const std::string& op,
                                     const std::string& var) const {
  std::vector<PollLine> found;
  for (const PollLine& line : lines)
    if (line.op == op && line.var == var) found.push_back(line);
  return found;
}

void ParsePollOutput(PollRun* run) {
  for (const std::string& text : e2e::Lines(run->out)) {
    if (!StartsWith(text, "{")) continue;
    PollLine line;
    line.op = JsonMember(text, "op");
    line.var = JsonMember(text, "var");
    line.status = JsonMember(text, "status");
    line.code = std::atoi(JsonMember(text, "code").c_str());
    line.values = Numbers(JsonMember(text, "values"));
    line.bytes = JsonMember(text, "bytes");
    run->lines.push_back(line);
  }
  for (const std::string& text : e2e::Lines(run->err)) {
    PollStatistics& s = run->statistics;
    if (std::sscanf(text.c_str(),
                    "statistics: %ld exchanges, %ld failures, %ld retries, "
                    "round trip mean %lf ms, worst %lf ms",
                    &s.exchanges, &s.failures, &s.retries, &s.meanMs,
                    &s.worstMs) == 5)
      s.found = true;
  }
}

}  // namespace e2e
