// The web view of a running zumik-gateway, with the real parts: the
// gateway as a process polling zumik-sim on a pseudo-terminal and
// publishing to a real mosquitto; headless chromium loads its page, a real
// Prometheus scrapes its metrics, and the abuse cases leave it publishing.
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "gateway_fixture.h"
#include "headless_chromium.h"
#include "http_client.h"

namespace gwtest {
namespace {

const std::string kTemp = std::string(kPrefix) + "/reactor_temp";

class GatewayView : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    StartBroker();
    StartSimulator();
    ASSERT_TRUE(sub_.Connect(port_));
    httpPort_ = FreePort();
    StartGateway(WriteConfig(ExampleConfig(
        "http:\n  listen: 127.0.0.1:" + std::to_string(httpPort_) + "\n")));
    ASSERT_TRUE(
        sub_.WaitForPayload(std::string(kPrefix) + "/status", "online", 10))
        << GatewayLog();
    ASSERT_TRUE(sub_.WaitForCount(kTemp, 1, 10)) << GatewayLog();
  }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
  }
  int httpPort_ = 0;
};

std::string Cell(const char* name, const char* cell) {
  return std::string("document.querySelector('tr[data-name=\"") + name +
         "\"] td." + cell + "').textContent";
}

TEST_F(GatewayView, ThePageShowsTheSimulatorsValuesAndTheOutage) {
  httptest::HeadlessChromium browser;
  std::string error;
  ASSERT_TRUE(browser.Start(dir_.File("chromium-profile"),
                            dir_.File("chromium.log"), 1000, 700, &error))
      << error;
  ASSERT_TRUE(browser.Navigate(Url(), &error)) << error;
  const std::string value = Cell("reactor_temp", "value");
  ASSERT_TRUE(browser.WaitUntil(value + " !== '' && " + value + " !== '-'", 15))
      << browser.Evaluate("document.body.innerText", &error);
  EXPECT_EQ(browser.Evaluate(Cell("reactor_temp", "quality"), &error),
            "\"good\"");
  EXPECT_EQ(browser.Evaluate(Cell("reactor_temp", "unit"), &error), "\"degC\"");
  // The simulator's value moves: the page follows.
  const std::string first = browser.Evaluate(value, &error);
  EXPECT_TRUE(browser.WaitUntil(value + " !== " + first, 10)) << first;
  EXPECT_TRUE(browser.WaitUntil(
      "document.querySelectorAll('#charts canvas').length >= 2", 10));
  EXPECT_EQ(
      browser.Evaluate("document.getElementById('outage').hidden", &error),
      "true");
  // The last minute's trend, filled a little, for the picture.
  browser.Evaluate(
      "const span = document.getElementById('chart-span'); span.value = '60';"
      "span.dispatchEvent(new Event('change'))",
      &error);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_TRUE(browser.Screenshot(
      std::string(ZUMIK_TEST_ARTEFACTS) + "/gateway-page.png", &error))
      << error;

  // The simulator killed: the line goes, and the page says so at once.
  StopSimulator();
  EXPECT_TRUE(browser.WaitUntil(
      "!document.getElementById('outage').hidden && "
      "document.getElementById('outage').textContent.includes('Line down')",
      5))
      << browser.Evaluate("document.body.innerText", &error) << GatewayLog();
  EXPECT_TRUE(browser.WaitUntil(
      "document.querySelector('tr[data-name=\"reactor_temp\"]').className "
      "=== 'stale'",
      5));
  ASSERT_TRUE(browser.Screenshot(
      std::string(ZUMIK_TEST_ARTEFACTS) + "/gateway-page-line-down.png",
      &error))
      << error;
  std::printf("screenshots in %s\n", ZUMIK_TEST_ARTEFACTS);
}

// The value of the first sample of a Prometheus query answer's vector;
// empty when there is none.
std::string FirstValue(const std::string& answer) {
  const QJsonObject o = Json(answer);
  const QJsonArray result =
      o.value("data").toObject().value("result").toArray();
  if (result.isEmpty()) return "";
  const QJsonArray sample = result[0].toObject().value("value").toArray();
  return sample.size() == 2 ? sample[1].toString().toStdString() : "";
}

TEST_F(GatewayView, PrometheusScrapesTheExchangeCounter) {
  const int promPort = FreePort();
  {
    std::ofstream conf(dir_.File("prometheus.yml"));
    conf << "global:\n  scrape_interval: 1s\n"
         << "scrape_configs:\n  - job_name: zumik-gateway\n"
         << "    static_configs:\n      - targets: ['127.0.0.1:" << httpPort_
         << "']\n";
  }
  ChildProcess prometheus;
  testsupport::ChildStreams streams;
  streams.out = dir_.File("prometheus.out");
  streams.err = dir_.File("prometheus.err");
  std::string error;
  ASSERT_TRUE(prometheus.Start(
      {ZUMIK_PROMETHEUS, "--config.file=" + dir_.File("prometheus.yml"),
       "--storage.tsdb.path=" + dir_.File("prometheus-data"),
       "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
      streams, &error))
      << error;
  const std::string query = "/api/v1/query?query=zumik_gateway_exchanges_total";
  std::string value, answer;
  const double end = testsupport::MonotonicSeconds() + 30;
  while (testsupport::MonotonicSeconds() < end) {
    answer = httptest::Get(promPort, query).body;
    value = FirstValue(answer);
    if (!value.empty() && std::atof(value.c_str()) > 0) break;
    testsupport::SleepSeconds(0.5);
  }
  EXPECT_GT(std::atof(value.c_str()), 0)
      << answer << testsupport::ReadFile(dir_.File("prometheus.err"));
  // The scrape itself was healthy.
  EXPECT_EQ(FirstValue(httptest::Get(promPort, "/api/v1/query?query=up").body),
            "1");
  std::printf("Prometheus read zumik_gateway_exchanges_total = %s\n",
              value.c_str());
  EXPECT_EQ(prometheus.Stop(5), 0);
}

TEST_F(GatewayView, AbuseLeavesTheGatewayPublishing) {
  // Held connections beyond every limit, unfinished requests, clients
  // that never read, oversized requests and a flood, all at once.
  std::vector<int> held;
  for (int i = 0; i < 1000; ++i) held.push_back(httptest::Connect(httpPort_));
  std::vector<int> deaf;
  for (int i = 0; i < 20; ++i) {
    deaf.push_back(httptest::Connect(httpPort_));
    httptest::SendAll(deaf.back(), "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  const std::string huge(100000, 'a');
  const httptest::Reply tooLong = httptest::Parse(httptest::Exchange(
      httpPort_, "GET /" + huge + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t)
    flood.emplace_back([this] {
      for (int i = 0; i < 200; ++i) httptest::Get(httpPort_, "/metrics");
    });
  for (std::thread& t : flood) t.join();
  const std::size_t before = sub_.Messages(kTemp).size();
  EXPECT_TRUE(sub_.WaitForCount(kTemp, before + 3, 10)) << GatewayLog();
  for (int fd : held)
    if (fd >= 0) close(fd);
  for (int fd : deaf) close(fd);
  // Over the connection limit a connection is closed without a word; the
  // 414 came when a slot was free.
  EXPECT_TRUE(tooLong.status == 414 || tooLong.status == 0) << tooLong.status;
  // Once the abuse ends, the view answers again.
  int status = 0;
  for (int i = 0; i < 50 && status != 200; ++i) {
    status = httptest::Get(httpPort_, "/api/values").status;
    if (status != 200) testsupport::SleepSeconds(0.2);
  }
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(sub_.WaitForCount(kTemp, sub_.Messages(kTemp).size() + 2, 10));
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

}  // namespace
}  // namespace gwtest
