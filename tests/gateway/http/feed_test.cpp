// The web view's store without a server: the history rings, the JSON it
// writes, and the metrics text, which Prometheus's own checker reads.
#include <gtest/gtest.h>
#include <zumik.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "history.h"
#include "history_handover.h"
#include "json.h"
#include "live_feed.h"
#include "metrics.h"

namespace liveview {
namespace {

// Five samples go into a ring of three, so those at 1000 and 2000 ms fall out and 3, 4, 5 remain,
// oldest first.
TEST(History, KeepsTheNewestSamplesOfItsLengthInOrder) {
  History h(3);
  for (int t = 1; t <= 5; ++t) h.Add({t * 1000, float(t), 0});
  const std::vector<Sample> all = h.Since(0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].value, 3);
  EXPECT_EQ(all[2].value, 5);
  // The bound is inclusive: the samples at 4000 and 5000 both count.
  ASSERT_EQ(h.Since(4000).size(), 2u);
  EXPECT_TRUE(History(0).Since(0).empty());
  // A ring of length zero is a valid state, the one a small memory cap leads to, so Add must take
  // the sample and drop it without touching any storage.
  History none(0);
  none.Add({1, 1, 0});
  EXPECT_EQ(none.size(), 0u);
}

// The capacity is the smaller of the wanted samples and the cap divided by variables times the
// sample size. In the second row that is 1000 samples' bytes shared by 10 variables, so 100 each.
// The division rounds down, which gives 0 in the last row.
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
    // The rule behind the rows: all rings together stay within the cap.
    EXPECT_LE(c * r.variables * sizeof(Sample), r.maxBytes);
  }
}

// A reload hands the trends to the next run: a variable that stays keeps
// its samples (the newest, as many as its new ring holds); one whose
// source changed, or that is new, starts empty.
TEST(History, TrendsPassAReloadForTheVariablesThatStay) {
  LiveFeed before(FeedLimits{});
  // The last field is the variable's source. Together with the name it decides below whether a
  // trend is kept.
  before.SetVariables({{"temp", 1, "degC", 1, "1:PV"},
                       {"sp", 1, "degC", 1, "1:SP"},
                       {"gone", 2, "", 1, "2:PV"}});
  for (int t = 1; t <= 5; ++t)
    for (const char* name : {"temp", "sp", "gone"}) {
      ValueRecord r;
      r.name = name;
      r.hasValue = true;
      r.value = t;
      // The digit completes the seconds, giving 14:02:21 to 14:02:25. With ten or more samples the
      // text would no longer be a valid time.
      r.time = "2026-12-30T14:02:2" + std::to_string(t) + ".000Z";
      r.quality = Quality::kGood;
      before.ValueChanged(r);
    }
  std::string bytes;
  // The histories are simply strung together with no count in front, and DecodeHistories must find
  // where one ends and the next begins.
  for (const KeptHistory& h : before.Histories()) bytes += EncodeHistory(h);
  std::vector<KeptHistory> kept;
  ASSERT_TRUE(
      DecodeHistories(reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), &kept));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].name, "temp");
  ASSERT_EQ(kept[0].samples.size(), 5u);
  EXPECT_EQ(kept[0].samples[4].value, 5);
  // Cut anywhere, the bytes are refused whole.
  for (std::size_t cut : {std::size_t(1), std::size_t(9), bytes.size() - 1}) {
    // The last of the three cuts takes a single byte from the third history. The two before it are
    // whole, and the call must still return false.
    std::vector<KeptHistory> none;
    EXPECT_FALSE(DecodeHistories(
        reinterpret_cast<const unsigned char*>(bytes.data()), cut, &none))
        << cut;
  }

  FeedLimits small;
  // Shorter than the five samples handed over, so that the new ring has to choose the newest
  // three.
  small.historySamples = 3;
  LiveFeed after(small);
  after.SetVariables({{"temp", 1, "degC", 1, "1:PV"},
                      {"sp", 1, "degC", 1, "1:OP"},
                      {"new", 2, "", 1, "2:SP"}});
  // Called after SetVariables, since the kept trends are matched against the new plan. The kept
  // list also holds "gone", which that plan no longer has, and "sp" with its old source 1:SP where
  // the plan now says 1:OP.
  after.KeepHistories(kept);
  std::string json;
  // The span of 1e9 is wide enough to leave out no sample. The last number is the present in ms,
  // 14:03:20 UTC, 55 seconds after the newest sample.
  ASSERT_TRUE(after.HistoryJson("temp", 1e9, 1798639400000, &json));
  EXPECT_EQ(json,
            "{\"name\":\"temp\",\"unit\":\"degC\",\"samples\":["
            "[1798639343000,3,\"good\"],[1798639344000,4,\"good\"],"
            "[1798639345000,5,\"good\"]]}");
  // A variable without samples is still a known one: the call succeeds and writes an empty list.
  for (const char* empty : {"sp", "new"}) {
    ASSERT_TRUE(after.HistoryJson(empty, 1e9, 1798639400000, &json));
    EXPECT_NE(json.find("\"samples\":[]"), std::string::npos) << json;
  }
}

TEST(Json, ValuesAndTimes) {
  // The shortest digits that read back as the same float. Printed as a double, 23.7f would come
  // out as 23.700000762939453.
  EXPECT_EQ(JsonValue(23.7f), "23.7");
  EXPECT_EQ(JsonValue(-0.001f), "-0.001");
  // A missing value is null, which keeps it apart from a NaN that was really read. JSON has no
  // number for NaN or infinity, so those become strings.
  EXPECT_EQ(JsonValue(std::nullopt), "null");
  // As the host layer writes them for every program.
  EXPECT_EQ(JsonValue(std::nanf("")), "\"nan\"");
  EXPECT_EQ(JsonValue(-1.0f / 0.0f), "\"-inf\"");
  EXPECT_EQ(ParseIsoTime("2026-12-30T14:02:20.387Z"), 1798639340387);
  EXPECT_EQ(ParseIsoTime("1970-01-01T00:00:00.000Z"), 0);
  // Text without the T, the milliseconds and the Z gives 0, the same result as the epoch itself,
  // so a caller can't tell the two apart.
  EXPECT_EQ(ParseIsoTime("2026-12-30 14:02:20"), 0);
  EXPECT_EQ(ParseIsoTime(""), 0);
}

// In doubles 0.1 + 0.2 is 0.30000000000000004. Fewer digits would read back as a different number.
TEST(Metrics, NumbersAreTheShortestThatReadBack) {
  Counters c;
  CountExchange(&c, 1, ZUMIK_RESULT_DONE, 0.1);
  CountExchange(&c, 1, ZUMIK_RESULT_DONE, 0.2);
  EXPECT_NE(MetricsText(c).find("zumik_gateway_round_trip_seconds_sum "
                                "0.30000000000000004\n"),
            std::string::npos);
}

// Four exchanges: one done, one repeat and two failures, at 0.015, 0.2, 0.2 and 9 seconds.
TEST(Metrics, ExchangesRepeatsFailuresAndTheRoundTrip) {
  Counters c;
  CountExchange(&c, 1, ZUMIK_RESULT_DONE, 0.015);
  CountExchange(&c, 1, ZUMIK_RESULT_RETRY, 0.2);
  CountExchange(&c, 2, ZUMIK_FAIL_NO_ANSWER + 1, 0.2);
  CountExchange(&c, 1, ZUMIK_FAIL_CHECK + 3, 9);  // beyond the last bucket
  EXPECT_EQ(c.exchanges, 4u);
  // The repeat counts as an exchange but not as a failure. Failures are kept by station first,
  // then by reason.
  EXPECT_EQ(c.repeats, 1u);
  EXPECT_EQ(c.failures[2]["no_answer"], 1u);
  EXPECT_EQ(c.failures[1]["check"], 1u);
  // Asks with count() because [] would insert the reason at 0 and so change what is being checked.
  EXPECT_EQ(c.failures[1].count("no_answer"), 0u);
  const std::string text = MetricsText(c);
  EXPECT_NE(
      text.find("zumik_gateway_round_trip_seconds_bucket{le=\"0.02\"} 1\n"),
      std::string::npos)
      << text;
  // Buckets are cumulative and include their upper bound: 0.015 plus the two exchanges of exactly
  // 0.2 seconds make 3.
  EXPECT_NE(
      text.find("zumik_gateway_round_trip_seconds_bucket{le=\"0.2\"} 3\n"),
      std::string::npos);
  // The 9 seconds lie above this bucket, so the count stays at 3. They show up under +Inf, which
  // must equal the total count of 4.
  EXPECT_NE(text.find("zumik_gateway_round_trip_seconds_bucket{le=\"5\"} 3\n"),
            std::string::npos);
  EXPECT_NE(
      text.find("zumik_gateway_round_trip_seconds_bucket{le=\"+Inf\"} 4\n"),
      std::string::npos);
  EXPECT_NE(text.find("zumik_gateway_round_trip_seconds_count 4\n"),
            std::string::npos);
  EXPECT_NE(text.find("zumik_gateway_failures_total{station=\"1\",reason="
                      "\"check\"} 1\n"),
            std::string::npos)
      << text;
}

TEST(Metrics, FailureReasonOfEveryGroup) {
  // A failure code is its group's base plus an offset from 1 up, and the offset does not change
  // the reason: +12 is as much "no_answer" as +1. Codes outside the groups fall to "other".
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

// Before the first event every series of the plan is there, at 0, so
// that an alert on a rate or an absence works from the start.
TEST(Metrics, EverySeriesOfThePlanIsThereFromTheStart) {
  // SetVariables alone must create the series, as no exchange or value follows. The stations are 1
  // and 7 to show that the labels come from the plan and not from counting up.
  LiveFeed feed;
  feed.SetVariables(
      {{"reactor_temp", 1, "degC", 1, "1:PV"}, {"flow", 7, "m3/h", 2, "7:PV"}});
  const std::string text = feed.MetricsText();
  for (int station : {1, 7})
    for (const char* reason : kFailureReasons)
      EXPECT_NE(text.find("zumik_gateway_failures_total{station=\"" +
                          std::to_string(station) + "\",reason=\"" + reason +
                          "\"} 0\n"),
                std::string::npos)
          << station << reason << "\n"
          << text;
  // Both variables start as stale, as neither has had a value yet. The build_info line is cut
  // before the version, which changes between builds.
  for (const char* line : {
           "zumik_gateway_writes_total{result=\"ok\"} 0\n",
           "zumik_gateway_writes_total{result=\"failed\"} 0\n",
           "zumik_gateway_poll_group_overruns_total{group=\"2\"} 0\n",
           "zumik_gateway_station_last_good_timestamp_seconds{station=\"7\"} "
           "0\n",
           "zumik_gateway_variables{quality=\"good\"} 0\n",
           "zumik_gateway_variables{quality=\"bad\"} 0\n",
           "zumik_gateway_variables{quality=\"stale\"} 2\n",
           "zumik_gateway_build_info{version=\"",
           "zumik_gateway_line_up 0\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The process, as Prometheus's client libraries name it.
  for (const char* name :
       {"process_cpu_seconds_total ", "process_resident_memory_bytes ",
        "process_virtual_memory_bytes ", "process_start_time_seconds ",
        "process_open_fds ", "process_max_fds "}) {
    // The newline in front and the space after the name pin the match to a sample line, past the
    // HELP and TYPE lines that also hold the name.
    const std::size_t at = text.find(std::string("\n") + name);
    ASSERT_NE(at, std::string::npos) << name;
    // The offset steps over the newline and the name with its space, and lands on the number.
    EXPECT_GE(std::atof(text.c_str() + at + 1 + std::strlen(name)), 0) << name;
  }
}

TEST(Metrics, ProcessFiguresAreThisProcesss) {
  const ProcessFigures p = ReadProcessFigures();
  // The figure is in bytes. The same memory counted in pages of 4 KiB would stay far below a
  // million.
  EXPECT_GT(p.residentBytes, 1e6);
  EXPECT_GE(p.virtualBytes, p.residentBytes);
  EXPECT_GT(p.openFds, 2);  // standard input, output and error at least
  EXPECT_GE(p.maxFds, p.openFds);
  // Started within the test run, by the wall clock.
  const double now = double(std::time(nullptr));
  // time() cuts off the fraction of the second, so a process started within the current second may
  // seem to lie up to a second ahead.
  EXPECT_LE(p.startSeconds, now + 1);
  EXPECT_GT(p.startSeconds, now - 3600);
}

// A feed that has seen a bit of everything.
void Busy(LiveFeed* feed) {
  feed->SetVariables({{"reactor_temp", 1, "degC", 0, "1:PV"},
                      {"reactor_sp", 1, "degC", 0, "1:SP"},
                      {"flow", 2, "m3/h", 1, "2:PV"}});
  feed->LineUp("line");
  feed->BrokerConnected();
  feed->Exchanged({ZUMIK_RESULT_DONE, 20, false, 1});
  feed->Exchanged({ZUMIK_FAIL_LENGTH + 2, 300, false, 1});
  ValueRecord good;
  good.name = "reactor_temp";
  good.hasValue = true;
  good.value = 23.5;
  good.time = "2026-12-30T14:02:20.387Z";
  good.quality = Quality::kGood;
  feed->ValueChanged(good);
  feed->ValuePublished(good);
  // One write that went through and one that was refused, so that both result labels reach 1.
  feed->WriteDone({"reactor_sp", true, 42.55, 42.5, ""});
  feed->WriteDone({"reactor_sp", false, 500, 0, "above max"});
  feed->SetDropped();
  // The index counts from 0 and the label from 1: three overruns at index 1 appear as group="2"
  // with 3, while group="1" stays at 0.
  feed->GroupOverrun(1, 3);
  feed->StationAnswered(1, "2026-12-30T14:02:20.387Z");
  // One refusal for each value of the flag. Both login counters must end at 1, so a refusal counts
  // in one of them and not in both.
  feed->LoginRefused(false);
  feed->LoginRefused(true);
}

// Checks the text against what Busy did. Only reactor_temp had a value, so the other two stay
// stale, and the writes to reactor_sp do not change that. The station's time is in seconds with
// the milliseconds as a fraction, and station 2 keeps its failure series at 0.
TEST(Metrics, EveryFamilyOfTheFeedIsThere) {
  LiveFeed feed;
  Busy(&feed);
  const std::string text = feed.MetricsText();
  for (const char* line : {
           "zumik_gateway_exchanges_total 2\n",
           "zumik_gateway_repeats_total 0\n",
           "zumik_gateway_failures_total{station=\"1\",reason=\"length\"} "
           "1\n",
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
           "zumik_gateway_http_login_failures_total 1\n",
           "zumik_gateway_http_logins_limited_total 1\n",
           "zumik_gateway_variables{quality=\"good\"} 1\n",
           "zumik_gateway_variables{quality=\"stale\"} 2\n",
           "zumik_gateway_failures_total{station=\"2\",reason=\"length\"} "
           "0\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// The window is the asked second and the 59 before it. At 1060 it begins at 1001, so both counts
// of 1000 are out and those of 1030 and 1059 remain. At 1090 the 1030 has gone too, and at 1119
// the 1059.
TEST(MinuteCount, CountsTheLastSixtySeconds) {
  MinuteCount count;
  EXPECT_EQ(count.Total(1000), 0u);
  for (std::int64_t second : {1000, 1000, 1030, 1059}) count.Add(second);
  const std::pair<std::int64_t, std::uint64_t> rows[] = {
      {1059, 4}, {1060, 2}, {1089, 2}, {1090, 1}, {1118, 1}, {1119, 0},
  };
  for (const auto& [second, total] : rows)
    EXPECT_EQ(count.Total(second), total) << second;
  // A second a minute later takes the same slot afresh.
  count.Add(1119);
  // Seconds 1059 and 1119 are 60 apart and share a slot. Adding to the old count without clearing
  // it would give 2.
  EXPECT_EQ(count.Total(1119), 1u);
}

// A station is online while its last answer was good (a repeat tells
// nothing yet), offline after a failure or with the line down; one never
// heard is null, as is its last good answer.
TEST(LiveFeed, StationsFollowTheirAnswersAndTheLine) {
  LiveFeed feed;
  feed.SetVariables({{"a", 1, "", 1, "1:PV"},
                     {"b", 2, "", 1, "2:PV"},
                     {"c", 3, "", 1, "3:PV"}});
  feed.LineUp("line");
  feed.Exchanged({ZUMIK_RESULT_DONE, 20, false, 1});
  // The exchange decides whether the station is online, while this call brings the time of its
  // last good answer.
  feed.StationAnswered(1, "2026-12-30T14:02:20.387Z");
  feed.Exchanged({ZUMIK_FAIL_NO_ANSWER + 1, 200, false, 2});
  // Station 1 stays online with 0 failures in spite of this repeat.
  feed.Exchanged({ZUMIK_RESULT_RETRY, 200, true, 1});
  feed.Exchanged({ZUMIK_FAIL_CHECK + 1, 20, false, 2});
  feed.Exchanged({ZUMIK_RESULT_DONE, 20, false, 9});  // not in the plan
  // Station 2 shows 2 failures of different reasons, and station 9 gets no entry, though it
  // answered. The order of the entries and keys is part of the comparison.
  EXPECT_EQ(feed.StationsJson(),
            "[{\"station\":1,\"online\":true,\"last_good_ms\":1798639340387,"
            "\"failures_1m\":0},"
            "{\"station\":2,\"online\":false,\"last_good_ms\":null,"
            "\"failures_1m\":2},"
            "{\"station\":3,\"online\":null,\"last_good_ms\":null,"
            "\"failures_1m\":0}]");
  feed.LineDown("line", "gone");
  // Neither true nor null is left, so all three are false: the line going down also settles
  // station 3, which had not been heard.
  EXPECT_EQ(feed.StationsJson().find("\"online\":true"), std::string::npos);
  EXPECT_EQ(feed.StationsJson().find("\"online\":null"), std::string::npos);
  feed.LineUp("line");
  feed.Exchanged({ZUMIK_RESULT_DONE, 20, false, 2});
  // The line coming back is not enough by itself; here a good answer follows it and brings station
  // 2 online.
  EXPECT_NE(feed.StationsJson().find("{\"station\":2,\"online\":true,"),
            std::string::npos);
}

// Uses the busy feed, so the checker sees counters, gauges and the histogram with real figures in
// them.
TEST(Metrics, PromtoolAcceptsTheText) {
  const std::string file = testing::TempDir() + "liveview_metrics.txt";
  LiveFeed feed;
  Busy(&feed);
  // The unnamed stream closes here, before the shell command reads the file.
  std::ofstream(file) << feed.MetricsText();
  // Sends the error output into the same pipe, so that complaints reach the test's message.
  const std::string command =
      std::string(ZUMIK_PROMTOOL) + " check metrics < " + file + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) said += buffer;
  // pclose waits for the command and returns its status. The loop above has read the pipe to its
  // end by then, so the command is not cut off while writing.
  EXPECT_EQ(pclose(out), 0) << said;
  // Stricter than the status alone: any remark from the checker fails the test, even if it exits
  // with 0.
  EXPECT_EQ(said, "");
  std::remove(file.c_str());
}

}  // namespace
}  // namespace liveview
