// SIGHUP with a good new file, with the real parts: the gateway polling
// zumik-sim and publishing to a real mosquitto, its web view asked over
// HTTP. What stays is kept (the process, its name, the trends of the
// variables that remain); what goes is taken off the broker.
#include <QtCore/QJsonArray>
#include <fstream>

#include "gateway_fixture.h"
#include "http_client.h"

namespace gwtest {
namespace {

using testsupport::MonotonicSeconds;
using testsupport::SleepSeconds;

const std::string kExtra = std::string(kPrefix) + "/extra_op";
const std::string kStation2 = std::string(kPrefix) + "/station/2/status";

std::string Comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

class GatewayReload : public GatewayTest {
 protected:
  // The samples of the variable's trend, oldest first; empty while the
  // view does not answer.
  QJsonArray Samples(const std::string& name) const {
    const httptest::Reply r =
        httptest::Get(httpPort_, "/api/history?name=" + name + "&seconds=3600");
    return r.status == 200 ? Json(r.body).value("samples").toArray()
                           : QJsonArray();
  }
  bool WaitForSamples(const std::string& name, int n, double seconds,
                      QJsonArray* samples) const {
    const double until = MonotonicSeconds() + seconds;
    do {
      *samples = Samples(name);
      if (samples->size() >= n) return true;
      SleepSeconds(0.1);
    } while (MonotonicSeconds() < until);
    return false;
  }
  // The new run serves: extra_op is no variable of it.
  bool WaitForNewRun(double seconds) const {
    const double until = MonotonicSeconds() + seconds;
    do {
      if (httptest::Get(httpPort_, "/api/history?name=extra_op&seconds=1")
              .status == 404)
        return true;
      SleepSeconds(0.05);
    } while (MonotonicSeconds() < until);
    return false;
  }
  std::string Config(bool withExtra) const {
    return ExampleConfig(
        (withExtra ? "  - period_ms: 500\n"
                     "    variables:\n"
                     "      - {name: extra_op, station: 2, parameter: OP}\n"
                   : "") +
        std::string("http:\n  listen: 127.0.0.1:") + std::to_string(httpPort_) +
        "\n");
  }
  int httpPort_ = 0;
};

TEST_F(GatewayReload, KeepsWhatStaysAndClearsWhatGoes) {
  StartBroker();
  StartSimulator();  // stations 1 and 2
  ASSERT_TRUE(sub_.Connect(port_));
  httpPort_ = FreePort();
  const std::string path = WriteConfig(Config(true));
  StartGateway(path);
  ASSERT_TRUE(sub_.WaitForPayload(kStatus, "online", 10)) << GatewayLog();
  ASSERT_TRUE(sub_.WaitForPayload(kStation2, "online", 10)) << GatewayLog();
  ASSERT_TRUE(sub_.WaitForCount(kExtra, 1, 10));
  QJsonArray before;
  ASSERT_TRUE(WaitForSamples("reactor_temp", 3, 10, &before)) << GatewayLog();
  const pid_t pid = gateway_.pid();
  EXPECT_EQ(Comm(pid), "zumik-gateway");

  WriteConfig(Config(false));
  gateway_.Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog("reloading", 5)) << GatewayLog();
  // The retained records of what went are cleared (an empty retained
  // message), before the new run starts.
  EXPECT_TRUE(sub_.WaitForPayload(kExtra, "", 5)) << GatewayLog();
  EXPECT_TRUE(sub_.WaitForPayload(kStation2, "", 5)) << GatewayLog();
  // The same process, under its own name, with the trend it had: its
  // oldest sample is still there.
  ASSERT_TRUE(WaitForNewRun(15)) << GatewayLog();
  QJsonArray after;
  ASSERT_TRUE(WaitForSamples("reactor_temp", before.size() + 1, 10, &after));
  EXPECT_EQ(after[0].toArray()[0].toDouble(),
            before[0].toArray()[0].toDouble());
  EXPECT_EQ(gateway_.pid(), pid);
  EXPECT_EQ(Comm(pid), "zumik-gateway");
  // A consumer that comes now finds the variable that stays, not the one
  // that went.
  Subscriber late;
  ASSERT_TRUE(late.Connect(port_));
  EXPECT_TRUE(late.WaitForCount(kTemp, 1, 5));
  EXPECT_TRUE(late.WaitForPayload(kStatus, "online", 5));
  EXPECT_TRUE(late.Messages(kExtra).empty());
  EXPECT_TRUE(late.Messages(kStation2).empty());
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

}  // namespace
}  // namespace gwtest
