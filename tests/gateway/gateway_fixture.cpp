/*
 * Runs the gateway binary against a broker and an instrument simulator, all as child processes,
 * and lets a test watch both ends. A test normally starts the broker and the simulator first,
 * which settle port_ and line_, writes a configuration built from them and then starts the
 * gateway. Subscriber collects the messages it receives on the MQTT library's thread, behind a
 * mutex, and its Wait methods poll that list; the serial side is read back from the simulator's
 * log. The files live in the test's own directory, which is kept when a test fails.
 */
#include "gateway_fixture.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QJsonDocument>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "instrument.h"
#include "values.h"

namespace gwtest {

using testsupport::MonotonicSeconds;
using testsupport::ReadFile;
using testsupport::SleepSeconds;

namespace {

constexpr double kStartSeconds = 10;
constexpr double kStopSeconds = 5;

bool WaitForPort(int port, double seconds) {
  const double until = MonotonicSeconds() + seconds;
  while (MonotonicSeconds() < until) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up =
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (up) return true;
    SleepSeconds(0.02);
  }
  return false;
}

// Wraps the library's set-up in a constructor, so that a function-local static runs it once,
// before the first client is made.
struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
};

}  // namespace

// Binds to port 0, so the system picks the port, and reads the choice back. Returns 0 when that
// fails.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Occurrences do not overlap: "aa" is found twice in "aaaa". word must not be empty, as the search
// would then never move on.
int CountOf(const std::string& text, const std::string& word) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + word.size()))
    ++n;
  return n;
}

QJsonObject Json(const std::string& payload) {
  return QJsonDocument::fromJson(
             QByteArray(payload.data(), int(payload.size())))
      .object();
}

std::vector<double> WritesOf(const e2e::SimLog& log, int parameter) {
  std::vector<double> values;
  for (const e2e::SimRequest& r : log.requests)
    if (r.request.type == instrument::FrameType::kWrite &&
        r.request.parameter == parameter)
      values.push_back(instrument::ParseValueField(r.request.valueText));
  return values;
}

std::vector<std::string> WrittenPayloads(const e2e::SimLog& log) {
  std::vector<std::string> out;
  for (const e2e::SimRequest& q : log.requests)
    if (q.request.type == instrument::FrameType::kBinaryWrite)
      out.push_back(host::HexBytes(q.request.payload));
  return out;
}

// atof gives 0 for text that is not a number, so an unset, unreadable, zero or negative value
// falls back to 5 seconds.
double OutageSeconds() {
  const char* text = std::getenv("ZUMIK_OUTAGE_SECONDS");
  return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 5.0;
}

// Lists a value only when it differs from the one before: answers of 20, 20, 21, 20 give 20, 21,
// 20. Polls without a full answer are skipped.
std::vector<double> AnsweredChanges(const e2e::SimLog& log, int station,
                                    int parameter) {
  std::vector<double> changes;
  for (const e2e::SimRequest& r : log.requests) {
    if (r.request.type != instrument::FrameType::kPoll ||
        r.request.station != station || r.request.parameter != parameter ||
        r.Answer().size() < 8)
      continue;
    // The value field is characters 3 to 7, which is why answers under 8 characters were skipped
    // above.
    const double v = instrument::ParseValueField(r.Answer().substr(3, 5));
    if (changes.empty() || changes.back() != v) changes.push_back(v);
  }
  return changes;
}

Subscriber::Subscriber(bool mqtt5, const std::string& sessionId) {
  static LibraryInit init;
  // Without a session id the client starts clean and leaves no session behind; with one the broker
  // is asked to keep the session, so a later Subscriber of the same id can receive what was
  // published in between.
  mosq_ = sessionId.empty() ? mosquitto_new(nullptr, true, this)
                            : mosquitto_new(sessionId.c_str(), false, this);
  // Must be set before connecting, since the version goes into the CONNECT packet.
  if (mqtt5)
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_message_v5_callback_set(mosq_, &OnMessage);
}

// The loop thread is stopped before the client is destroyed, because OnMessage runs on it and uses
// this object.
Subscriber::~Subscriber() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

bool Subscriber::Connect(int port, const std::string& caFile,
                         const std::string& certFile,
                         const std::string& keyFile) {
  // TLS has to be set up before connecting. An empty caFile means plain TCP, and the client
  // certificate is optional.
  if (!caFile.empty() &&
      mosquitto_tls_set(mosq_, caFile.c_str(), nullptr,
                        certFile.empty() ? nullptr : certFile.c_str(),
                        keyFile.empty() ? nullptr : keyFile.c_str(),
                        nullptr) != MOSQ_ERR_SUCCESS)
    return false;
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
    return false;
  // "#" takes in all ordinary topics, so the Wait methods select by topic afterwards. The true
  // returned next says that the loop runs, not that the broker has granted the subscription.
  mosquitto_subscribe(mosq_, nullptr, "#", 1);
  return mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
}

void Subscriber::Publish(const std::string& topic, const std::string& payload,
                         bool retain) {
  mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()),
                    payload.data(), 1, retain);
}

// These properties exist only in MQTT 5, so the Subscriber must have been made with mqtt5. The
// list stays the caller's after the publish and is freed here.
void Subscriber::Request(const std::string& topic, const std::string& payload,
                         const std::string& responseTopic,
                         const std::string& correlation) {
  mosquitto_property* properties = nullptr;
  mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC,
                                responseTopic.c_str());
  mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                correlation.data(),
                                uint16_t(correlation.size()));
  mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), int(payload.size()),
                       payload.data(), 1, false, properties);
  mosquitto_property_free_all(&properties);
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* m,
                           const mosquitto_property* properties) {
  Subscriber* s = static_cast<Subscriber*>(self);
  Message msg;
  void* data = nullptr;
  uint16_t size = 0;
  // The library returns the correlation data as an allocated copy, freed below; without the
  // property data stays null, which free accepts.
  if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA,
                                     &data, &size, false) != nullptr &&
      data != nullptr)
    msg.correlation.assign(static_cast<const char*>(data), size);
  std::free(data);
  msg.topic = m->topic;
  if (m->payloadlen > 0)
    msg.payload.assign(static_cast<const char*>(m->payload),
                       std::size_t(m->payloadlen));
  msg.retained = m->retain;
  msg.at = MonotonicSeconds();
  std::lock_guard<std::mutex> lock(s->mutex_);
  s->messages_.push_back(msg);
}

// Messages received before the call count too, so a wait can succeed at once. test runs with
// mutex_ held and must not call this Subscriber's Messages() or WaitFor(), which would lock it
// again.
bool Subscriber::WaitFor(const std::string& topic,
                         const std::function<bool(const std::string&)>& test,
                         double seconds, Message* found) {
  const double until = MonotonicSeconds() + seconds;
  std::size_t seen = 0;
  do {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (; seen < messages_.size(); ++seen)
        if (messages_[seen].topic == topic && test(messages_[seen].payload)) {
          if (found != nullptr) *found = messages_[seen];
          return true;
        }
    }
    SleepSeconds(0.01);
  } while (MonotonicSeconds() < until);
  return false;
}

// Accepts values strictly closer than near: for 50 and 0.5, 49.6 passes and 50.5 does not. A
// payload without a number counts as 0.
bool Subscriber::WaitForValue(const std::string& topic, double value,
                              double seconds, double near) {
  return WaitFor(
      topic,
      [&](const std::string& p) {
        return std::fabs(Json(p).value("value").toDouble() - value) < near;
      },
      seconds);
}

bool Subscriber::WaitForQuality(const std::string& topic, const char* quality,
                                double seconds) {
  return WaitFor(
      topic,
      [quality](const std::string& p) {
        return Json(p).value("quality").toString() == quality;
      },
      seconds);
}

bool Subscriber::WaitForCount(const std::string& topic, std::size_t n,
                              double seconds) {
  const double until = MonotonicSeconds() + seconds;
  while (Messages(topic).size() < n) {
    if (MonotonicSeconds() >= until) return false;
    SleepSeconds(0.01);
  }
  return true;
}

std::vector<Message> Subscriber::Messages(const std::string& topic) const {
  std::vector<Message> out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Message& m : messages_)
    if (m.topic == topic) out.push_back(m);
  return out;
}

std::vector<Message> Subscriber::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

void GatewayTest::SetUp() { ASSERT_FALSE(dir_.path().empty()); }

void GatewayTest::TearDown() {
  // The gateway goes first, so it does not see its line or broker vanish while it is still
  // running.
  gateway_.Stop(kStopSeconds);
  sim_.Stop(kStopSeconds);
  broker_.Stop(kStopSeconds);
  if (HasFailure()) {
    dir_.keep();
    std::fprintf(stderr, "kept in %s\n", dir_.path().c_str());
  }
}

void GatewayTest::StartBroker(bool tls, const std::string& more) {
  // Chosen once and then kept, so a restarted broker is found at the port already in the gateway's
  // configuration.
  if (port_ == 0) port_ = FreePort();
  std::string conf = brokerOptions_;
  // TLS with the test's CA; a client must show a certificate it signed.
  if (tls)
    conf += "cafile " + dir_.File("ca.crt") + "\ncertfile " +
            dir_.File("server.crt") + "\nkeyfile " + dir_.File("server.key") +
            "\nrequire_certificate true\n";
  StartBrokerAt(broker_, port_, "mosquitto", conf + more);
}

void GatewayTest::StartBrokerAt(ChildProcess& broker, int port,
                                const std::string& name,
                                const std::string& more) {
  // The broker stays the test's user: as root it would become mosquitto,
  // who cannot read the test's directory.
  const passwd* me = getpwuid(geteuid());
  // The listener line comes first because the TLS options in more apply to the listener above
  // them.
  const std::string conf = "listener " + std::to_string(port) + " 127.0.0.1\n" +
                           "allow_anonymous true\npersistence false\n" +
                           "user " + (me != nullptr ? me->pw_name : "root") +
                           "\n" + more;
  std::ofstream(dir_.File(name + ".conf")) << conf;
  testsupport::ChildStreams streams;
  streams.out = dir_.File(name + ".out");
  streams.err = dir_.File(name + ".err");
  std::string error;
  ASSERT_TRUE(broker.Start(
      {ZUMIK_MOSQUITTO_PATH, "-c", dir_.File(name + ".conf")}, streams, &error))
      << error;
  ASSERT_TRUE(WaitForPort(port, kStartSeconds))
      << "no broker: " << ReadFile(dir_.File(name + ".err"));
}

void GatewayTest::StopBroker() { broker_.Stop(kStopSeconds); }

void GatewayTest::MakeCertificates() {
  // ca signs the server and client certificates; other-ca signs neither, so it does not verify
  // them. The subjectAltName is needed because clients connect to the loopback address, which the
  // CN does not hold. set -e ends the script at the first failing command, so the exit code
  // checked below covers the steps before the last as well.
  const std::string script =
      "set -e; cd '" + dir_.path() +
      "'\n"
      "key() { openssl genpkey -algorithm EC -pkeyopt "
      "ec_paramgen_curve:prime256v1 -out \"$1\"; }\n"
      "ca() { key $1.key; openssl req -x509 -new -key $1.key -out $1.crt "
      "-days 2 -subj /CN=$1; }\n"
      "signed() { key $1.key; openssl req -new -key $1.key -out $1.csr "
      "-subj /CN=$1; openssl x509 -req -in $1.csr -CA ca.crt -CAkey ca.key "
      "-CAcreateserial -out $1.crt -days 2 -extfile ext; }\n"
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext\n"
      "ca ca; ca other-ca; signed server; signed client\n";
  const testsupport::RunResult r =
      testsupport::RunProgram({"/bin/sh", "-c", script}, 30);
  ASSERT_EQ(r.exitCode, 0) << "openssl: " << r.err;
}

void GatewayTest::StartSimulator(const std::vector<std::string>& options) {
  line_ = dir_.File("line");
  // Each run gets its own log, and SimulatorLog() reads the latest, so request counts start again
  // from zero after a restart.
  const std::string name = "sim-" + std::to_string(++simRuns_);
  std::vector<std::string> argv = {ZUMIK_SIM_PATH, "--verbose", "--pty",
                                   "--link", line_};
  argv.insert(argv.end(), options.begin(), options.end());
  testsupport::ChildStreams streams;
  streams.out = dir_.File(name + ".out");
  streams.err = dir_.File(name + ".err");
  std::string error;
  ASSERT_TRUE(sim_.Start(argv, streams, &error)) << error;
  // The simulator's first line of output names its device; waiting for it keeps the test from
  // going on before the line is there.
  const std::string device = testsupport::FirstLineOfFile(
      dir_.File(name + ".out"), sim_, kStartSeconds);
  ASSERT_EQ(device.rfind("/dev/", 0), 0u)
      << "no line: " << ReadFile(dir_.File(name + ".err"));
}

void GatewayTest::StopSimulator() { sim_.Stop(kStopSeconds); }

e2e::SimLog GatewayTest::SimulatorLog() const {
  return e2e::ParseSimLog(
      ReadFile(dir_.File("sim-" + std::to_string(simRuns_) + ".err")), "");
}

// groups comes last so that callers can append: a variable at six spaces, a group at two, a
// top-level key at none. The text is 14 lines long, and the SIGHUP test expects an appended key to
// be reported on the 15th, so a line added here shifts that. Other tests search for text such as
// "timeout_ms: 200" to replace it and rely on the exact wording.
std::string ExampleYaml(const std::string& line, int port) {
  return "line: " + line +
         "\n"
         "baud: 9600\n"
         "frames: ascii\n"
         "timeout_ms: 200\n"
         "retries: 2\n"
         "broker:\n"
         "  host: 127.0.0.1\n"
         "  port: " +
         std::to_string(port) +
         "\n"
         "prefix: plant/line1\n"
         "groups:\n"
         "  - period_ms: 500\n"
         "    variables:\n"
         "      - {name: reactor_temp, station: 1, parameter: PV, unit: "
         "degC}\n"
         "      - {name: reactor_sp, station: 1, parameter: SP, writable: "
         "true, min: 0, max: 200}\n";
}

std::string GatewayTest::ExampleConfig(const std::string& more) const {
  return ExampleYaml(line_, port_) + more;
}

std::string GatewayTest::BinaryConfig(const std::string& variables) const {
  return "line: " + line_ + "\nframes: binary\nbroker: {host: 127.0.0.1, " +
         "port: " + std::to_string(port_) + "}\nprefix: " + kPrefix +
         "\ngroups:\n  - period_ms: 200\n    variables:\n" + variables;
}

std::string GatewayTest::ExampleConfigWithBroker(
    const std::string& keys) const {
  std::string yaml = ExampleConfig();
  const std::string port = "  port: " + std::to_string(port_) + "\n";
  // The keys go right after the port, inside the broker mapping, so they need two spaces of
  // indentation and a closing newline.
  return yaml.replace(yaml.find(port), port.size(), port + keys);
}

std::string GatewayTest::WriteConfig(const std::string& text,
                                     const std::string& name) {
  const std::string path = dir_.File(name);
  std::ofstream(path) << text;
  return path;
}

// Returns once the process is started, not once it is connected; tests wait for a status message
// or a log line.
void GatewayTest::StartGateway(const std::string& configPath) {
  testsupport::ChildStreams streams;
  streams.out = dir_.File("gateway.out");
  streams.err = dir_.File("gateway.err");
  std::string error;
  ASSERT_TRUE(gateway_.Start({ZUMIK_GATEWAY_PATH, "--config", configPath},
                             streams, &error))
      << error;
}

int GatewayTest::StopGateway() {
  gateway_.Signal(SIGTERM);
  return gateway_.Wait(kStopSeconds);
}

std::string GatewayTest::GatewayLog() const {
  return ReadFile(dir_.File("gateway.err"));
}

bool GatewayTest::WaitForLog(const std::string& text, double seconds) const {
  return WaitForText(dir_.File("gateway.err"), text, seconds);
}

bool GatewayTest::WaitForMoreChanges(int parameter, std::size_t more,
                                     double atLeast) const {
  const auto changes = [&] {
    return AnsweredChanges(SimulatorLog(), 1, parameter).size();
  };
  const std::size_t before = changes();
  const double start = MonotonicSeconds();
  // Both conditions must hold: with atLeast 5 and more 3 the loop goes on for 5 seconds even if
  // three changes come sooner, and gives up at 25 seconds when the scale is 1.
  const double until = start + atLeast + 20 * testsupport::TimeLimitScale();
  while (MonotonicSeconds() < start + atLeast || changes() < before + more) {
    if (MonotonicSeconds() >= until) return false;
    SleepSeconds(0.1);
  }
  return true;
}

bool GatewayTest::WaitForText(const std::string& path, const std::string& text,
                              double seconds) const {
  const double until = MonotonicSeconds() + seconds;
  while (ReadFile(path).find(text) == std::string::npos) {
    if (MonotonicSeconds() >= until) return false;
    SleepSeconds(0.02);
  }
  return true;
}

}  // namespace gwtest
