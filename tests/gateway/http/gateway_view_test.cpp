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
#include "login_fixture.h"

namespace gwtest {
namespace {

// The example's variables, a flow on the simulator's second station and a
// dosing pump on a third that nobody answers for.
const char kMoreVariables[] =
    "      - {name: flow, station: 2, parameter: PV, unit: m3/h, "
    "decimals: 2}\n"
    "      - {name: dosing, station: 3, parameter: PV, unit: l/h}\n";

class GatewayView : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    StartBroker();
    StartSimulator();
    ASSERT_TRUE(sub_.Connect(port_));
    httpPort_ = FreePort();
  }
  // The gateway with the example's variables and more, its http section
  // listening on httpPort_ with these keys besides.
  void StartView(const std::string& variables = "",
                 const std::string& http = "") {
    StartGateway(
        WriteConfig(ExampleConfig(variables + "http:\n  listen: 127.0.0.1:" +
                                  std::to_string(httpPort_) + "\n" + http)));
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

std::string Tile(int station) {
  return "document.querySelector('.tile[data-station=\"" +
         std::to_string(station) + "\"]')";
}

TEST_F(GatewayView, ThePageShowsTheSimulatorsValuesAndTheOutage) {
  StartView(kMoreVariables);
  httptest::HeadlessChromium browser;
  std::string error;
  ASSERT_TRUE(browser.Start(dir_.File("chromium-profile"),
                            dir_.File("chromium.log"), 1280, 800, &error))
      << error;
  ASSERT_TRUE(browser.Navigate(Url(), &error)) << error;
  const std::string value = Cell("reactor_temp", "value");
  ASSERT_TRUE(browser.WaitUntil(value + " !== '' && " + value + " !== '-'", 15))
      << browser.Evaluate("document.body.innerText", &error);
  EXPECT_EQ(browser.Evaluate(Cell("reactor_temp", "quality"), &error),
            "\"good\"");
  EXPECT_EQ(browser.Evaluate(Cell("reactor_temp", "unit"), &error), "\"degC\"");
  // The simulator's value moves: the page follows, at the decimals of the
  // frames (one) or of the configuration (two).
  const std::string first = browser.Evaluate(value, &error);
  EXPECT_TRUE(browser.WaitUntil(value + " !== " + first, 10)) << first;
  EXPECT_TRUE(browser.WaitUntil("/^-?\\d+\\.\\d$/.test(" + value + ")", 5));
  EXPECT_TRUE(browser.WaitUntil(
      "/^-?\\d+\\.\\d\\d$/.test(" + Cell("flow", "value") + ")", 10));
  // The tiles: the simulator's two stations online, the third off line
  // with its failures; the pump it would read was never read.
  EXPECT_TRUE(browser.WaitUntil(Tile(1) + ".classList.contains('online') && " +
                                    Tile(2) +
                                    ".classList.contains('online') && " +
                                    Tile(3) + ".classList.contains('offline')",
                                10))
      << browser.Evaluate("document.getElementById('stations').innerText",
                          &error);
  EXPECT_TRUE(browser.WaitUntil("/^[1-9]/.test(" + Tile(3) +
                                    ".querySelector('.tile-failures')"
                                    ".textContent)",
                                10));
  EXPECT_EQ(browser.Evaluate(Cell("dosing", "age"), &error), "\"never\"");
  EXPECT_TRUE(browser.WaitUntil(Cell("dosing", "reason") + " !== ''", 10));
  // The trends: a chart per unit (the example's set point has none).
  EXPECT_TRUE(browser.WaitUntil(
      "[...document.querySelectorAll('#charts .chart-box')].map(b => "
      "b.dataset.unit).join(',') === 'degC,,m3/h,l/h' && "
      "document.querySelectorAll('#charts canvas').length >= 4",
      10));
  EXPECT_EQ(browser.Evaluate(
                "[...document.querySelectorAll('.legend-item')].map(i => "
                "i.dataset.name).join(',')",
                &error),
            "\"reactor_temp,reactor_sp,flow,dosing\"");
  EXPECT_EQ(
      browser.Evaluate("document.getElementById('outage').hidden", &error),
      "true");
  // The last minute's trend, filled a little, for the picture.
  browser.Evaluate(
      "const span = document.getElementById('chart-span'); span.value = '60';"
      "span.dispatchEvent(new Event('change'))",
      &error);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  // The set point has not moved for those seconds, but it is read twice a
  // second: its age counts from its last read, not from its one change.
  const std::string spAge = Cell("reactor_sp", "age");
  EXPECT_TRUE(browser.WaitUntil(
      "/^\\d+\\.\\d s$/.test(" + spAge + ") && parseFloat(" + spAge + ") < 3",
      5))
      << browser.Evaluate(spAge, &error);
  ASSERT_TRUE(browser.Screenshot(
      std::string(ZUMIK_TEST_ARTEFACTS) + "/gateway-page.png", &error))
      << error;
  ASSERT_TRUE(browser.SetViewport(390, 844, &error)) << error;
  EXPECT_TRUE(browser.WaitUntil(
      "document.documentElement.scrollWidth <= window.innerWidth", 5));
  ASSERT_TRUE(browser.Screenshot(
      std::string(ZUMIK_TEST_ARTEFACTS) + "/gateway-page-phone.png", &error))
      << error;
  ASSERT_TRUE(browser.SetViewport(1280, 800, &error)) << error;

  // The simulator killed: the line goes, the page says so at once, and
  // the trends have a gap from then on.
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
  EXPECT_TRUE(browser.WaitUntil(Tile(1) + ".classList.contains('offline')", 5));
  EXPECT_TRUE(browser.WaitUntil(
      "document.querySelector('.legend-item[data-name=\"reactor_temp\"]')"
      ".dataset.gaps >= 1",
      5));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(browser.Screenshot(
      std::string(ZUMIK_TEST_ARTEFACTS) + "/gateway-page-line-down.png",
      &error))
      << error;
  std::printf("screenshots in %s\n", ZUMIK_TEST_ARTEFACTS);
}

// The gateway's own users file and certificate: a script's login (curl)
// gets its answer over TLS, a wrong one 401, and a plain HTTP client
// nothing at all.
TEST_F(GatewayView, LogsInOverTls) {
  liveview::MakeCertificate(dir_.path());
  std::ofstream(dir_.File("users"))
      << "anna:" << liveview::Mkpasswd("yescrypt", "p-7") << "\n";
  StartView("", "  users_file: " + dir_.File("users") +
                    "\n  tls_cert: " + dir_.File("cert.pem") +
                    "\n  tls_key: " + dir_.File("key.pem") + "\n");
  ASSERT_TRUE(WaitForLog("web view on https://127.0.0.1:", 5)) << GatewayLog();
  const auto curl = [this](const std::string& login) {
    const testsupport::RunResult r = testsupport::RunProgram(
        {ZUMIK_CURL, "-sS", "-o", "/dev/null", "-w", "%{http_code}",
         "--max-time", "10", "--cacert", dir_.File("cert.pem"), "-u", login,
         "https://127.0.0.1:" + std::to_string(httpPort_) + "/api/values"},
        20);
    return std::atoi(r.out.c_str());
  };
  EXPECT_EQ(curl("anna:p-7"), 200);
  EXPECT_EQ(curl("anna:p-8"), 401);
  EXPECT_EQ(httptest::Get(httpPort_, "/api/values").status, 0);
  EXPECT_EQ(GatewayLog().find("p-7"), std::string::npos);
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

// Beyond loopback without logins the configuration is refused with its
// reason, before anything is opened; allow_anonymous takes it on purpose.
TEST_F(GatewayTest, AViewOpenToTheNetworkIsRefusedUnlessOnPurpose) {
  const std::string open = WriteConfig(ExampleYaml("/dev/ttyUSB0", 1883) +
                                       "http:\n  listen: 0.0.0.0:8080\n");
  const testsupport::RunResult refused =
      testsupport::RunProgram({ZUMIK_GATEWAY_PATH, "--check", open});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("'0.0.0.0:8080' is not loopback"),
            std::string::npos)
      << refused.err;
  const testsupport::RunResult run =
      testsupport::RunProgram({ZUMIK_GATEWAY_PATH, "--config", open});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  const testsupport::RunResult meant =
      testsupport::RunProgram({ZUMIK_GATEWAY_PATH, "--check",
                               WriteConfig(ExampleYaml("/dev/ttyUSB0", 1883) +
                                               "http:\n  listen: 0.0.0.0:8080\n"
                                               "  allow_anonymous: true\n",
                                           "anonymous.yaml")});
  EXPECT_EQ(meant.exitCode, 0) << meant.err;
  EXPECT_NE(meant.out.find("no login (allow_anonymous)"), std::string::npos)
      << meant.out;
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
  StartView();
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
  StartView();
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
