// The configuration's http section: the web view's address and history,
// each wrong value named by FILE:LINE:COLUMN; the plan names the view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "config.h"
#include "web_view.h"

namespace liveview {
namespace {

const char* const kBase =
    "line: /dev/ttyUSB0\n"
    "broker: {host: 127.0.0.1}\n"
    "prefix: plant/line1\n"
    "groups:\n"
    "  - period_ms: 500\n"
    "    variables:\n"
    "      - {name: reactor_temp, station: 1, parameter: PV, unit: degC}\n"
    "  - period_ms: 2000\n"
    "    variables:\n"
    "      - {name: flow, station: 2, parameter: PV, unit: m3/h}\n";

bool Load(const std::string& http, gateway::Config* config,
          std::string* errors) {
  // A file of this process's own: CTest runs each case as a process, side
  // by side.
  const std::string path = testing::TempDir() + "liveview-config-" +
                           std::to_string(getpid()) + ".yaml";
  std::ofstream(path) << kBase << http;
  const bool loaded = gateway::LoadConfig(path, config, errors);
  std::remove(path.c_str());
  return loaded;
}

TEST(HttpConfig, TheSectionAndItsDefaults) {
  gateway::Config config;
  std::string errors;
  ASSERT_TRUE(Load("", &config, &errors)) << errors;
  EXPECT_FALSE(config.http.enabled);
  ASSERT_TRUE(
      Load("http:\n  listen: 0.0.0.0:8080\n  history_samples: 100\n"
           "  history_max_mib: 2\n",
           &config, &errors))
      << errors;
  EXPECT_TRUE(config.http.enabled);
  EXPECT_EQ(config.http.listen, "0.0.0.0:8080");
  const FeedLimits limits = FeedLimitsOf(config.http);
  EXPECT_EQ(limits.historySamples, 100u);
  EXPECT_EQ(limits.historyBytes, 2u << 20);
  EXPECT_NE(gateway::PlanText(config).find("web view on 0.0.0.0:8080"),
            std::string::npos);
  // The page's groups are numbered as the plan numbers them.
  const std::vector<Variable> v = VariablesOf(config);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].name, "reactor_temp");
  EXPECT_EQ(v[0].group, 1);
  EXPECT_EQ(v[1].station, 2);
  EXPECT_EQ(v[1].unit, "m3/h");
  EXPECT_EQ(v[1].group, 2);
}

TEST(HttpConfig, WrongValuesAreNamedByPlace) {
  struct Row {
    const char* http;
    const char* error;
  } rows[] = {
      {"http:\n  listen: 8080\n", ":12:11: '8080' is no address to listen on"},
      {"http:\n  listen: 127.0.0.1:99999\n", ":12:11: '127.0.0.1:99999'"},
      {"http:\n  port: 8080\n",
       ":12:3: unknown key 'port' in http (allowed: "
       "listen, history_samples, history_max_mib)"},
      {"http:\n  history_samples: 10\n", ":12:3: http lacks the key 'listen'"},
      {"http:\n  listen: 127.0.0.1:0\n  history_samples: -1\n",
       ":13:20: expected a whole number from 0 to 1000000"},
      {"http:\n  listen: 127.0.0.1:0\n  history_max_mib: 0\n",
       ":13:20: expected a whole number from 1 to 4096"},
      {"http: 8080\n", ":11:7: http must be a map of keys"},
  };
  for (const Row& r : rows) {
    gateway::Config config;
    std::string errors;
    EXPECT_FALSE(Load(r.http, &config, &errors)) << r.http;
    EXPECT_NE(errors.find(r.error), std::string::npos) << r.http << errors;
  }
}

}  // namespace
}  // namespace liveview
