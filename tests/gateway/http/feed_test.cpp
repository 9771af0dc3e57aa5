// The web view's store without a server: the history rings, the JSON it
// writes, and the metrics text, which Prometheus's own checker reads.
#include <gtest/gtest.h>
#include <zumik.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "history.h"
#include "json.h"
#include "live_feed.h"
#include "metrics.h"

namespace liveview {
namespace {

TEST(History, KeepsTheNewestSamplesOfItsLengthInOrder) {
  History h(3);
  for (int t = 1; t <= 5; ++t) h.Add({t * 1000, float(t), 0});
  const std::vector<Sample> all = h.Since(0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].value, 3);
  EXPECT_EQ(all[2].value, 5);
  ASSERT_EQ(h.Since(4000).size(), 2u);
  EXPECT_TRUE(History(0).Since(0).empty());
  History none(0);
  none.Add({1, 1, 0});
  EXPECT_EQ(none.size(), 0u);
}

TEST(History, CapacityShrinksToTheMemoryCap) {
  struct Row {
    std::size_t samples, maxBytes, variables, expected;
  } rows[] = {
      {3600, 16u << 20, 10, 3600},             // well under the cap
      {3600, 1000 * sizeof(Sample), 10, 100},  // the cap decides
      {3600, 16u << 20, 100000, (16u << 20) / (100000 * sizeof(Sample))},
      {3600, 10, 10, 0},  // less than one sample each: no history at all
  };
  for (const Row& r : rows) {
    const std::size_t c = HistoryCapacity(r.samples, r.maxBytes, r.variables);
    EXPECT_EQ(c, r.expected) << r.samples << " " << r.maxBytes;
    EXPECT_LE(c * r.variables * sizeof(Sample), r.maxBytes);
  }
}

TEST(Json, ValuesAndTimes) {
  EXPECT_EQ(JsonValue(23.7f), "23.7");
  EXPECT_EQ(JsonValue(-0.001f), "-0.001");
  EXPECT_EQ(JsonValue(std::nullopt), "null");
  // As the host layer writes them for every program.
  EXPECT_EQ(JsonValue(std::nanf("")), "\"nan\"");
  EXPECT_EQ(JsonValue(-1.0f / 0.0f), "\"-inf\"");
  EXPECT_EQ(ParseIsoTime("2026-12-30T14:02:20.387Z"), 1798639340387);
  EXPECT_EQ(ParseIsoTime("1970-01-01T00:00:00.000Z"), 0);
  EXPECT_EQ(ParseIsoTime("2026-12-30 14:02:20"), 0);
  EXPECT_EQ(ParseIsoTime(""), 0);
}

TEST(Metrics, NumbersAreTheShortestThatReadBack) {
  Counters c;
  CountExchange(&c, ZUMIK_RESULT_DONE, 0.1);
  CountExchange(&c, ZUMIK_RESULT_DONE, 0.2);
  EXPECT_NE(MetricsText(c).find("zumik_gateway_round_trip_seconds_sum "
                                "0.30000000000000004\n"),
            std::string::npos);
}

TEST(Metrics, ExchangesRepeatsFailuresAndTheRoundTrip) {
  Counters c;
  CountExchange(&c, ZUMIK_RESULT_DONE, 0.015);
  CountExchange(&c, ZUMIK_RESULT_RETRY, 0.2);
  CountExchange(&c, ZUMIK_FAIL_NO_ANSWER + 1, 0.2);
  CountExchange(&c, ZUMIK_FAIL_CHECK + 3, 9);  // beyond the last bucket
  EXPECT_EQ(c.exchanges, 4u);
  EXPECT_EQ(c.repeats, 1u);
  EXPECT_EQ(c.failures["no_answer"], 1u);
  EXPECT_EQ(c.failures["check"], 1u);
  const std::string text = MetricsText(c);
  EXPECT_NE(
      text.find("zumik_gateway_round_trip_seconds_bucket{le=\"0.02\"} 1\n"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("zumik_gateway_round_trip_seconds_bucket{le=\"0.2\"} 3\n"),
      std::string::npos);
  EXPECT_NE(text.find("zumik_gateway_round_trip_seconds_bucket{le=\"5\"} 3\n"),
            std::string::npos);
  EXPECT_NE(
      text.find("zumik_gateway_round_trip_seconds_bucket{le=\"+Inf\"} 4\n"),
      std::string::npos);
  EXPECT_NE(text.find("zumik_gateway_round_trip_seconds_count 4\n"),
            std::string::npos);
  EXPECT_NE(text.find("zumik_gateway_failures_total{reason=\"check\"} 1\n"),
            std::string::npos);
}

TEST(Metrics, FailureReasonOfEveryGroup) {
  const std::pair<int, const char*> rows[] = {
      {ZUMIK_FAIL_CHECK + 1, "check"},
      {ZUMIK_FAIL_NO_ANSWER + 12, "no_answer"},
      {ZUMIK_FAIL_LENGTH + 1, "length"},
      {ZUMIK_FAIL_FOREIGN_CHECK + 1, "foreign_check"},
      {ZUMIK_FAIL_FOREIGN_NO_ANSWER + 1, "foreign_no_answer"},
      {ZUMIK_FAIL_FOREIGN_LENGTH + 1, "foreign_length"},
      {ZUMIK_RESULT_DONE, "other"},
      {ZUMIK_FAIL_NO_ANSWER, "other"},  // a group's base is no failure
  };
  for (const auto& [code, reason] : rows)
    EXPECT_EQ(FailureReason(code), reason) << code;
}

// A feed that has seen a bit of everything.
void Busy(LiveFeed* feed) {
  feed->SetVariables({{"reactor_temp", 1, "degC", 0},
                      {"reactor_sp", 1, "degC", 0},
                      {"flow", 2, "m3/h", 1}});
  feed->LineUp("line");
  feed->BrokerConnected();
  feed->Exchanged({ZUMIK_RESULT_DONE, 20, false, 1});
  feed->Exchanged({ZUMIK_FAIL_LENGTH + 2, 300, false, 1});
  feed->ValuePublished(ValueRecord());
  feed->WriteDone({"reactor_sp", true, 42.55, 42.5, ""});
  feed->WriteDone({"reactor_sp", false, 500, 0, "above max"});
  feed->SetDropped();
  feed->GroupOverrun(1, 3);
  feed->StationAnswered(1, "2026-12-30T14:02:20.387Z");
}

TEST(Metrics, EveryFamilyOfTheFeedIsThere) {
  LiveFeed feed;
  Busy(&feed);
  const std::string text = feed.MetricsText();
  for (const char* line : {
           "zumik_gateway_exchanges_total 2\n",
           "zumik_gateway_repeats_total 0\n",
           "zumik_gateway_failures_total{reason=\"length\"} 1\n",
           "zumik_gateway_line_up 1\n",
           "zumik_gateway_broker_connected 1\n",
           "zumik_gateway_station_last_good_timestamp_seconds{station=\"1\"} "
           "1798639340.387\n",
           "zumik_gateway_values_published_total 1\n",
           "zumik_gateway_writes_total{result=\"ok\"} 1\n",
           "zumik_gateway_writes_total{result=\"failed\"} 1\n",
           "zumik_gateway_sets_dropped_total 1\n",
           "zumik_gateway_poll_group_overruns_total{group=\"1\"} 0\n",
           "zumik_gateway_poll_group_overruns_total{group=\"2\"} 3\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(Metrics, PromtoolAcceptsTheText) {
  const std::string file = testing::TempDir() + "liveview_metrics.txt";
  LiveFeed feed;
  Busy(&feed);
  std::ofstream(file) << feed.MetricsText();
  const std::string command =
      std::string(ZUMIK_PROMTOOL) + " check metrics < " + file + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) said += buffer;
  EXPECT_EQ(pclose(out), 0) << said;
  EXPECT_EQ(said, "");
  std::remove(file.c_str());
}

}  // namespace
}  // namespace liveview
