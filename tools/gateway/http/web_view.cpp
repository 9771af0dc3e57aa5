/*
 * Turns the gateway's configuration into a running web view. The constructor derives the feed's
 * limits, the server's options and the variable list, and hands the server a pointer to the feed;
 * Start then opens the server. Options not copied here keep the defaults of ServerOptions.
 */
#include "web_view.h"

#include "instrument.h"
#include "log.h"

namespace liveview {
namespace {

ServerOptions ServerOptionsOf(const gateway::HttpConfig& http) {
  ServerOptions options;
  options.listen = http.listen;
  options.users = http.users;
  options.tlsCert = http.tlsCert;
  options.tlsKey = http.tlsKey;
  options.log = [](const std::string& line) {
    gateway::Log(LOG_WARNING, line);
  };
  return options;
}

}  // namespace

FeedLimits FeedLimitsOf(const gateway::HttpConfig& http) {
  FeedLimits limits;
  limits.historySamples = std::size_t(http.historySamples);
  // Widened before the shift, so the product is formed in size_t: 8 MiB gives 8388608 bytes.
  limits.historyBytes = std::size_t(http.historyMiB) << 20;
  return limits;
}

std::vector<Variable> VariablesOf(const gateway::Config& config) {
  std::vector<Variable> variables;
  for (std::size_t g = 0; g < config.groups.size(); ++g)
    for (const gateway::VariableConfig& v : config.groups[g].variables)
      variables.push_back({v.name, v.var.station, v.unit, int(g) + 1,
                           v.var.label, v.decimals, IsStep(v, config.binary)});
  return variables;
}

// In binary mode the writable flag alone decides, and the address is not looked up.
bool IsStep(const gateway::VariableConfig& v, bool binary) {
  return v.writable ||
         (!binary && instrument::ParameterName(v.var.address) == "SP");
}

// Members are built in declaration order and destroyed in reverse, so feed_ must stay declared
// before server_, which keeps a pointer to it.
WebView::WebView(const gateway::Config& config)
    : http_(config.http),
      feed_(FeedLimitsOf(config.http)),
      server_(&feed_, ServerOptionsOf(config.http)) {
  feed_.SetVariables(VariablesOf(config));
}

bool WebView::Start(std::string* error) {
  if (!server_.Start(error)) return false;
  if (http_.allowAnonymous && !gateway::IsLoopbackListen(http_.listen))
    gateway::Log(LOG_WARNING,
                 "web view on " + http_.listen +
                     " without a login (http.allow_anonymous): anyone who "
                     "reaches that address sees every value");
  return true;
}

}  // namespace liveview
