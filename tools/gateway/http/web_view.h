// The web view as the gateway runs it: one of the polling core's outputs,
// the feed its exchange loop tells of every event with the server that
// shows it, both made from the configuration's http section. Its trends go
// across a reload in a sealed memory file (history_handover.h).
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

class WebView : public LiveFeed {
 public:
  // kept: the trends a reload handed over, taken by the variables that
  // stay.
  WebView(const gateway::Config& config,
          const std::vector<KeptHistory>& kept = {});
  // Binds and serves, and warns of a view served to anyone on purpose;
  // false with a reason.
  bool Start(gateway::OutputHost& host, std::string* error) override;
  // For a reload, the trends are handed over to the next run.
  void Finish(bool reloading) override;
  LiveFeed& feed() { return *this; }
  std::string url() const { return server_.url(); }

 private:
  const gateway::HttpConfig http_;
  HttpServer server_;
};

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_WEB_VIEW_H
