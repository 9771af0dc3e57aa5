// Plant scale: eight gateways on eight simulator lines, against one broker
// on one machine, and through an edge broker bridged to a central one that
// is restarted during the run (the way a plant scales out past one
// machine). Every value the simulators sent reaches the subscriber, each
// change once and in order: none lost, none wrong. In the suite the runs
// are short; ZUMIK_PLANT_SECONDS makes them longer (bench/gateway.sh plant
// runs them for minutes).
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

#include "gateway_fixture.h"
#include "instrument.h"

namespace gwtest {
namespace {

using testsupport::ChildStreams;
using testsupport::FirstLineOfFile;
using testsupport::ReadFile;
using testsupport::SleepSeconds;
using testsupport::TimeLimitScale;

constexpr int kLines = 8;
const char* const kParameters[] = {"PV", "SP", "OP"};
// How long the central broker stays away each time it is restarted.
constexpr double kOutageSeconds = 2;

double RunSeconds() {
  const char* text = std::getenv("ZUMIK_PLANT_SECONDS");
  return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 8.0;
}

std::string Line(int i) { return "plant/line" + std::to_string(i + 1); }

// The good values of the records, changes only. A record that came before,
// to the millisecond of its read, is the same record again: a gateway
// sends its whole state again when it has connected (which a record sent
// a moment before may be part of), and under QoS 1 a bridge sends again
// what its peer had not acknowledged when the connection broke.
std::vector<double> PublishedChanges(const std::vector<Message>& messages,
                                     long* again) {
  std::vector<double> changes;
  std::set<std::string> seen;
  for (const Message& m : messages) {
    if (!seen.insert(m.payload).second) {
      ++*again;
      continue;
    }
    const QJsonObject o = Json(m.payload);
    if (o.value("quality").toString() != "good") continue;
    const double v = o.value("value").toDouble();
    if (changes.empty() || changes.back() != v) changes.push_back(v);
  }
  return changes;
}

class PlantScale : public GatewayTest {
 protected:
  void TearDown() override {
    for (auto& g : gateways_) g->Stop(5);
    for (auto& s : sims_) s->Stop(5);
    edge_.Stop(5);
    GatewayTest::TearDown();
  }

  // The simulators, and a gateway on each publishing to the broker on
  // the port.
  void StartLines(int port) {
    for (int i = 0; i < kLines; ++i) {
      const std::string n = std::to_string(i + 1);
      sims_.push_back(std::make_unique<ChildProcess>());
      ChildStreams s;
      s.out = dir_.File("sim" + n + ".out");
      s.err = dir_.File("sim" + n + ".err");
      ASSERT_TRUE(sims_.back()->Start(
          {ZUMIK_SIM_PATH, "--verbose", "--pty", "--seed", n}, s));
      const std::string device = FirstLineOfFile(s.out, *sims_.back(), 10);
      ASSERT_EQ(device.rfind("/dev/", 0), 0u) << ReadFile(s.err);
      std::string vars;
      for (int station = 1; station <= 2; ++station)
        for (const char* p : kParameters)
          vars += "      - {name: s" + std::to_string(station) + "_" + p +
                  ", station: " + std::to_string(station) +
                  ", parameter: " + p + "}\n";
      const std::string config = WriteConfig(
          "line: " + device + "\nbroker: {host: 127.0.0.1, port: " +
              std::to_string(port) + "}\nprefix: " + Line(i) +
              "\ngroups:\n  - period_ms: 100\n    variables:\n" + vars,
          "line" + n + ".yaml");
      gateways_.push_back(std::make_unique<ChildProcess>());
      ChildStreams g;
      g.out = dir_.File("gateway" + n + ".out");
      g.err = dir_.File("gateway" + n + ".err");
      ASSERT_TRUE(
          gateways_.back()->Start({ZUMIK_GATEWAY_PATH, "--config", config}, g));
    }
  }

  void ExpectOnline(Subscriber& sub) {
    for (int i = 0; i < kLines; ++i)
      ASSERT_TRUE(sub.WaitForPayload(Line(i) + "/status", "online",
                                     10 * TimeLimitScale()));
  }

  // Every gateway ends with its last word: the status offline, after its
  // values, which the subscriber has once it has the status.
  void StopLines(Subscriber& sub) {
    for (auto& g : gateways_) g->Signal(SIGTERM);
    for (auto& g : gateways_) EXPECT_EQ(g->Wait(10), 0);
    for (auto& s : sims_) s->Stop(5);
    for (int i = 0; i < kLines; ++i)
      EXPECT_TRUE(sub.WaitForPayload(Line(i) + "/status", "offline",
                                     30 * TimeLimitScale()))
          << Line(i);
  }

  // Every change each simulator answered, as the subscriber got it; the
  // figures on one line.
  void ExpectEveryChange(const Subscriber& sub, const std::string& what) {
    long values = 0, messages = 0, again = 0;
    for (int i = 0; i < kLines; ++i) {
      const e2e::SimLog log = e2e::ParseSimLog(
          ReadFile(dir_.File("sim" + std::to_string(i + 1) + ".err")), "");
      for (int station = 1; station <= 2; ++station)
        for (const char* p : kParameters) {
          const std::string topic =
              Line(i) + "/s" + std::to_string(station) + "_" + p;
          const std::vector<double> sent = AnsweredChanges(
              log, station, instrument::ParameterIndex(p[0], p[1]));
          const std::vector<Message> got = sub.Messages(topic);
          const std::vector<double> published = PublishedChanges(got, &again);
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
        "plant: %s, %d gateways, %.0f s, %ld value changes sent, %ld "
        "messages received (%ld of them a record again), 0 lost\n",
        what.c_str(), kLines, RunSeconds(), values, messages, again);
  }

  std::vector<std::unique_ptr<ChildProcess>> sims_, gateways_;
  ChildProcess edge_;
};

TEST_F(PlantScale, EightGatewaysLoseNoValueAndChangeNone) {
  StartBroker();
  ASSERT_TRUE(sub_.Connect(port_));
  StartLines(port_);
  ExpectOnline(sub_);
  SleepSeconds(RunSeconds());
  StopLines(sub_);
  ExpectEveryChange(sub_, "one broker");
}

// The gateways publish to an edge broker of their machine, which bridges
// their topics to the central one (QoS 1, a session the central broker
// keeps, and a bounded queue while it is away); the subscriber on the
// central broker keeps its session too. The central broker is stopped and
// started again during the run, once a minute and at least once.
TEST_F(PlantScale, ThroughABridgeEveryChangeReachesTheCentralBroker) {
  const std::string central = "persistence true\npersistence_location " +
                              dir_.path() + "/\nmax_queued_messages 100000\n";
  StartBroker(false, central);
  Subscriber sub(false, "plant-central-subscriber");
  ASSERT_TRUE(sub.Connect(port_));
  const int edgePort = FreePort();
  StartBrokerAt(edge_, edgePort, "edge",
                "max_queued_messages 100000\n"
                "connection central\naddress 127.0.0.1:" +
                    std::to_string(port_) +
                    "\nremote_clientid plant-edge1\ncleansession false\n"
                    "topic plant/# out 1\nrestart_timeout 1 2\n"
                    "notifications false\n");
  StartLines(edgePort);
  ExpectOnline(sub);
  const int restarts = std::max(1, int(RunSeconds() / 60));
  const double between = RunSeconds() / (restarts + 1);
  for (int r = 0; r < restarts; ++r) {
    SleepSeconds(between);
    StopBroker();
    SleepSeconds(kOutageSeconds);
    StartBroker(false, central);
  }
  SleepSeconds(between);
  StopLines(sub);
  ExpectEveryChange(sub,
                    "through an edge broker bridged to a central one "
                    "restarted " +
                        std::to_string(restarts) + " times for " +
                        std::to_string(int(kOutageSeconds)) + " s");
}

}  // namespace
}  // namespace gwtest
