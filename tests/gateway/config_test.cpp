// The configuration as zumik-gateway --check reads it: the example of the
// issue passes and prints its plan; every wrong file is named by
// FILE:LINE:COLUMN with what is wrong and what is allowed, exit 2, and
// nothing opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "child_process.h"
#include "gateway_fixture.h"

namespace {

using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::ScratchDir;

const std::string kExample = gwtest::ExampleYaml("/dev/ttyUSB0", 1883);

RunResult Check(ScratchDir& dir, const std::string& text) {
  const std::string path = dir.File("plant.yaml");
  std::ofstream(path) << text;
  return RunProgram({ZUMIK_GATEWAY_PATH, "--check", path}, 20);
}

// The example with one line replaced.
std::string ExampleWith(const std::string& from, const std::string& to) {
  std::string text = kExample;
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(GatewayConfig, TheExamplePassesAndShowsItsPlan) {
  ScratchDir dir("zumik-gateway-config");
  const RunResult r = Check(dir, kExample);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("line /dev/ttyUSB0 9600 8N1, ASCII frames"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("plant/line1/reactor_temp: station 1 PV, degC"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("plant/line1/reactor_sp: station 1 SP, writable from "
                       "0 to 200"),
            std::string::npos)
      << r.out;
  // Unique per host and prefix: two hosts' gateways never take each
  // other's connection.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_NE(r.out.find(", client id zumik-gateway:" + std::string(host) +
                       ":plant:line1, MQTT 3.1.1,"),
            std::string::npos)
      << r.out;
}

struct BadFile {
  const char* name;
  std::string text;
  std::string where;  // ":LINE:COLUMN: "
  std::string says;
};

TEST(GatewayConfig, EachErrorNamesItsPlaceAndWhatIsAllowed) {
  const std::vector<BadFile> rows = {
      {"unknown top key", ExampleWith("retries: 2", "retrys: 2"), ":5:1: ",
       "unknown key 'retrys' in the configuration (allowed: line, baud"},
      {"unknown variable key", ExampleWith("unit: degC", "units: degC"),
       ":13:57: ", "unknown key 'units' in a variable (allowed: name, station"},
      {"unknown parameter", ExampleWith("parameter: PV", "parameter: PX"),
       ":13:53: ", "no parameter is named 'PX'"},
      {"baud", ExampleWith("baud: 9600", "baud: 9601"),
       ":2:7: ", "'9601' is not allowed (allowed: a standard rate"},
      {"frames", ExampleWith("frames: ascii", "frames: morse"),
       ":3:9: ", "(allowed: ascii, binary)"},
      {"timeout", ExampleWith("timeout_ms: 200", "timeout_ms: fast"),
       ":4:13: ", "expected a whole number from 1 to 60000"},
      {"port", ExampleWith("port: 1883", "port: 70000"),
       ":8:9: ", "expected a whole number from 1 to 65535"},
      {"prefix with a wildcard", ExampleWith("plant/line1", "plant/#"),
       ":9:9: ", "is no topic prefix"},
      {"max below min", ExampleWith("max: 200", "max: -5"),
       ":14:76: ", "min is above max"},
      {"a name twice", ExampleWith("name: reactor_sp", "name: reactor_temp"),
       ":14:16: ", "the name 'reactor_temp' is taken (line 13)"},
      {"a reserved name", ExampleWith("name: reactor_sp", "name: status"),
       ":14:16: ", "'status' is no variable name"},
      {"a station out of range",
       ExampleWith("station: 1, parameter: SP", "station: 256, parameter: SP"),
       ":14:37: ", "expected a whole number from 0 to 255"},
      {"a register with ASCII frames",
       ExampleWith("parameter: PV", "register: \"0:0:2\""),
       ":13:52: ", "'register' is for binary frames"},
      {"no broker",
       ExampleWith("broker:\n  host: 127.0.0.1\n  port: 1883\n", ""),
       ":1:1: ", "the configuration lacks the key 'broker'"},
      {"no groups", kExample.substr(0, kExample.find("groups:")),
       ":1:1: ", "lacks the key 'groups'"},
      {"not YAML", ExampleWith("baud: 9600", "baud: [9600"), ":", "not YAML"},
      {"a protocol", ExampleWith("port: 1883", "port: 1883\n  protocol: 4"),
       ":9:13: ", "unknown protocol '4' (allowed: 3.1.1, 5)"},
      {"expiry over MQTT 3.1.1",
       ExampleWith("port: 1883", "port: 1883\n  value_expiry_s: 120"),
       ":9:19: ", "value_expiry_s needs 'protocol: 5'"},
      {"expiry within the heartbeat",
       ExampleWith("port: 1883",
                   "port: 1883\n  protocol: 5\n  value_expiry_s: 60"),
       ":10:19: ", "value_expiry_s must be longer than heartbeat_s (60)"},
  };
  ScratchDir dir("zumik-gateway-config");
  for (const BadFile& row : rows) {
    const RunResult r = Check(dir, row.text);
    EXPECT_EQ(r.exitCode, 2) << row.name;
    EXPECT_NE(r.err.find(dir.File("plant.yaml") + row.where), std::string::npos)
        << row.name << ": " << r.err;
    EXPECT_NE(r.err.find(row.says), std::string::npos)
        << row.name << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << row.name;
  }
}

// A wrong file stops the gateway before it opens the line or the broker:
// the line named here does not exist, and the error is the key's alone.
TEST(GatewayConfig, AWrongFileStopsARunBeforeAnythingOpens) {
  ScratchDir dir("zumik-gateway-config");
  const std::string path = dir.File("plant.yaml");
  std::ofstream(path) << ExampleWith("retries: 2", "retries: 2\ncolour: red");
  const RunResult r = RunProgram({ZUMIK_GATEWAY_PATH, "--config", path}, 20);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(path + ":6:1: unknown key 'colour'"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("ttyUSB0"), std::string::npos) << r.err;
}

}  // namespace
