// The gateway's tests with the real parts: a mosquitto broker started on a
// free loopback port with a configuration in the test's directory, the
// real zumik-sim on a pseudo-terminal, the real zumik-gateway, and an MQTT
// client (libmosquitto) that records what the broker delivers. Every
// process is started and stopped by the test, by its own pid.
#ifndef ZUMIK_TESTS_GATEWAY_GATEWAY_FIXTURE_H
#define ZUMIK_TESTS_GATEWAY_GATEWAY_FIXTURE_H

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "logs.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace gwtest {

using testsupport::ChildProcess;
using testsupport::ScratchDir;

// A free TCP port on 127.0.0.1, found by binding port 0.
int FreePort();

struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
  double at = 0;            // monotonic seconds
  std::string correlation;  // MQTT 5 correlation data
};

// An MQTT client that subscribes to everything and keeps what comes.
class Subscriber {
 public:
  // mqtt5: the client speaks MQTT 5 and keeps each message's correlation
  // data. With a session id the broker keeps the session (clean session
  // off): its subscription, and the messages that come while it is away.
  explicit Subscriber(bool mqtt5 = false, const std::string& sessionId = "");
  ~Subscriber();
  // Connects (with TLS when a CA is given, and a client certificate) and
  // subscribes to '#'.
  bool Connect(int port, const std::string& caFile = "",
               const std::string& certFile = "",
               const std::string& keyFile = "");
  void Publish(const std::string& topic, const std::string& payload,
               bool retain = false);
  // An MQTT 5 request: its response topic and correlation data.
  void Request(const std::string& topic, const std::string& payload,
               const std::string& responseTopic,
               const std::string& correlation);
  // Waits until a message on the topic satisfies the test; the message.
  bool WaitFor(const std::string& topic,
               const std::function<bool(const std::string&)>& test,
               double seconds, Message* found = nullptr);
  bool WaitForPayload(const std::string& topic, const std::string& payload,
                      double seconds) {
    return WaitFor(
        topic, [&](const std::string& p) { return p == payload; }, seconds);
  }
  // Waits for a value record of this quality ("good").
  bool WaitForQuality(const std::string& topic, const char* quality,
                      double seconds);
  // Waits for a value record whose value is within `near` of value.
  bool WaitForValue(const std::string& topic, double value, double seconds,
                    double near = 1e-4);
  // Waits until n messages have come on the topic.
  bool WaitForCount(const std::string& topic, std::size_t n, double seconds);
  std::vector<Message> Messages(const std::string& topic) const;
  std::vector<Message> All() const;

 private:
  static void OnMessage(mosquitto*, void* self, const mosquitto_message*,
                        const mqtt5__property* properties);
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // mosquitto on port_ (a new free one the first time); with tls, a
  // listener with the certificates of MakeCertificates that asks clients
  // for theirs; `more` ends its configuration (a later setting overrides
  // an earlier one).
  void StartBroker(bool tls = false, const std::string& more = "");
  // Another broker on the port, its files NAME.conf, NAME.out and
  // NAME.err in the scratch directory.
  void StartBrokerAt(ChildProcess& broker, int port, const std::string& name,
                     const std::string& more);
  void StopBroker();
  // With openssl, in the scratch directory: a CA (ca.crt) and what it
  // signed, the broker's (server.crt, server.key, for 127.0.0.1) and a
  // client's (client.crt, client.key); and another CA (other-ca.crt) that
  // signed nothing of them.
  void MakeCertificates();
  // zumik-sim --pty --verbose with a link in the scratch directory, so
  // that a restarted simulator is found under the same line name.
  void StartSimulator(const std::vector<std::string>& options = {});
  void StopSimulator();
  e2e::SimLog SimulatorLog() const;
  // The example configuration of the issue on the simulator's line, with
  // more top-level text appended.
  std::string ExampleConfig(const std::string& more = "") const;
  // A binary line of the simulator under kPrefix, one poll group of
  // 200 ms with these variables (lines of "      - {...}\n").
  std::string BinaryConfig(const std::string& variables) const;
  // The same with more keys in its broker section ("  protocol: 5\n").
  std::string ExampleConfigWithBroker(const std::string& keys) const;
  std::string WriteConfig(const std::string& text,
                          const std::string& name = "gateway.yaml");
  void StartGateway(const std::string& configPath);
  // SIGTERM, and the exit.
  int StopGateway();
  std::string GatewayLog() const;
  // Waits until the simulator has answered at least `more` changes of a
  // parameter of station 1 beyond those it had, over `atLeast` seconds at
  // least: the values changing while the broker is away.
  bool WaitForMoreChanges(int parameter, std::size_t more,
                          double atLeast) const;
  // Waits until the gateway's log holds the text.
  bool WaitForLog(const std::string& text, double seconds) const;
  // Waits until the file (another program's log) holds the text.
  bool WaitForText(const std::string& path, const std::string& text,
                   double seconds) const;

  ScratchDir dir_{"zumik-gateway"};
  int port_ = 0;
  std::string brokerOptions_;  // more lines of mosquitto.conf
  std::string line_;           // the simulator's link
  ChildProcess broker_, sim_, gateway_;
  int simRuns_ = 0;
  Subscriber sub_;
};

// The example configuration of the issue, on this line and broker port.
std::string ExampleYaml(const std::string& line, int port);

// How long the store-and-forward tests keep the broker away:
// ZUMIK_OUTAGE_SECONDS, 5 s by default.
double OutageSeconds();

// How often the word is in the text.
int CountOf(const std::string& text, const std::string& word);

// A JSON payload as an object; empty when it is none.
QJsonObject Json(const std::string& payload);

// The values of the ASCII write frames the simulator got for a parameter,
// in order.
std::vector<double> WritesOf(const e2e::SimLog& log, int parameter);

// The payloads of the binary write frames the simulator got, as hex
// ("42 21 00 00"), in order.
std::vector<std::string> WrittenPayloads(const e2e::SimLog& log);

// The changes of the values the simulator answered for one parameter of
// one station, in order.
std::vector<double> AnsweredChanges(const e2e::SimLog& log, int station,
                                    int parameter);

constexpr const char* kPrefix = "plant/line1";
// The example's topics.
inline const std::string kTemp = std::string(kPrefix) + "/reactor_temp";
inline const std::string kSp = std::string(kPrefix) + "/reactor_sp";
inline const std::string kStatus = std::string(kPrefix) + "/status";
inline const std::string kStation1 = std::string(kPrefix) + "/station/1/status";

}  // namespace gwtest

#endif  // ZUMIK_TESTS_GATEWAY_GATEWAY_FIXTURE_H
