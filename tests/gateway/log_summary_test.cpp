// The log's summaries of repeated events: rows of events in, the lines
// logged out.
#include "log_summary.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace gateway {
namespace {

// An event of a kind at a time, or (kind empty) a flush at that time.
struct Step {
  std::string kind;
  double at;
  int priority = LOG_WARNING;
  long count = 1;
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> lines;  // "<priority>text", after a final flush
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// n events of a kind, spread evenly from `from` until before `until`.
std::vector<Step> Storm(const std::string& kind, int n, double from,
                        double until) {
  std::vector<Step> steps;
  for (int i = 0; i < n; ++i)
    steps.push_back({kind, from + (until - from) * i / n});
  return steps;
}

std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each event's text names its kind and time, so the lines show which
// event was logged and which the summary took as the last.
std::string Text(const Step& s) {
  char at[32];
  std::snprintf(at, sizeof at, "%g", s.at);
  return s.kind + " at " + at;
}

class Summaries : public ::testing::TestWithParam<Row> {};

TEST_P(Summaries, LogTheFirstAndSayHowManyMoreCame) {
  std::vector<std::string> lines;
  LogSummary log([&lines](int priority, const std::string& text) {
    lines.push_back("<" + std::to_string(priority) + ">" + text);
  });
  double last = 0;
  for (const Step& s : GetParam().steps) {
    if (s.kind.empty())
      log.Flush(s.at);
    else
      log.Event(s.kind, s.priority, Text(s), s.at, s.count);
    last = s.at;
  }
  log.Flush(last + 0.5, true);
  EXPECT_EQ(lines, GetParam().lines);
}

const Row kRows[] = {
    {"AnEventNowAndThenIsLoggedEachTime",
     {{"sets", 0}, {"sets", 12}, {"", 30}, {"sets", 41}},
     {"<4>sets at 0", "<4>sets at 12", "<4>sets at 41"}},
    {"AStormIsOneLineAndItsSummary",
     Then(Storm("sets", 10000, 0, 10), {{"", 10}}),
     {"<4>sets at 0",
      "<4>... and 9,999 more sets in 10 s; the last: sets at 9.999"}},
    // The summary comes when the interval is over, even with no event
    // after it; events that follow are counted on, not logged.
    {"ALongStormIsASummaryPerInterval",
     Then(Then(Storm("sets", 100, 0, 10), {{"", 10.05}}),
          Then(Storm("sets", 100, 10.1, 20), {{"", 20.1}, {"sets", 25}})),
     {"<4>sets at 0", "<4>... and 99 more sets in 10 s; the last: sets at 9.9",
      "<4>... and 100 more sets in 10 s; the last: sets at 19.901",
      "<4>... and 1 more sets in 5.4 s; the last: sets at 25"}},
    {"KindsAreCountedApart",
     {{"refused sets of sp", 0},
      {"queued sets of sp", 0.1, LOG_INFO},
      {"refused sets of sp", 0.2},
      {"refused sets of op", 0.3},
      {"refused sets of sp", 0.4}},
     {"<4>refused sets of sp at 0", "<6>queued sets of sp at 0.1",
      "<4>refused sets of op at 0.3",
      "<4>... and 2 more refused sets of sp in 0.9 s; the last: refused sets "
      "of sp at 0.4"}},
    // An event may stand for many, and the summary is as grave as the
    // gravest event it counts.
    {"CountsAndPrioritiesAddUp",
     {{"sets", 0, LOG_INFO},
      {"sets", 1, LOG_INFO, 500},
      {"sets", 2, LOG_ERR},
      {"sets", 3, LOG_INFO, 1000}},
     {"<6>sets at 0",
      "<3>... and 1,501 more sets in 3.5 s; the last: sets at 3"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, Summaries, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) {
                           return std::string(p.param.name);
                         });

TEST(Summaries, CountsShowTheirThousands) {
  const struct {
    long n;
    const char* text;
  } rows[] = {{0, "0"},        {999, "999"},           {1000, "1,000"},
              {9999, "9,999"}, {1234567, "1,234,567"}, {-25000, "-25,000"}};
  for (const auto& row : rows) EXPECT_EQ(CountText(row.n), row.text);
}

}  // namespace
}  // namespace gateway
