// The metrics of a running zumik-gateway, with the real parts: the gateway
// polling zumik-sim, where one station of the plan does not exist, and
// publishing to a real mosquitto; Prometheus's promtool reads what it
// serves.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "gateway_fixture.h"
#include "http_client.h"

namespace gwtest {
namespace {

using testsupport::MonotonicSeconds;
using testsupport::SleepSeconds;

// The value of one series ("name{labels}") in the text, if it is there.
std::optional<double> Series(const std::string& text,
                             const std::string& series) {
  const std::size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::atof(text.c_str() + at + series.size() + 2);
}

std::string Failures(int station, const char* reason) {
  return "zumik_gateway_failures_total{station=\"" + std::to_string(station) +
         "\",reason=\"" + reason + "\"}";
}

class GatewayMetrics : public GatewayTest {
 protected:
  std::string Scrape() const {
    return httptest::Get(httpPort_, "/metrics").body;
  }
  // Scrapes until the series satisfies the test.
  bool WaitForSeries(const std::string& series, bool (*test)(double),
                     double seconds, std::string* text) const {
    const double until = MonotonicSeconds() + seconds;
    do {
      *text = Scrape();
      const std::optional<double> v = Series(*text, series);
      if (v && test(*v)) return true;
      SleepSeconds(0.1);
    } while (MonotonicSeconds() < until);
    return false;
  }
  int httpPort_ = 0;
};

TEST_F(GatewayMetrics,
       EverySeriesIsThereFromTheStartAndFailuresNameTheStation) {
  StartBroker();
  StartSimulator();  // stations 1 and 2
  httpPort_ = FreePort();
  StartGateway(WriteConfig(
      ExampleConfig("  - period_ms: 300\n"
                    "    variables:\n"
                    "      - {name: far_pv, station: 9, parameter: PV}\n"
                    "http:\n  listen: 127.0.0.1:" +
                    std::to_string(httpPort_) + "\n")));
  std::string text;
  ASSERT_TRUE(WaitForSeries(
      "zumik_gateway_exchanges_total", [](double) { return true; }, 10, &text))
      << GatewayLog();
  // The first scrape: the stations of the plan, each reason, the
  // qualities, the build and the process, whatever happened yet.
  for (int station : {1, 9})
    for (const char* reason : {"no_answer", "check", "length"})
      EXPECT_TRUE(Series(text, Failures(station, reason))) << text;
  for (const std::string& series :
       {std::string("zumik_gateway_variables{quality=\"good\"}"),
        std::string("zumik_gateway_variables{quality=\"bad\"}"),
        std::string("zumik_gateway_variables{quality=\"stale\"}"),
        std::string("zumik_gateway_writes_total{result=\"failed\"}"),
        std::string("zumik_gateway_station_last_good_timestamp_seconds{"
                    "station=\"9\"}"),
        std::string("process_resident_memory_bytes"),
        std::string("process_start_time_seconds"),
        std::string("process_open_fds")})
    EXPECT_TRUE(Series(text, series)) << series << "\n" << text;
  EXPECT_NE(text.find("\nzumik_gateway_build_info{version=\""),
            std::string::npos);

  // Station 9 fails, station 1 does not; the qualities follow.
  EXPECT_TRUE(WaitForSeries(
      Failures(9, "no_answer"), [](double v) { return v > 0; }, 10, &text))
      << text << GatewayLog();
  EXPECT_EQ(Series(text, Failures(1, "no_answer")), 0.0) << text;
  EXPECT_TRUE(WaitForSeries(
      "zumik_gateway_variables{quality=\"good\"}",
      [](double v) { return v == 2; }, 10, &text))
      << text;
  EXPECT_EQ(Series(text, "zumik_gateway_variables{quality=\"bad\"}"), 1.0)
      << text;
  EXPECT_GT(*Series(text, "process_resident_memory_bytes"), 1e6);

  // Prometheus's own checker: the format and its naming rules.
  const std::string file = dir_.File("metrics.txt");
  std::ofstream(file) << text;
  const testsupport::RunResult check = testsupport::RunProgram(
      {"/bin/sh", "-c",
       std::string(ZUMIK_PROMTOOL) + " check metrics < " + file},
      20);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ(check.out + check.err, "");
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

}  // namespace
}  // namespace gwtest
