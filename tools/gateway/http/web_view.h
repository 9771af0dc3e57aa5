// The web view as the gateway runs it: the feed its exchange loop tells of
// every event (an observer of the gateway) and the server that shows it,
// both made from the configuration's http section.
#ifndef ZUMIK_TOOLS_GATEWAY_HTTP_WEB_VIEW_H
#define ZUMIK_TOOLS_GATEWAY_HTTP_WEB_VIEW_H

#include <string>

#include "config.h"
#include "live_feed.h"
#include "server.h"

namespace liveview {

// The feed's limits and the variables of the plan, from the configuration.
FeedLimits FeedLimitsOf(const gateway::HttpConfig& http);
std::vector<Variable> VariablesOf(const gateway::Config& config);

class WebView {
 public:
  explicit WebView(const gateway::Config& config);
  // Binds and serves; false with a reason.
  bool Start(std::string* error) { return server_.Start(error); }
  LiveFeed& feed() { return feed_; }
  std::string url() const { return server_.url(); }

 private:
  LiveFeed feed_;
  HttpServer server_;
};

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_WEB_VIEW_H
