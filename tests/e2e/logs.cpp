/*
 * Turns the text that the simulator and zumik-poll print into records that the tests compare.
 * ParseSimLog reads the verbose lines first, to build the requests, and then ties each fault
 * record to its request by number. ParsePollOutput fills a PollRun in place from its out and err,
 * so both must be set before the call; Lines and After then pick from the parsed lines.
 */
#include "logs.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "json_lines.h"

namespace e2e {

namespace {

using testsupport::JsonNumbers;
using testsupport::JsonObject;
using testsupport::JsonObjects;
using testsupport::JsonText;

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

}  // namespace

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps b >> 4 within 0 to 15 for bytes from 0x80 up: 0xB5 gives "B5".
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Splits at white space only, so the pairs must stand apart: "02 50" gives two bytes, but "0250"
// only one, 0x50.
std::string Unhex(const std::string& text) {
  std::string bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes += char(std::strtoul(pair.c_str(), nullptr, 16));
  return bytes;
}

std::string SimRequest::Answer() const {
  if (fault != "junk") return sent;
  const std::size_t junk = Unhex(JsonText(faultRecord["junk"])).size();
  // A start past the end would make substr throw. Two bytes of junk before five sent leave the
  // last three.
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
  const QJsonValue value = summary["summary"]
                               .toObject()[QString::fromStdString(group)]
                               .toObject()[QString::fromStdString(key)];
  // A missing group or key also ends up here, as Qt turns a missing value into an empty object; -1
  // tells it from a count of 0.
  return value.isDouble() ? long(value.toDouble()) : -1;
}

SimLog ParseSimLog(const std::string& verbose, const std::string& faults) {
  SimLog log;
  std::map<long, std::size_t> index;  // request number to its place
  for (const std::string& line : Lines(verbose)) {
    if (StartsWith(line, "{")) {
      const QJsonObject o = JsonObject(line);
      if (o.contains("summary")) log.summary = o;
      continue;
    }
    const bool rx = StartsWith(line, "rx #");
    if (!rx && !StartsWith(line, "tx #")) continue;
    // The 4 skips "rx #" or "tx #", and strtol stops at the first character after the digits.
    const long number = std::strtol(line.c_str() + 4, nullptr, 10);
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string bytes = Unhex(line.substr(colon + 2));
    if (rx) {
      SimRequest r;
      r.number = number;
      r.frame = bytes;
      r.request = instrument::ParseRequest(bytes);
      // Taken before the push_back, the size is the new request's place. A place stays valid when
      // the vector grows, a pointer would not.
      index[number] = log.requests.size();
      log.requests.push_back(r);
    } else if (index.count(number)) {
      // An answer sent in pieces has several tx lines, which are joined in the order of the log.
      log.requests[index[number]].sent += bytes;
    }
  }
  for (const QJsonObject& record : JsonObjects(faults)) {
    const long number = long(record["request"].toDouble());
    // Without this check, index[number] would add an unknown number with place 0 and pin the fault
    // on the first request.
    if (!index.count(number)) continue;
    SimRequest& r = log.requests[index[number]];
    r.fault = JsonText(record["fault"]);
    r.faultRecord = record;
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

PollRun PollRun::After(const std::string& op, const std::string& status) const {
  PollRun part = *this;
  // Searching from the end finds the last match. Only lines is cut; the output texts, exit code
  // and statistics still cover the whole run.
  for (std::size_t i = lines.size(); i-- > 0;)
    if (lines[i].op == op && lines[i].status == status) {
      part.lines.assign(lines.begin() + long(i) + 1, lines.end());
      break;
    }
  return part;
}

void ParsePollOutput(PollRun* run) {
  for (const QJsonObject& o : JsonObjects(run->out)) {
    PollLine line;
    line.op = JsonText(o["op"]);
    line.var = JsonText(o["var"]);
    line.status = JsonText(o["status"]);
    line.code = o["code"].toInt(-1);
    line.values = JsonNumbers(o["values"]);
    line.bytes = JsonText(o["bytes"]);
    run->lines.push_back(line);
  }
  run->statistics = testsupport::ParsePollStatistics(run->err);
}

}  // namespace e2e
