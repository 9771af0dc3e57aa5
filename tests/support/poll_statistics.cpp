/*
 * Scans the text line by line with one regular expression and converts its groups by number, so
 * the pattern's group order and the indices used here must change together.
 */
#include "poll_statistics.h"

#include <regex>
#include <sstream>

namespace testsupport {

PollStatistics ParsePollStatistics(const std::string& text) {
  static const std::regex kLine(
      "statistics: (\\d+) exchanges?, (\\d+) failures?, (\\d+) "
      "retr(?:y|ies), round trip (?:mean ([0-9.]+) ms, worst ([0-9.]+) "
      "ms|n/a)(?:, (\\d+) late bytes?)?(?:, (\\d+) pass(?:es)? longer than "
      "-i)?(?:, (\\d+) reads? of probed stations not sent)?(?:, line lost "
      "(\\d+) times?(?: for ([0-9.]+) s)?)?");
  PollStatistics s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    // The whole line has to match, so one with a prefix or an unknown ending is passed over.
    if (!std::regex_match(line, m, kLine)) continue;
    // Starting from the defaults keeps an optional part of an earlier match, such as late bytes,
    // from surviving into a later line without it.
    s = PollStatistics();
    s.found = true;
    s.line = line;
    s.exchanges = std::stol(m[1]);
    s.failures = std::stol(m[2]);
    s.retries = std::stol(m[3]);
    s.answered = m[4].matched;
    if (s.answered) {
      s.meanMs = std::stod(m[4]);
      s.worstMs = std::stod(m[5]);
    }
    if (m[6].matched) s.lateBytes = std::stol(m[6]);
    if (m[7].matched) s.overruns = std::stol(m[7]);
    if (m[8].matched) s.unsent = std::stol(m[8]);
    if (m[9].matched) s.outages = std::stol(m[9]);
    if (m[10].matched) s.outageSeconds = std::stod(m[10]);
  }
  return s;
}

}  // namespace testsupport
