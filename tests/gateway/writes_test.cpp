// Writes that never surprise the plant, against the real broker and
// simulator: a retained set is never carried out, every set gets exactly
// one result (a replaced one too) and leaves nothing behind, the limits
// hold for the value the frame carries, and a storm of sets or of late
// answers leaves the log readable.
#include <mosquitto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "gateway_fixture.h"
#include "instrument.h"
#include "sanitized.h"

namespace gwtest {
namespace {

using testsupport::MonotonicSeconds;
using testsupport::ResidentKb;
using testsupport::SleepSeconds;
using testsupport::TimeLimitScale;

const int kSpIndex = instrument::ParameterIndex('S', 'P');
const int kHaIndex = instrument::ParameterIndex('H', 'A');

// The storm test's bound on the gateway's growth: what the allocator keeps
// of the blocks it handed out. Under AddressSanitizer freed blocks wait in
// a quarantine (32 MB for these tests) and ThreadSanitizer shadows the
// heap: a longer first storm fills them before the count starts, and the
// storm itself is shorter, the sanitized gateway being slower. Each result
// is copied into the MQTT client's outbox on its way out, so the quarantine
// takes twice the first storm of a gateway that handed it straight over.
#if defined(ZUMIK_TEST_SANITIZED)
constexpr long kStormGrowthKb = 16 * 1024;
constexpr long kWarmUpSets = 20000;
constexpr long kStormSets = 10000;
#else
constexpr long kStormGrowthKb = 4 * 1024;
constexpr long kWarmUpSets = 2000;
constexpr long kStormSets = 20000;
#endif

std::string Reason(const Message& m) {
  return Json(m.payload).value("reason").toString().toStdString();
}

// The example with the broker's client id given, so that the test can
// take the gateway's connection over.
std::string WithClientId(const std::string& config, const std::string& id) {
  std::string text = config;
  text.insert(text.find("broker:\n") + 8, "  client_id: " + id + "\n");
  return text;
}

void OnConnect(mosquitto*, void* connected, int rc) {
  if (rc == 0) *static_cast<bool*>(connected) = true;
}

// Connects under the client id and leaves at once: the broker drops the
// gateway's connection for it, and the gateway connects again.
bool TakeOver(int port, const std::string& id) {
  bool connected = false;
  mosquitto* m = mosquitto_new(id.c_str(), true, &connected);
  mosquitto_connect_callback_set(m, &OnConnect);
  bool ok = mosquitto_connect(m, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS;
  const double until = MonotonicSeconds() + 5;
  while (ok && !connected && MonotonicSeconds() < until)
    ok = mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS;
  mosquitto_disconnect(m);
  mosquitto_loop(m, 50, 1);
  mosquitto_destroy(m);
  return ok && connected;
}

TEST_F(GatewayTest, ARetainedSetIsNeverCarriedOut) {
  StartBroker();
  StartSimulator();
  ASSERT_TRUE(sub_.Connect(port_));
  // Sets left on the broker before the gateway starts.
  sub_.Publish(kSp + "/set", "150", true);
  sub_.Publish(kTemp + "/set", "4", true);
  ASSERT_TRUE(sub_.WaitForCount(kTemp + "/set", 1, 5));
  StartGateway(WriteConfig(WithClientId(ExampleConfig(), "gw-retained")));

  // At the subscription, at a reconnect and after a reload alike.
  const std::vector<std::string> when = {"start", "reconnect", "reload"};
  for (std::size_t i = 0; i < when.size(); ++i) {
    SCOPED_TRACE(when[i]);
    if (when[i] == "reconnect") {
      ASSERT_TRUE(TakeOver(port_, "gw-retained"));
    }
    if (when[i] == "reload") gateway_.Signal(SIGHUP);
    for (const std::string& topic : {kSp, kTemp}) {
      ASSERT_TRUE(sub_.WaitForCount(topic + "/set/result", i + 1, 20))
          << GatewayLog();
      const Message last = sub_.Messages(topic + "/set/result").back();
      EXPECT_EQ(last.payload,
                "{\"ok\":false,\"reason\":\"retained set ignored\"}");
      EXPECT_FALSE(last.retained);
    }
  }
  // Clearing the retained set is no set; a set sent now is carried out.
  sub_.Publish(kSp + "/set", "", true);
  sub_.Publish(kSp + "/set", "42");
  ASSERT_TRUE(sub_.WaitForCount(kSp + "/set/result", 4, 5)) << GatewayLog();
  EXPECT_TRUE(sub_.WaitForValue(kSp, 42, 5));
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();

  const std::vector<Message> results = sub_.Messages(kSp + "/set/result");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(Json(results[3].payload).value("ok").toBool()) << GatewayLog();
  EXPECT_EQ(WritesOf(SimulatorLog(), kSpIndex), std::vector<double>{42});
  // One line per topic and run, none for the clearing.
  const std::string log = GatewayLog();
  for (const char* name : {"reactor_sp", "reactor_temp"})
    EXPECT_NE(log.find(std::string("retained set of ") + name + " ignored"),
              std::string::npos)
        << log;
  EXPECT_EQ(log.find("not a number"), std::string::npos) << log;
}

// A set waiting behind the write on its way is replaced by a later one to
// the same variable: its result says so, the instrument gets the other
// writes only, and the last set is what it holds. The simulator answers
// slowly, so that the sets come while a pass is on the line.
TEST_F(GatewayTest, AReplacedSetGetsItsResult) {
  StartBroker();
  StartSimulator({"--pace-baud", "300"});
  ASSERT_TRUE(sub_.Connect(port_));
  std::string config = ExampleConfig();
  config.replace(config.find("timeout_ms: 200"), 15, "timeout_ms: 1000");
  StartGateway(WriteConfig(config));
  ASSERT_TRUE(sub_.WaitForPayload(kStatus, "online", 10)) << GatewayLog();
  ASSERT_TRUE(sub_.WaitFor(
      kSp, [](const std::string&) { return true; }, 10));
  // Four sets in a row: whether they come in one pause between exchanges
  // or across two, one of them waits behind another when a later one
  // comes.
  for (const char* value : {"10", "20", "30", "40"})
    sub_.Publish(kSp + "/set", value);
  ASSERT_TRUE(sub_.WaitForCount(kSp + "/set/result", 4, 20)) << GatewayLog();
  ASSERT_TRUE(sub_.WaitForValue(kSp, 40, 10));
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();

  std::vector<double> done;
  int replaced = 0;
  for (const Message& m : sub_.Messages(kSp + "/set/result")) {
    const QJsonObject o = Json(m.payload);
    if (o.value("ok").toBool())
      done.push_back(o.value("sent").toDouble());
    else
      EXPECT_EQ(Reason(m), "replaced by a later set") << m.payload;
    replaced += o.value("ok").toBool() ? 0 : 1;
  }
  EXPECT_GE(replaced, 1);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), 40);
  EXPECT_EQ(WritesOf(SimulatorLog(), kSpIndex), done);
}

// How many sets the storm test sends: a short storm in the suite, the
// benchmark's long one with ZUMIK_SET_STORM_SETS.
long StormSets() {
  const char* text = std::getenv("ZUMIK_SET_STORM_SETS");
  return text != nullptr && std::atol(text) > 0 ? std::atol(text) : kStormSets;
}

TEST_F(GatewayTest, EverySetOfAStormGetsOneResultAndItsMemoryBack) {
  // The broker keeps every message for a slow client: what it would drop
  // never reaches the gateway.
  brokerOptions_ = "max_queued_messages 0\n";
  StartBroker();
  StartSimulator();
  ASSERT_TRUE(sub_.Connect(port_));
  StartGateway(WriteConfig(ExampleConfig()));
  ASSERT_TRUE(sub_.WaitForPayload(kStatus, "online", 10)) << GatewayLog();
  ASSERT_TRUE(sub_.WaitFor(
      kSp, [](const std::string&) { return true; }, 10));
  const auto storm = [this](long n, std::size_t results) {
    for (long i = 0; i < n; ++i)
      sub_.Publish(kSp + "/set", std::to_string(i % 200) + ".5");
    // A sanitized gateway on a busy machine takes its sets several times
    // slower: the deadline is the suites' scaled one, not a rate.
    return sub_.WaitForCount(kSp + "/set/result", results,
                             (10 + n / 1000.0) * TimeLimitScale());
  };
  // A first storm brings the process to its working size.
  const long atStart = ResidentKb(gateway_.pid());
  const long warmUp = kWarmUpSets;
  ASSERT_TRUE(storm(warmUp, warmUp)) << GatewayLog();
  const long before = ResidentKb(gateway_.pid());
  const long sets = StormSets();
  const double startedAt = MonotonicSeconds();
  ASSERT_TRUE(storm(sets, std::size_t(warmUp + sets)))
      << sub_.Messages(kSp + "/set/result").size() << " results\n"
      << GatewayLog();
  const double seconds = MonotonicSeconds() - startedAt;
  const long after = ResidentKb(gateway_.pid());
  EXPECT_LT(after - before, kStormGrowthKb);
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();

  // One result each, and a write for each result that says done.
  const std::vector<Message> results = sub_.Messages(kSp + "/set/result");
  EXPECT_EQ(results.size(), std::size_t(warmUp + sets));
  // The storm's results by reason ("done" for the writes carried out).
  std::map<std::string, long> reasons;
  std::vector<double> done;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const QJsonObject o = Json(results[i].payload);
    std::string reason = "done";
    if (o.value("ok").toBool()) {
      done.push_back(o.value("sent").toDouble());
    } else {
      reason = Reason(results[i]);
      // The rate limit's refusals name the value: count them as one.
      const std::size_t at = reason.find(" not sent: ");
      if (at != std::string::npos) reason.erase(0, at + 1);
    }
    if (i >= std::size_t(warmUp)) ++reasons[reason];
  }
  for (const auto& r : reasons)
    EXPECT_TRUE(r.first == "done" || r.first == "replaced by a later set" ||
                r.first ==
                    "not sent: more than 10 sets a second (max_sets_per_s)" ||
                r.first.rfind("refused unread", 0) == 0)
        << r.first;
  EXPECT_FALSE(done.empty());
  EXPECT_EQ(WritesOf(SimulatorLog(), kSpIndex), done);
  std::printf("storm: %ld sets after %ld, %zu results in %.1f s", sets, warmUp,
              results.size() - std::size_t(warmUp), seconds);
  for (const auto& r : reasons)
    std::printf(", %ld %s", r.second, r.first.c_str());
  std::printf("; RSS %ld kB at the start, %ld kB before, %ld kB after\n",
              atStart, before, after);
  // The log tells of the storm in a few lines.
  const std::string log = GatewayLog();
  EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 60) << log;
  EXPECT_NE(log.find("more refused sets of reactor_sp in "), std::string::npos)
      << log;
}

// min and max bound what the frame carries, one decimal for ASCII frames;
// a number is what its digits say, however it is written.
TEST_F(GatewayTest, LimitsHoldForTheValueTheFrameCarries) {
  StartBroker();
  StartSimulator();
  ASSERT_TRUE(sub_.Connect(port_));
  const std::string config =
      "line: " + line_ +
      "\nbroker: {host: 127.0.0.1, port: " + std::to_string(port_) +
      "}\nprefix: plant/line1\ngroups:\n  - period_ms: 500\n"
      "    variables:\n"
      "      - {name: reactor_sp, station: 1, parameter: SP, writable: true, "
      "min: 10.04, max: 99.95}\n"
      "      - {name: alarm, station: 1, parameter: HA, writable: true}\n";
  StartGateway(WriteConfig(config));
  ASSERT_TRUE(sub_.WaitForPayload(kStatus, "online", 10)) << GatewayLog();
  ASSERT_TRUE(sub_.WaitFor(
      kSp, [](const std::string&) { return true; }, 10));
  const std::string hundred = "0." + std::string(72, '0') + "1e75";
  const struct {
    const char* name;
    std::string payload;
    std::string result;  // the reason, or the value sent
  } rows[] = {
      {"reactor_sp", "99.95",
       "99.95 goes out as 100 (an ASCII write frame carries one decimal), "
       "above max 99.95"},
      {"reactor_sp", "10.04",
       "10.04 goes out as 10 (an ASCII write frame carries one decimal), "
       "below min 10.04"},
      {"reactor_sp", "99.96", "99.96 is above max 99.95"},
      {"reactor_sp", "99.94", "99.9"},
      {"reactor_sp", "10.05", "10.1"},
      {"alarm", hundred, "100"},
      {"alarm", "1e3",
       "1000 does not fit an ASCII write frame (0.0 to 999.9, one decimal)"},
      {"alarm", "999.95",
       "999.95 does not fit an ASCII write frame (0.0 to 999.9, one decimal)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    const std::string topic = std::string(kPrefix) + "/" + row.name;
    const std::size_t before = sub_.Messages(topic + "/set/result").size();
    sub_.Publish(topic + "/set", row.payload);
    ASSERT_TRUE(sub_.WaitForCount(topic + "/set/result", before + 1, 5));
    const QJsonObject o =
        Json(sub_.Messages(topic + "/set/result").back().payload);
    if (o.value("ok").toBool())
      EXPECT_NEAR(o.value("sent").toDouble(), std::atof(row.result.c_str()),
                  1e-4);
    else
      EXPECT_EQ(o.value("reason").toString().toStdString(), row.result);
  }
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();
  EXPECT_EQ(WritesOf(SimulatorLog(), kSpIndex),
            (std::vector<double>{99.9, 10.1}));
  EXPECT_EQ(WritesOf(SimulatorLog(), kHaIndex), std::vector<double>{100});
}

// Every answer comes late: the first warning says how late, the others
// are told as a count, not lost and not one line each.
TEST_F(GatewayTest, LateAnswersAreToldAsASummary) {
  StartBroker();
  StartSimulator({"--fault", "late=every:1", "--late-ms", "300"});
  StartGateway(WriteConfig(ExampleConfig()));
  ASSERT_TRUE(WaitForLog("answers come after timeout_ms", 10)) << GatewayLog();
  const double until = MonotonicSeconds() + 20;
  while (SimulatorLog().requests.size() < 4 && MonotonicSeconds() < until)
    SleepSeconds(0.05);
  EXPECT_EQ(StopGateway(), 0);
  const std::string log = GatewayLog();
  // The first in full; while they go on, the summaries count them.
  const std::string full = "warning: answers come after timeout_ms";
  const std::size_t first = log.find(full);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(full, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("more late answers in "), std::string::npos) << log;
}

}  // namespace
}  // namespace gwtest
