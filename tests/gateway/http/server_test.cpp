// The web view's answers to well-formed requests: the page and its files,
// the values and their history, the metrics and the event stream, against
// a feed the test drives as the gateway would.
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <fstream>
#include <sstream>

#include "server_fixture.h"

namespace liveview {
namespace {

using httptest::Reply;

// Each test runs the web server over the fixture's feed: it changes options_ where it needs to,
// calls Start(), pushes records and line or broker changes into feed_, and compares what comes
// back over port_ with exact text or parsed JSON. Tests of a failing start build an HttpServer of
// their own instead, so that they can look at its result and error text. Stream tests go through
// OpenEvents(), which hands them a raw descriptor already past the snapshot; they read later
// events from it in order and close it themselves.
struct Route {
  const char* path;
  int status;
  const char* type;  // the Content-Type's start
  // Text that must stand somewhere in the body; for the 400 and 404 rows it is a piece of the
  // error message.
  const char* holds;
};

TEST_F(ServerTest, EveryPathHasItsAnswer) {
  Start();
  // Nothing has been fed yet, so the values are an empty object and the history has no samples.
  // The refused seconds include "nan" and "1e999", which common number parsers read as NaN and
  // infinity. The %00 rows would match a real path if the decoded name were cut at its NUL.
  const Route routes[] = {
      {"/", 200, "text/html", "<title>ZUMIK gateway</title>"},
      {"/live.js", 200, "text/javascript", "new EventSource(\"/events\")"},
      {"/live.css", 200, "text/css", "tr.bad"},
      {"/dygraphs/dygraph.min.js", 200, "text/javascript", "Dygraph"},
      {"/dygraphs/dygraph.min.css", 200, "text/css", "dygraph"},
      {"/api/values", 200, "application/json", "{}"},
      {"/metrics", 200, "text/plain; version=0.0.4", "zumik_gateway_"},
      {"/api/history?name=flow&seconds=60", 200, "application/json",
       "\"samples\":[]"},
      {"/api/history?name=flow", 200, "application/json", "\"name\":\"flow\""},
      {"/api/stations", 200, "application/json",
       "[{\"station\":1,\"online\":null,\"last_good_ms\":null,"
       "\"failures_1m\":0},{\"station\":2,"},
      {"/api/history", 400, "text/plain", "name="},
      {"/api/history?name=nope", 404, "text/plain", "no such variable"},
      {"/api/history?name=flow&seconds=abc", 400, "text/plain", "seconds="},
      {"/api/history?name=flow&seconds=-1", 400, "text/plain", "seconds="},
      {"/api/history?name=flow&seconds=nan", 400, "text/plain", "seconds="},
      {"/api/history?name=flow&seconds=1e999", 400, "text/plain", "seconds="},
      {"/nope", 404, "text/plain", "not found"},
      {"/index.html", 404, "text/plain", "not found"},
      {"/../etc/passwd", 404, "text/plain", "not found"},
      {"/dygraphs/../../../../etc/passwd", 404, "text/plain", "not found"},
      {"/dygraphs/dygraph.js", 404, "text/plain", "not found"},
      {"/%2e%2e/%2e%2e/etc/passwd", 404, "text/plain", "not found"},
      {"/metrics%00.txt", 404, "text/plain", "not found"},
      {"/api/values%00", 404, "text/plain", "not found"},
      {"/metrics/", 404, "text/plain", "not found"},
  };
  for (const Route& r : routes) {
    Reply reply = Get(r.path);
    EXPECT_EQ(reply.status, r.status) << r.path;
    // rfind() from position 0 can match only at the start, so this is a prefix test and lets a
    // charset follow the type.
    EXPECT_EQ(reply.headers["content-type"].rfind(r.type, 0), 0u)
        << r.path << ": " << reply.headers["content-type"];
    EXPECT_NE(reply.body.find(r.holds), std::string::npos)
        << r.path << ": " << reply.body.substr(0, 200);
    EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff") << r.path;
  }
}

TEST_F(ServerTest, TheChartLibraryIsTheInstalledPackagesFile) {
  Start();
  // Binary, because the served body must equal the file byte for byte.
  std::ifstream in(options_.dygraphsDir + "/dygraph.min.js", std::ios::binary);
  std::ostringstream file;
  file << in.rdbuf();
  EXPECT_EQ(Get("/dygraphs/dygraph.min.js").body, file.str());
}

TEST_F(ServerTest, AMissingChartLibraryFailsTheStart) {
  options_.dygraphsDir = testing::TempDir() + "no-dygraphs-here";
  HttpServer server(&feed_, options_);
  std::string error;
  EXPECT_FALSE(server.Start(&error));
  // The error has to name the package that brings the files, so that whoever starts the gateway
  // knows what to install.
  EXPECT_NE(error.find("libjs-dygraphs"), std::string::npos) << error;
}

TEST_F(ServerTest, ABadListenAddressFailsTheStart) {
  // In turn: no port, a port that is no number, a port above 65535, a bracket left open, and an
  // address part above 255.
  for (const char* listen : {"127.0.0.1", "127.0.0.1:http", "127.0.0.1:70000",
                             "[::1:80", "256.0.0.1:80"}) {
    options_.listen = listen;
    HttpServer server(&feed_, options_);
    std::string error;
    EXPECT_FALSE(server.Start(&error)) << listen;
    EXPECT_NE(error.find(listen), std::string::npos) << error;
  }
}

TEST_F(ServerTest, OnlyGetAndHeadAreAnswered) {
  Start();
  // Gives the values something a write could change; the body kept here is compared again after
  // all the refused methods.
  feed_.ValueChanged(Rec("flow", 3.5, WallMs(), Quality::kGood, ""));
  const std::string before = Get("/api/values").body;
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    // The body is 14 bytes, as its Content-Length says, so the request is complete and the method
    // alone is the ground for refusal.
    Reply reply = httptest::Parse(httptest::Exchange(
        port_, std::string(method) +
                   " /api/values HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                   "Content-Length: 14\r\n\r\n{\"value\":99.0}"));
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.headers["allow"], "GET, HEAD") << method;
  }
  Reply head = httptest::Parse(httptest::Exchange(
      port_, "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(head.status, 200);
  // HEAD gets the status of a GET but no body.
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(Get("/api/values").body, before);
}

TEST_F(ServerTest, ValuesAreTheMqttPayloads) {
  Start();
  feed_.ValueChanged(
      Rec("reactor_temp", 23.7, 1798639340387, Quality::kGood, ""));
  feed_.ValueChanged(
      Rec("flow", std::nullopt, 1798639341000, Quality::kBad, "no answer"));
  // A record whose name is not among the configured variables leaves no trace in the answer below.
  feed_.ValueChanged(Rec("unknown", 1.0, 1798639341000, Quality::kGood, ""));
  // The milliseconds survive the conversion: 1798639340387 ends in .387Z, and a whole second is
  // still written with .000. A missing value becomes null, and only the bad record carries a
  // reason.
  EXPECT_EQ(Get("/api/values").body,
            "{\"reactor_temp\":{\"value\":23.7,\"unit\":\"degC\",\"time\":"
            "\"2026-12-30T14:02:20.387Z\",\"quality\":\"good\"},"
            "\"flow\":{\"value\":null,\"unit\":\"m3/h\",\"time\":"
            "\"2026-12-30T14:02:21.000Z\",\"quality\":\"bad\","
            "\"reason\":\"no answer\"}}");
}

// A good sample is at its value's time; a bad or stale one at the time it
// turned so (where the trend's gap begins), with the value it kept or null.
TEST_F(ServerTest, HistoryGivesTheSamplesOfTheSecondsAskedFor) {
  Start();
  // Taken before the feed's changes, as "after" is taken behind them: the two bracket the moment
  // at which the stale and bad samples are stamped.
  const std::int64_t now = WallMs();
  feed_.ValueChanged(Rec("flow", 1.5, now - 120000, Quality::kGood, ""));
  feed_.ValueChanged(Rec("flow", 3.5, now - 50000, Quality::kGood, ""));
  feed_.ValueChanged(
      Rec("flow", 3.5, now - 50000, Quality::kStale, "line down"));
  feed_.ValueChanged(
      Rec("flow", std::nullopt, now - 50000, Quality::kBad, "no answer"));
  const std::int64_t after = WallMs();
  const QJsonArray recent =
      QJsonDocument::fromJson(
          QByteArray::fromStdString(
              Get("/api/history?name=flow&seconds=60").body))
          .object()
          .value("samples")
          .toArray();
  // Four records went in; the one 120 s old lies outside the 60 s asked for.
  ASSERT_EQ(recent.size(), 3) << Get("/api/history?name=flow").body;
  EXPECT_EQ(recent[0].toArray()[0].toDouble(), double(now - 50000));
  EXPECT_EQ(recent[0].toArray()[1].toDouble(), 3.5);
  // The samples expected after the good one, hence the index i - 1 below. NaN equals nothing,
  // itself included, so null needs its own branch.
  const struct {
    double value;  // NaN: null
    const char* quality;
  } gaps[] = {{3.5, "stale"}, {std::nan(""), "bad"}};
  for (int i = 1; i <= 2; ++i) {
    const QJsonArray s = recent[i].toArray();
    EXPECT_GE(s[0].toDouble(), double(now)) << i;
    EXPECT_LE(s[0].toDouble(), double(after)) << i;
    if (std::isnan(gaps[i - 1].value))
      EXPECT_TRUE(s[1].isNull()) << i;
    else
      EXPECT_EQ(s[1].toDouble(), gaps[i - 1].value) << i;
    EXPECT_EQ(s[2].toString().toStdString(), gaps[i - 1].quality);
  }
  // With 600 s the oldest sample is back, which shows that the shorter answer left it out and the
  // feed had not lost it.
  const std::string all = Get("/api/history?name=flow&seconds=600").body;
  EXPECT_NE(all.find("[" + std::to_string(now - 120000) + ",1.5,\"good\"]"),
            std::string::npos)
      << all;
}

// The event stream's head and its first event, the snapshot.
std::string OpenEvents(int port, int* fd) {
  *fd = httptest::Connect(port);
  httptest::SendAll(*fd, "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  // The snapshot ends with an array, its object and the blank line that closes an event, so this
  // text marks its end. The descriptor stays open and belongs to the caller.
  return httptest::ReadFor(*fd, 5000, "]}\n\n");
}

TEST_F(ServerTest, TheEventStreamStartsWithASnapshotAndFollowsTheFeed) {
  Start();
  // Fed before the client connects, so both must show up in the snapshot; the broker has not been
  // reported yet and reads false.
  feed_.LineUp("line");
  feed_.ValueChanged(Rec("flow", 4.25, 1798639340387, Quality::kGood, ""));
  int fd = -1;
  std::string text = OpenEvents(port_, &fd);
  EXPECT_NE(text.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(text.find("\"line\":true,\"broker\":false"), std::string::npos);
  EXPECT_NE(text.find("\"stations\":[{\"station\":1,\"online\":null,"),
            std::string::npos)
      << text;
  // The closing brace right after "step" matters: a variable without a value has neither "ms" nor
  // "payload", while flow below has both.
  EXPECT_NE(text.find("{\"name\":\"reactor_temp\",\"station\":1,\"unit\":"
                      "\"degC\",\"group\":1,\"decimals\":1,\"step\":false}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"name\":\"flow\",\"station\":2,\"unit\":\"m3/h\","
                      "\"group\":2,\"decimals\":2,\"step\":true,"
                      "\"ms\":1798639340387,\"payload\":{\"value\":4.25,"),
            std::string::npos)
      << text;

  feed_.ValueChanged(
      Rec("reactor_temp", 20.5, 1798639341000, Quality::kGood, ""));
  text = httptest::ReadFor(fd, 5000, "\n\n");
  EXPECT_NE(text.find("event: value\ndata: {\"name\":\"reactor_temp\","
                      "\"ms\":1798639341000,\"at\":1798639341000,"
                      "\"payload\":{\"value\":20.5,"),
            std::string::npos)
      << text;
  feed_.LineDown("line", "gone");
  feed_.BrokerConnected();
  // Waits for the second status event; the first precedes it in the stream, so both are in the
  // text. Each change must arrive as its own event, not merged into the last state.
  text = httptest::ReadFor(fd, 5000, "\"broker\":true}\n\n");
  EXPECT_NE(text.find("event: status\ndata: {\"line\":false,\"broker\":false}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("event: status\ndata: {\"line\":false,\"broker\":true}"),
            std::string::npos)
      << text;
  close(fd);
}

TEST_F(ServerTest, AQuietStreamSendsKeepAliveComments) {
  Start();
  int fd = -1;
  OpenEvents(port_, &fd);
  // A line that starts with a colon is a comment in an event stream, which EventSource ignores;
  // nothing is fed here, so it can only come from the server's own timing.
  EXPECT_NE(httptest::ReadFor(fd, 8000, ":\n\n").find(":\n\n"),
            std::string::npos);
  close(fd);
}

TEST_F(ServerTest, StreamClientsBeyondTheLimitAreTurnedAway) {
  options_.maxStreams = 2;
  Start();
  int a = -1, b = -1;
  // OpenEvents() returns after reading for the snapshot, so both clients hold their places before
  // the third one asks.
  OpenEvents(port_, &a);
  OpenEvents(port_, &b);
  EXPECT_EQ(Get("/events").status, 503);
  // Ordinary requests are still answered at the limit, and the client turned away is not in the
  // count.
  EXPECT_NE(Get("/metrics").body.find("zumik_gateway_http_event_clients 2\n"),
            std::string::npos);
  close(a);
  close(b);
}

TEST_F(ServerTest, StopEndsOpenStreams) {
  Start();
  int fd = -1;
  OpenEvents(port_, &fd);
  server_->Stop();
  // The stream's end: the chunked body's last chunk, then the close.
  const std::string rest = httptest::ReadFor(fd, 5000);
  EXPECT_EQ(httptest::ReadFor(fd, 1000), "");
  close(fd);
  // The server is destroyed after an explicit Stop(), so the destructor has to cope with one
  // already stopped.
  server_.reset();
  EXPECT_NE(httptest::Get(port_, "/").status, 200);
}

}  // namespace
}  // namespace liveview
