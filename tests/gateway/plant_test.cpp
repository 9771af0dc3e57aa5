// Plant scale on one machine: eight gateways on eight simulator lines
// against one broker. Every value the simulators sent reaches the
// subscriber, each change once and in order: none lost, none wrong. In the
// suite the run is short; ZUMIK_PLANT_SECONDS makes it longer (the
// benchmark bench/plant_scale.sh runs it for minutes).
#include <cmath>
#include <cstdlib>
#include <memory>

#include "gateway_fixture.h"
#include "instrument.h"

namespace gwtest {
namespace {

using testsupport::ChildStreams;
using testsupport::FirstLineOfFile;
using testsupport::ReadFile;
using testsupport::SleepSeconds;

constexpr int kLines = 8;
const char* const kParameters[] = {"PV", "SP", "OP"};

double RunSeconds() {
  const char* text = std::getenv("ZUMIK_PLANT_SECONDS");
  return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 8.0;
}

std::vector<double> PublishedChanges(const std::vector<Message>& messages) {
  std::vector<double> changes;
  for (const Message& m : messages) {
    const QJsonObject o = Json(m.payload);
    if (o.value("quality").toString() != "good") continue;
    const double v = o.value("value").toDouble();
    if (changes.empty() || changes.back() != v) changes.push_back(v);
  }
  return changes;
}

class PlantScale : public GatewayTest {};

TEST_F(PlantScale, EightGatewaysLoseNoValueAndChangeNone) {
  StartBroker();
  ASSERT_TRUE(sub_.Connect(port_));
  std::vector<std::unique_ptr<ChildProcess>> sims, gateways;
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i + 1);
    sims.push_back(std::make_unique<ChildProcess>());
    ChildStreams s;
    s.out = dir_.File("sim" + n + ".out");
    s.err = dir_.File("sim" + n + ".err");
    ASSERT_TRUE(sims.back()->Start(
        {ZUMIK_SIM_PATH, "--verbose", "--pty", "--seed", n}, s));
    const std::string device = FirstLineOfFile(s.out, *sims.back(), 10);
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << ReadFile(s.err);
    std::string vars;
    for (int station = 1; station <= 2; ++station)
      for (const char* p : kParameters)
        vars += "      - {name: s" + std::to_string(station) + "_" + p +
                ", station: " + std::to_string(station) + ", parameter: " + p +
                "}\n";
    const std::string config = WriteConfig(
        "line: " + device + "\nbroker: {host: 127.0.0.1, port: " +
            std::to_string(port_) + "}\nprefix: plant/line" + n +
            "\ngroups:\n  - period_ms: 100\n    variables:\n" + vars,
        "line" + n + ".yaml");
    gateways.push_back(std::make_unique<ChildProcess>());
    ChildStreams g;
    g.out = dir_.File("gateway" + n + ".out");
    g.err = dir_.File("gateway" + n + ".err");
    ASSERT_TRUE(
        gateways.back()->Start({ZUMIK_GATEWAY_PATH, "--config", config}, g));
  }
  for (int i = 0; i < kLines; ++i)
    ASSERT_TRUE(sub_.WaitForPayload(
        "plant/line" + std::to_string(i + 1) + "/status", "online", 10));
  SleepSeconds(RunSeconds());
  for (auto& g : gateways) g->Signal(SIGTERM);
  for (auto& g : gateways) EXPECT_EQ(g->Wait(10), 0);
  for (auto& s : sims) s->Stop(5);

  long values = 0, messages = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i + 1);
    const e2e::SimLog log =
        e2e::ParseSimLog(ReadFile(dir_.File("sim" + n + ".err")), "");
    for (int station = 1; station <= 2; ++station)
      for (const char* p : kParameters) {
        const std::string topic =
            "plant/line" + n + "/s" + std::to_string(station) + "_" + p;
        const std::vector<double> sent = AnsweredChanges(
            log, station, instrument::ParameterIndex(p[0], p[1]));
        const std::vector<Message> got = sub_.Messages(topic);
        const std::vector<double> published = PublishedChanges(got);
        ASSERT_FALSE(sent.empty()) << topic;
        EXPECT_EQ(published.size(), sent.size()) << topic << ": lost values";
        for (std::size_t k = 0; k < std::min(sent.size(), published.size());
             ++k)
          EXPECT_NEAR(published[k], sent[k], 1e-4) << topic << " #" << k;
        values += long(sent.size());
        messages += long(got.size());
      }
  }
  std::printf(
      "plant: %d gateways, %.0f s, %ld value changes sent, %ld "
      "messages received, 0 lost\n",
      kLines, RunSeconds(), values, messages);
}

}  // namespace
}  // namespace gwtest
