#include "web_view.h"

#include "log.h"

namespace liveview {
namespace {

ServerOptions ServerOptionsOf(const gateway::HttpConfig& http) {
  ServerOptions options;
  options.listen = http.listen;
  options.log = [](const std::string& line) {
    gateway::Log(LOG_WARNING, line);
  };
  return options;
}

}  // namespace

FeedLimits FeedLimitsOf(const gateway::HttpConfig& http) {
  FeedLimits limits;
  limits.historySamples = std::size_t(http.historySamples);
  limits.historyBytes = std::size_t(http.historyMiB) << 20;
  return limits;
}

std::vector<Variable> VariablesOf(const gateway::Config& config) {
  std::vector<Variable> variables;
  for (std::size_t g = 0; g < config.groups.size(); ++g)
    for (const gateway::VariableConfig& v : config.groups[g].variables)
      variables.push_back(
          {v.name, v.var.station, v.unit, int(g) + 1, v.var.label});
  return variables;
}

WebView::WebView(const gateway::Config& config)
    : feed_(FeedLimitsOf(config.http)),
      server_(&feed_, ServerOptionsOf(config.http)) {
  feed_.SetVariables(VariablesOf(config));
}

}  // namespace liveview
