// A web view serving a feed of two variables on a free loopback port.
#ifndef ZUMIK_TESTS_GATEWAY_HTTP_SERVER_FIXTURE_H
#define ZUMIK_TESTS_GATEWAY_HTTP_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "http_client.h"
#include "live_feed.h"
#include "server.h"

namespace liveview {

inline std::int64_t WallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
      .count();
}

// A time as the gateway stamps its records: "2026-12-30T14:02:20.387Z".
inline std::string IsoTime(std::int64_t ms) {
  const std::time_t seconds = std::time_t(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, int(ms % 1000));
  return text;
}

// A record of one of the test's variables, as the gateway makes them.
inline ValueRecord Rec(const std::string& name, std::optional<float> value,
                       std::int64_t ms, Quality quality,
                       const std::string& reason) {
  ValueRecord r;
  r.name = name;
  r.unit = name == "flow" ? "m3/h" : name == "reactor_temp" ? "degC" : "";
  r.hasValue = value.has_value();
  r.value = value.value_or(0);
  r.time = IsoTime(ms);
  r.quality = quality;
  r.reason = reason;
  return r;
}

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    feed_.SetVariables({{"reactor_temp", 1, "degC", 1, "1:PV"},
                        {"flow", 2, "m3/h", 2, "2:PV"}});
    options_.listen = "127.0.0.1:0";
    options_.idleTimeoutSeconds = 2;
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  // Starts the server with options_ as the test left them.
  void Start() {
    server_ = std::make_unique<HttpServer>(&feed_, options_);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    port_ = server_->port();
    ASSERT_GT(port_, 0);
  }
  httptest::Reply Get(const std::string& path) {
    return httptest::Get(port_, path);
  }

  LiveFeed feed_;
  ServerOptions options_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

}  // namespace liveview

#endif  // ZUMIK_TESTS_GATEWAY_HTTP_SERVER_FIXTURE_H
