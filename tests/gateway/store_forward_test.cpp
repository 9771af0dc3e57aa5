// Store-and-forward with the real parts: the broker stopped while the
// simulator's values change, and started again. The subscriber gets every
// change once, those of the outage marked historical, not retained and in
// order, after the live state; the retained value is the live one; the
// store's counts in /metrics. With a file the changes outlast a gateway
// stopped during the outage and are sent by the next run. The outage lasts
// ZUMIK_OUTAGE_SECONDS (5 s in the suite; bench/gateway.sh outage runs it
// for 60 s).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "gateway_fixture.h"
#include "http_client.h"
#include "instrument.h"

namespace gwtest {
namespace {

using testsupport::MonotonicSeconds;
using testsupport::ReadFile;
using testsupport::SleepSeconds;
using testsupport::TimeLimitScale;

// A value record on the temperature's topic, as it came.
struct Record {
  std::string time;
  double value = 0;
  bool historical = false;
  bool retained = false;
};

std::vector<Record> RecordsOf(const std::vector<Message>& messages) {
  std::vector<Record> out;
  for (const Message& m : messages) {
    const QJsonObject o = Json(m.payload);
    if (o.value("quality").toString() != "good") continue;
    Record r;
    r.time = o.value("time").toString().toStdString();
    r.value = o.value("value").toDouble();
    r.historical = o.value("historical").toBool();
    r.retained = m.retained;
    out.push_back(r);
  }
  return out;
}

class StoreAndForward : public GatewayTest {
 protected:
  void TearDown() override {
    late_.reset();
    GatewayTest::TearDown();
  }

  std::string Config(const std::string& store) {
    http_ = FreePort();
    std::string yaml = ExampleConfig(
        "store_and_forward:\n" + store +
        "http:\n  listen: 127.0.0.1:" + std::to_string(http_) + "\n");
    yaml.replace(yaml.find("period_ms: 500"), 14, "period_ms: 100");
    return WriteConfig(yaml);
  }

  void StartAll(const std::string& store) {
    StartBroker();
    StartSimulator();
    ASSERT_TRUE(sub_.Connect(port_));
    config_ = Config(store);
    StartGateway(config_);
    ASSERT_TRUE(sub_.WaitForQuality(kTemp, "good", 10 * TimeLimitScale()))
        << GatewayLog();
  }

  // The broker away while the simulator answers changes of the
  // temperature: for the outage's length, and at least a few of them.
  void Outage() {
    StopBroker();
    ASSERT_TRUE(WaitForLog("broker lost", 5 * TimeLimitScale()))
        << GatewayLog();
    ASSERT_TRUE(WaitForMoreChanges(instrument::ParameterIndex('P', 'V'), 5,
                                   OutageSeconds()))
        << "the values did not change";
  }

  // The broker back, with a subscriber there before the gateway.
  void BrokerBack() {
    StartBroker();
    late_ = std::make_unique<Subscriber>();
    ASSERT_TRUE(late_->Connect(port_));
  }

  std::vector<double> Changes() const {
    return AnsweredChanges(SimulatorLog(), 1,
                           instrument::ParameterIndex('P', 'V'));
  }

  std::optional<double> Series(const std::string& series) const {
    const std::string text = "\n" + httptest::Get(http_, "/metrics").body;
    const std::size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos) return std::nullopt;
    return std::atof(text.c_str() + at + series.size() + 2);
  }

  // Until the store has sent all it kept; the number it sent.
  double WaitUntilSent() const {
    const std::string kept =
        "zumik_gateway_store_changes_kept{output=\"mqtt\"}";
    const std::string replayed =
        "zumik_gateway_store_changes_replayed_total{output=\"mqtt\"}";
    const double until = MonotonicSeconds() + 30 * TimeLimitScale();
    std::optional<double> k, r;
    while (MonotonicSeconds() < until) {
      k = Series(kept);
      r = Series(replayed);
      if (k == 0.0 && r > 0.0) break;
      SleepSeconds(0.1);
    }
    if (k == 0.0 && r > 0.0) {
      // And until the subscriber has them all.
      const auto historical = [this] {
        double n = 0;
        for (const Message& m : late_->All())
          n += Json(m.payload).value("historical").toBool() ? 1 : 0;
        return n;
      };
      while (historical() < *r && MonotonicSeconds() < until)
        SleepSeconds(0.05);
      return *r;
    }
    ADD_FAILURE() << "kept " << k.value_or(-1) << ", replayed "
                  << r.value_or(-1) << "\n"
                  << GatewayLog();
    return 0;
  }

  // Every change the simulator answered reached a subscriber once: the
  // records of both in the order of their times, each record once (a
  // heartbeat sends one again), the changes of its values those the
  // simulator answered. The historical ones came in order, not retained,
  // none as well as live.
  void ExpectEveryChangeOnce(const std::vector<Message>& first,
                             double replayed) {
    std::vector<Record> all = RecordsOf(first);
    const std::vector<Record> after = RecordsOf(late_->Messages(kTemp));
    all.insert(all.end(), after.begin(), after.end());
    std::vector<Record> historical, live;
    for (const Record& r : all) (r.historical ? historical : live).push_back(r);
    double marked = 0;  // of every topic
    for (const Message& m : late_->All())
      marked += Json(m.payload).value("historical").toBool() ? 1 : 0;
    EXPECT_EQ(marked, replayed);
    for (std::size_t i = 0; i < historical.size(); ++i) {
      EXPECT_FALSE(historical[i].retained) << historical[i].time;
      if (i > 0) {
        EXPECT_LT(historical[i - 1].time, historical[i].time);
      }
      for (const Record& l : live)
        EXPECT_NE(l.time, historical[i].time) << "sent live and historical";
    }
    std::stable_sort(
        all.begin(), all.end(),
        [](const Record& a, const Record& b) { return a.time < b.time; });
    std::vector<double> got;
    for (std::size_t i = 0; i < all.size(); ++i)
      if ((i == 0 || all[i].time != all[i - 1].time) &&
          (got.empty() || got.back() != all[i].value))
        got.push_back(all[i].value);
    const std::vector<double> sent = Changes();
    ASSERT_EQ(got.size(), sent.size()) << "lost or doubled changes";
    for (std::size_t i = 0; i < sent.size(); ++i)
      EXPECT_NEAR(got[i], sent[i], 1e-4) << "#" << i;
    std::printf(
        "outage: %.0f s, %zu value changes, %zu of them sent as historical "
        "once the broker was back, 0 lost, 0 twice\n",
        OutageSeconds(), sent.size(), historical.size());
  }

  // What a newcomer gets while the gateway runs: the live value, newer than
  // any sent as historical.
  void ExpectTheRetainedValueIsLive() {
    Subscriber newcomer;
    ASSERT_TRUE(newcomer.Connect(port_));
    Message retained;
    ASSERT_TRUE(newcomer.WaitFor(
        kTemp, [](const std::string&) { return true; }, 5, &retained));
    const std::vector<Record> r = RecordsOf({retained});
    ASSERT_EQ(r.size(), 1u) << retained.payload;
    EXPECT_FALSE(r[0].historical) << retained.payload;
    for (const Record& h : RecordsOf(late_->Messages(kTemp)))
      if (h.historical) {
        EXPECT_GT(r[0].time, h.time) << retained.payload;
      }
  }

  int http_ = 0;
  std::string config_;
  std::unique_ptr<Subscriber> late_;
};

TEST_F(StoreAndForward, TheChangesOfAnOutageArriveOnceInOrderMarkedHistorical) {
  ASSERT_NO_FATAL_FAILURE(StartAll("  memory_mib: 1\n"));
  ASSERT_NO_FATAL_FAILURE(Outage());
  ASSERT_NO_FATAL_FAILURE(BrokerBack());
  const double replayed = WaitUntilSent();
  EXPECT_EQ(Series("zumik_gateway_store_changes_dropped_total{output=\"mqtt\","
                   "reason=\"memory\"}"),
            0.0);
  ExpectTheRetainedValueIsLive();
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
  ExpectEveryChangeOnce(sub_.Messages(kTemp), replayed);
}

// The gateway stopped while the broker is away leaves the changes in its
// file; the next run sends them once the broker is back, and empties it.
TEST_F(StoreAndForward, WithAFileTheChangesOutlastAGatewayRestart) {
  const std::string file = dir_.File("line1.queue");
  ASSERT_NO_FATAL_FAILURE(StartAll("  file: " + file + "\n  file_mib: 1\n"));
  ASSERT_NO_FATAL_FAILURE(Outage());
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
  const std::vector<Message> first = sub_.Messages(kTemp);
  EXPECT_GT(ReadFile(file).size(), 100u) << "nothing kept in " << file;
  ASSERT_NO_FATAL_FAILURE(BrokerBack());
  StartGateway(config_);
  const double replayed = WaitUntilSent();
  EXPECT_TRUE(WaitForLog("kept by an earlier run", 5)) << GatewayLog();
  ExpectTheRetainedValueIsLive();
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
  EXPECT_EQ(ReadFile(file), "zumik-gateway kept changes 1\n");
  ExpectEveryChangeOnce(first, replayed);
}

}  // namespace
}  // namespace gwtest
