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
// Whether the variable's trend is a step plot: a value written, or the
// set point an instrument holds, stays until the next.
bool IsStep(const gateway::VariableConfig& v, bool binary);

class WebView {
 public:
  explicit WebView(const gateway::Config& config);
  // Binds and serves, and warns of a view served to anyone on purpose;
  // false with a reason.
  bool Start(std::string* error);
  LiveFeed& feed() { return feed_; }
  std::string url() const { return server_.url(); }

 private:
  const gateway::HttpConfig http_;
  LiveFeed feed_;
  HttpServer server_;
};

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_WEB_VIEW_H
