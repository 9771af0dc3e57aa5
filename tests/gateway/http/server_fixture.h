// A web view serving a feed of two variables on a free loopback port.
#ifndef ZUMIK_TESTS_GATEWAY_HTTP_SERVER_FIXTURE_H
#define ZUMIK_TESTS_GATEWAY_HTTP_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http_client.h"
#include "live_feed.h"
#include "plant_feed.h"
#include "server.h"

namespace liveview {

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    feed_.SetVariables({{"reactor_temp", 1, "degC", 1, "1:PV", 1, false},
                        {"flow", 2, "m3/h", 2, "2:PV", 2, true}});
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
