// The Sparkplug B output with the real parts: mosquitto, zumik-sim and the
// gateway, judged through a subscriber on a payload package nobody here
// wrote (decoder.js, the npm sparkplug-payload package under Node.js),
// which prints each message it decoded as a JSON line; the commands are
// encoded by the same package.
#include <QtCore/QJsonArray>
#include <cmath>
#include <fstream>
#include <set>

#include "gateway_fixture.h"
#include "instrument.h"

namespace gwtest {
namespace {

using testsupport::ChildStreams;
using testsupport::MonotonicSeconds;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TimeLimitScale;

const char* const kSection =
    "sparkplug:\n  group_id: plant\n  edge_node_id: line1\n"
    "  client_id: line1-sparkplug\n";
const std::string kNode = "spBv1.0/plant/";
const std::string kNodeBirth = kNode + "NBIRTH/line1";
const std::string kNodeDeath = kNode + "NDEATH/line1";
const std::string kDeviceBirth = kNode + "DBIRTH/line1/station1";
const std::string kDeviceData = kNode + "DDATA/line1/station1";
const std::string kDeviceDeath = kNode + "DDEATH/line1/station1";

struct Decoded {
  std::string topic;
  QJsonObject payload;
  std::string error;
};

QJsonObject MetricNamed(const QJsonObject& payload, const char* name) {
  for (const QJsonValue& m : payload.value("metrics").toArray())
    if (m.toObject().value("name").toString() == name) return m.toObject();
  return QJsonObject();
}

double BirthDeathSequence(const Decoded& d) {
  return MetricNamed(d.payload, "bdSeq").value("value").toDouble(-1);
}

class SparkplugTest : public GatewayTest {
 protected:
  void TearDown() override {
    decoder_.Stop(5);
    GatewayTest::TearDown();
  }

  // With a session id, in a session the broker keeps.
  void StartDecoder(const std::string& session = "") {
    ChildStreams streams;
    streams.err = dir_.File("decoder.err");
    std::string error;
    std::vector<std::string> argv = {ZUMIK_NODE_PATH, ZUMIK_SPARKPLUG_DECODER,
                                     std::to_string(port_)};
    if (!session.empty()) argv.insert(argv.end(), {"--session", session});
    ASSERT_TRUE(decoder_.Start(argv, streams, &error)) << error;
    ASSERT_TRUE(
        decoder_.WaitForOutput("{\"ready\":true}\n", 10 * TimeLimitScale()))
        << testsupport::ReadFile(dir_.File("decoder.err"));
  }

  void StartSparkplugGateway() {
    StartBroker();
    StartSimulator();
    StartDecoder();
    StartGateway(WriteConfig(ExampleConfig(kSection)));
  }

  // What the decoder printed, in order, without the commands' echo; a
  // message the broker delivered twice (QoS 1: again after the one it was
  // sending, or, to a session kept across a restart, after later ones)
  // counts once, where it came first. Every message of the node differs
  // from the others by its seq and time.
  std::vector<Decoded> Messages() const {
    std::vector<Decoded> all;
    std::set<std::string> seen;
    std::size_t from = 0;
    const std::string& out = decoder_.out();
    for (std::size_t end; (end = out.find('\n', from)) != std::string::npos;
         from = end + 1) {
      const std::string line = out.substr(from, end - from);
      const QJsonObject o = Json(line);
      const std::string topic = o.value("topic").toString().toStdString();
      if (topic.empty() || topic.find("CMD/") != std::string::npos ||
          !seen.insert(line).second)
        continue;
      all.push_back({topic, o.value("payload").toObject(),
                     o.value("error").toString().toStdString()});
    }
    return all;
  }

  std::vector<Decoded> On(const std::string& topic) const {
    std::vector<Decoded> found;
    for (const Decoded& d : Messages())
      if (d.topic == topic) found.push_back(d);
    return found;
  }

  // Waits until what the decoder printed satisfies the test.
  bool WaitUntil(const std::function<bool()>& done, double seconds) {
    const double until = MonotonicSeconds() + seconds * TimeLimitScale();
    for (;;) {
      if (done()) return true;
      if (MonotonicSeconds() > until) return false;
      const std::size_t lines = std::size_t(
          std::count(decoder_.out().begin(), decoder_.out().end(), '\n'));
      decoder_.WaitForOutputLines(lines + 1, 0.2);
    }
  }
  // Waits until n messages on the topic pass the test.
  bool WaitFor(const std::string& topic,
               const std::function<bool(const QJsonObject&)>& test,
               double seconds, std::size_t n = 1) {
    return WaitUntil(
        [&] {
          std::size_t passed = 0;
          for (const Decoded& d : On(topic)) passed += test(d.payload) ? 1 : 0;
          return passed >= n;
        },
        seconds);
  }
  bool WaitForCount(const std::string& topic, std::size_t n, double seconds) {
    return WaitFor(
        topic, [](const QJsonObject&) { return true; }, seconds, n);
  }

  // A command, encoded by the package and published.
  void Command(const std::string& topic, const std::string& payload) {
    const RunResult r = RunProgram({ZUMIK_NODE_PATH, ZUMIK_SPARKPLUG_DECODER,
                                    std::to_string(port_), topic, payload},
                                   20 * TimeLimitScale());
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Every message decoded, and seq ran 0, 1, 2, ... from each NBIRTH on,
  // over every message of the node but its death.
  void ExpectDecodedInSequence() const {
    int seq = -1;
    for (const Decoded& d : Messages()) {
      EXPECT_EQ(d.error, "") << d.topic;
      if (d.topic == kNodeDeath) continue;
      const int got = d.payload.value("seq").toInt(-1);
      if (d.topic == kNodeBirth)
        EXPECT_EQ(got, 0) << "NBIRTH";
      else
        EXPECT_EQ(got, (seq + 1) % 256) << d.topic << " after seq " << seq;
      seq = got;
    }
  }

  ChildProcess decoder_;
};

// A good value of a metric as a birth or a data message carried it.
struct Sample {
  double ms = 0;  // the metric's timestamp: its time of read
  double value = 0;
  bool historical = false;
};

// The good values of one alias, as the births and the data messages
// carried them in turn.
std::vector<Sample> SamplesOf(const std::vector<Decoded>& messages, int alias) {
  std::vector<Sample> samples;
  for (const Decoded& d : messages) {
    if (d.topic != kDeviceBirth && d.topic != kDeviceData) continue;
    for (const QJsonValue& v : d.payload.value("metrics").toArray()) {
      const QJsonObject m = v.toObject();
      const int quality = m.value("properties")
                              .toObject()
                              .value("Quality")
                              .toObject()
                              .value("value")
                              .toInt();
      const QJsonValue raw = m.value("value");
      if (m.value("alias").toInt() == alias && quality == 192)
        samples.push_back({m.value("timestamp").toDouble(),
                           raw.isBool() ? double(raw.toBool()) : raw.toDouble(),
                           m.value("isHistorical").toBool()});
    }
  }
  return samples;
}

// Their values, changes only: a birth's value that is no change counts
// once.
std::vector<double> ValuesOf(const std::vector<Sample>& samples) {
  std::vector<double> values;
  for (const Sample& s : samples)
    if (values.empty() || values.back() != s.value) values.push_back(s.value);
  return values;
}

std::vector<double> ValuesOf(const std::vector<Decoded>& messages, int alias) {
  return ValuesOf(SamplesOf(messages, alias));
}

// Each metric's changes the simulator answered, once and in order.
void ExpectTheAnsweredChanges(const e2e::SimLog& log,
                              const std::vector<double>& sent,
                              const char* parameter) {
  const std::vector<double> answered = AnsweredChanges(
      log, 1, instrument::ParameterIndex(parameter[0], parameter[1]));
  ASSERT_FALSE(answered.empty()) << parameter;
  ASSERT_EQ(sent.size(), answered.size())
      << parameter << ": " << ::testing::PrintToString(sent) << " against "
      << ::testing::PrintToString(answered);
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_NEAR(sent[i], answered[i], 1e-4) << parameter << " #" << i;
}

TEST_F(SparkplugTest, BirthsDataAndDeathsDecodeWithTheSimulatorsValues) {
  StartSparkplugGateway();
  ASSERT_TRUE(WaitForCount(kDeviceData, 6, 20)) << GatewayLog();
  ASSERT_EQ(StopGateway(), 0);
  ASSERT_TRUE(WaitForCount(kNodeDeath, 1, 10));
  StopSimulator();

  ExpectDecodedInSequence();
  const std::vector<Decoded> births = On(kNodeBirth);
  ASSERT_EQ(births.size(), 1u);
  EXPECT_EQ(BirthDeathSequence(births[0]), 0);
  const QJsonObject rebirth =
      MetricNamed(births[0].payload, "Node Control/Rebirth");
  EXPECT_EQ(rebirth.value("type").toString(), "Boolean");
  EXPECT_EQ(rebirth.value("value").toBool(true), false);
  EXPECT_EQ(BirthDeathSequence(On(kNodeDeath).at(0)), 0);

  const std::vector<Decoded> deviceBirths = On(kDeviceBirth);
  ASSERT_EQ(deviceBirths.size(), 1u);
  const QJsonObject temp = MetricNamed(deviceBirths[0].payload, "reactor_temp");
  const QJsonObject sp = MetricNamed(deviceBirths[0].payload, "reactor_sp");
  EXPECT_EQ(temp.value("alias").toInt(), 1);
  EXPECT_EQ(sp.value("alias").toInt(), 2);
  EXPECT_EQ(temp.value("type").toString(), "Float");
  EXPECT_EQ(sp.value("type").toString(), "Float");
  EXPECT_EQ(temp.value("properties")
                .toObject()
                .value("engUnit")
                .toObject()
                .value("value")
                .toString(),
            "degC");
  EXPECT_EQ(On(kDeviceDeath).size(), 1u);

  // Every change the simulator answered, once and in order, as Float: in
  // the birth the ones before it, in data messages those after.
  const e2e::SimLog log = SimulatorLog();
  const std::vector<Decoded> messages = Messages();
  const std::pair<int, const char*> metrics[] = {{1, "PV"}, {2, "SP"}};
  for (const auto& [alias, parameter] : metrics)
    ExpectTheAnsweredChanges(log, ValuesOf(messages, alias), parameter);
}

// A DCMD goes through the checks of every set: a value within the limits
// reaches the simulator and comes back as data; one beyond them does not.
// An NCMD of Node Control/Rebirth gives a fresh NBIRTH and DBIRTH.
TEST_F(SparkplugTest, CommandsWriteThroughTheChecksAndAskForRebirth) {
  StartSparkplugGateway();
  ASSERT_TRUE(WaitForCount(kDeviceData, 2, 20)) << GatewayLog();
  Command(kNode + "DCMD/line1/station1",
          R"({"timestamp":1,"metrics":[{"name":"reactor_sp","type":"Float",)"
          R"("value":500}]})");
  ASSERT_TRUE(WaitForLog("set of reactor_sp refused: 500 is above max 200", 10))
      << GatewayLog();
  Command(kNode + "DCMD/line1/station1",
          R"({"timestamp":1,"metrics":[{"alias":2,"type":"Float",)"
          R"("value":55.5}]})");
  const auto spIs55 = [](const QJsonObject& p) {
    for (const QJsonValue& m : p.value("metrics").toArray())
      if (m.toObject().value("alias").toInt() == 2 &&
          std::fabs(m.toObject().value("value").toDouble() - 55.5) < 1e-4)
        return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(kDeviceData, spIs55, 10)) << GatewayLog();
  EXPECT_EQ(WritesOf(SimulatorLog(), instrument::ParameterIndex('S', 'P')),
            std::vector<double>{55.5});

  Command(kNode + "NCMD/line1",
          R"({"timestamp":1,"metrics":[{"name":"Node Control/Rebirth",)"
          R"("type":"Boolean","value":true}]})");
  ASSERT_TRUE(WaitForCount(kDeviceBirth, 2, 10)) << GatewayLog();
  const std::vector<Decoded> births = On(kNodeBirth);
  ASSERT_EQ(births.size(), 2u);
  EXPECT_EQ(BirthDeathSequence(births[1]), BirthDeathSequence(births[0]));
  const QJsonObject sp = MetricNamed(On(kDeviceBirth)[1].payload, "reactor_sp");
  EXPECT_NEAR(sp.value("value").toDouble(), 55.5, 1e-4);
  EXPECT_TRUE(WaitForCount(kDeviceData, On(kDeviceData).size() + 1, 10));
  ExpectDecodedInSequence();
}

// The types of binary pairs as their datatypes, as the package reads them:
// the signed ones as their two's complement, a uint32 beyond a single's
// digits, a bool as a Boolean, which a DCMD's Boolean writes (its bit of
// the word, the rest kept as read).
TEST_F(SparkplugTest, TypedPairsDecodeAsTheirDatatypes) {
  const std::string preset = dir_.File("pairs.txt");
  std::ofstream(preset) << "set 1:0:100 hex:9CFF3412\n"
                           "set 1:0:102 hex:FEFFFFFF\n"
                           "set 1:0:104 hex:21000080\n";
  StartBroker();
  StartSimulator({"--preset", preset});
  StartDecoder();
  StartGateway(WriteConfig(
      BinaryConfig("      - {name: low, register: \"0:100:2\", type: int16}\n"
                   "      - {name: count, register: \"0:102:2\", type: "
                   "uint32}\n"
                   "      - {name: flag, register: \"0:104:2\", type: bool, "
                   "bit: 5, writable: true}\n") +
      kSection));
  // The values come in the birth or as data after it.
  ASSERT_TRUE(WaitUntil([&] { return !ValuesOf(Messages(), 3).empty(); }, 20))
      << GatewayLog();
  Command(kNode + "DCMD/line1/station1",
          R"({"timestamp":1,"metrics":[{"name":"flag","type":"Boolean",)"
          R"("value":false}]})");
  const auto flagDown = [](const QJsonObject& p) {
    for (const QJsonValue& m : p.value("metrics").toArray())
      if (m.toObject().value("alias").toInt() == 3 &&
          m.toObject().value("value") == QJsonValue(false))
        return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(kDeviceData, flagDown, 10)) << GatewayLog();
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();
  EXPECT_EQ(WrittenPayloads(SimulatorLog()),
            std::vector<std::string>{"01 00 00 80"});

  const QJsonObject birth = On(kDeviceBirth).at(0).payload;
  const std::pair<const char*, const char*> types[] = {
      {"low", "Int16"}, {"count", "UInt32"}, {"flag", "Boolean"}};
  for (const auto& [name, type] : types)
    EXPECT_EQ(MetricNamed(birth, name).value("type").toString(), type) << name;
  // The first good value of each, from the birth or the data after it.
  const std::pair<int, double> values[] = {
      {1, -100}, {2, 4294967294.0}, {3, 1}};
  const std::vector<Decoded> messages = Messages();
  for (const auto& [alias, value] : values) {
    const std::vector<double> got = ValuesOf(messages, alias);
    ASSERT_FALSE(got.empty()) << "alias " << alias;
    EXPECT_EQ(got[0], value) << "alias " << alias;
  }
  ExpectDecodedInSequence();
}

// The node's death is the last will of each connection, with that
// connection's bdSeq: a client that takes the gateway's client id over
// ends its first connection (the broker sends the will, bdSeq 0), the
// gateway connects again (NBIRTH, bdSeq 1), and a kill ends the second.
TEST_F(SparkplugTest, TheWillIsTheDeathOfEachConnectionWithItsBdSeq) {
  StartSparkplugGateway();
  ASSERT_TRUE(WaitForCount(kDeviceBirth, 1, 20)) << GatewayLog();
  const RunResult taken =
      RunProgram({ZUMIK_MOSQUITTO_PUB_PATH, "-p", std::to_string(port_), "-i",
                  "line1-sparkplug", "-t", "elsewhere", "-m", "x"},
                 20 * TimeLimitScale());
  ASSERT_EQ(taken.exitCode, 0) << taken.err;
  ASSERT_TRUE(WaitForCount(kNodeDeath, 1, 10)) << GatewayLog();
  ASSERT_TRUE(WaitForCount(kDeviceBirth, 2, 20)) << GatewayLog();
  gateway_.Signal(SIGKILL);
  gateway_.Wait(10);
  ASSERT_TRUE(WaitForCount(kNodeDeath, 2, 10));

  const std::vector<Decoded> births = On(kNodeBirth);
  const std::vector<Decoded> deaths = On(kNodeDeath);
  ASSERT_EQ(births.size(), 2u);
  ASSERT_EQ(deaths.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(BirthDeathSequence(births[i]), double(i));
    EXPECT_EQ(BirthDeathSequence(deaths[i]), double(i));
  }
  ExpectDecodedInSequence();
}

// The broker away while the values change: once the node is born again
// (its births carry the live values), the changes of the outage come as
// DDATA, each metric with its time of read and is_historical, in order,
// none that a birth carried; the sequence numbers run on without a gap.
TEST_F(SparkplugTest, TheChangesOfAnOutageComeAsHistoricalData) {
  // The decoder's session outlasts the broker's restart: it misses nothing
  // of the reconnect, however soon the gateway is there.
  const std::string persistence =
      "persistence true\npersistence_location " + dir_.path() + "/\n";
  StartBroker(false, persistence);
  StartSimulator();
  StartDecoder("sparkplug-outage-decoder");
  std::string yaml = ExampleConfig(std::string(kSection) +
                                   "store_and_forward:\n  memory_mib: 1\n");
  yaml.replace(yaml.find("period_ms: 500"), 14, "period_ms: 100");
  StartGateway(WriteConfig(yaml));
  ASSERT_TRUE(WaitForCount(kDeviceData, 2, 20)) << GatewayLog();
  StopBroker();
  ASSERT_TRUE(WaitForLog("Sparkplug: broker lost", 5 * TimeLimitScale()))
      << GatewayLog();
  ASSERT_TRUE(WaitForMoreChanges(instrument::ParameterIndex('P', 'V'), 5,
                                 OutageSeconds()));
  StartBroker(false, persistence);
  ASSERT_TRUE(WaitForCount(kNodeBirth, 2, 30)) << GatewayLog();
  // The kept changes follow the births in the same turn of the loop, and
  // the death of this session comes after them (the broker may have sent
  // the last one's will as it stopped).
  ASSERT_EQ(StopGateway(), 0);
  ASSERT_TRUE(WaitUntil(
      [this] {
        const std::vector<Decoded> all = Messages();
        return !all.empty() && all.back().topic == kNodeDeath &&
               On(kNodeBirth).size() == 2 &&
               std::find_if(all.rbegin(), all.rend(), [](const Decoded& d) {
                 return d.topic == kNodeBirth;
               }) != all.rbegin();
      },
      10))
      << decoder_.out();
  StopSimulator();

  ExpectDecodedInSequence();
  const std::vector<Sample> samples = SamplesOf(Messages(), 1);
  std::vector<Sample> historical, live;
  for (const Sample& s : samples)
    (s.historical ? historical : live).push_back(s);
  ASSERT_GE(historical.size(), 4u) << decoder_.out();
  for (std::size_t i = 0; i < historical.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(historical[i - 1].ms, historical[i].ms);
    }
    for (const Sample& l : live)
      EXPECT_NE(l.ms, historical[i].ms) << "sent live and historical";
  }
  // In the order of their times, each record once, they are every change.
  std::vector<Sample> byTime = samples;
  std::stable_sort(
      byTime.begin(), byTime.end(),
      [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
  byTime.erase(std::unique(byTime.begin(), byTime.end(),
                           [](const Sample& a, const Sample& b) {
                             return a.ms == b.ms;
                           }),
               byTime.end());
  ExpectTheAnsweredChanges(SimulatorLog(), ValuesOf(byTime), "PV");
}

}  // namespace
}  // namespace gwtest
