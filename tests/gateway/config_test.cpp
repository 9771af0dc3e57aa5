// The configuration as zumik-gateway --check reads it: the example of the
// issue passes and prints its plan; every wrong file is named by
// FILE:LINE:COLUMN with what is wrong and what is allowed, exit 2, and
// nothing opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "child_process.h"
#include "gateway_fixture.h"

namespace {

using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::ScratchDir;

const std::string kExample = gwtest::ExampleYaml("/dev/ttyUSB0", 1883);

// Runs the real program on the text and hands back its exit code, stdout and stderr. The path in
// the directory is the same for each call, so a call replaces the text of the one before, and a
// message can be matched against dir.File("plant.yaml").
RunResult Check(ScratchDir& dir, const std::string& text) {
  const std::string path = dir.File("plant.yaml");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // program below opens the file. A named stream still open at the return could leave the child an
  // empty or partial file.
  std::ofstream(path) << text;
  return RunProgram({ZUMIK_GATEWAY_PATH, "--check", path}, 20);
}

// The example with one line replaced.
std::string ExampleWith(const std::string& from, const std::string& to) {
  std::string text = kExample;
  const std::size_t at = text.find(from);
  // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal form. A
  // text the example no longer holds is thus reported here, and the example comes back unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  // std::string::replace throws out_of_range when given npos as its position, which would hide the
  // message above.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The plan goes to stdout and is matched piece by piece, so other lines may be added to it without
// breaking the test. Sections are added one at a time to the same example, and each run shows what
// that section alone brings to the plan.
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
  EXPECT_NE(r.out.find("sets: at most 10 a second per variable; a retained "
                       "set is never carried out"),
            std::string::npos)
      << r.out;
  // The example sets no rate, so the 10 a second expected above is the default; this run shows
  // that a given key takes its place.
  const RunResult fewer =
      Check(dir, ExampleWith("retries: 2", "retries: 2\nmax_sets_per_s: 2"));
  EXPECT_NE(fewer.out.find("sets: at most 2 a second"), std::string::npos)
      << fewer.out << fewer.err;
  // Plain appending works because the example ends in a newline and the new key stands at column
  // 1, which closes the list of variables. The 10 % expected in the plan is a default too, as no
  // share_percent is given.
  const RunResult lending =
      Check(dir, kExample + "lend:\n  path: /tmp/line1.sock\n  raw: true\n");
  EXPECT_NE(lending.out.find("line lent on /tmp/line1.sock to the gateway's "
                             "user, root: reads of any station and "
                             "registers, writes of the writable ones through "
                             "the set checks, at most 10 % of the line"),
            std::string::npos)
      << lending.out << lending.err;
  // Unique per host and prefix: two hosts' gateways never take each
  // other's connection.
  char host[256] = {};
  // The buffer starts zeroed and its last byte is kept out of the call, so the name ends in a NUL
  // even where a long one is cut and gethostname does not terminate it.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // No client_id is given here, so the id is built from the host and the prefix, whose separator
  // turns into a colon: plant/line1 on host h gives zumik-gateway:h:plant:line1.
  EXPECT_NE(r.out.find(", client id zumik-gateway:" + std::string(host) +
                       ":plant:line1, MQTT 3.1.1,"),
            std::string::npos)
      << r.out;
  // Only the file is named, so the 16 MiB and 256 MiB expected below are the defaults of
  // memory_mib and file_mib.
  const RunResult store = Check(
      dir, kExample + "store_and_forward: {file: " + dir.File("q") + "}\n");
  EXPECT_NE(store.out.find("changes kept while the broker is away, at most 16 "
                           "MiB in memory and 256 MiB in " +
                           dir.File("q")),
            std::string::npos)
      << store.out << store.err;
  // The Sparkplug node's connection is another client.
  const RunResult node = Check(
      dir, kExample + "sparkplug: {group_id: plant, edge_node_id: line1}\n");
  // The node's id is the gateway's own with ":sparkplug" added. A broker closes the older of two
  // connections with one client id, so equal ids would have the gateway's two connections end each
  // other.
  EXPECT_NE(node.out.find("Sparkplug B node spBv1.0/plant/NBIRTH/line1 with a "
                          "device per station (station1, ...), client id "
                          "zumik-gateway:" +
                          std::string(host) + ":plant:line1:sparkplug"),
            std::string::npos)
      << node.out << node.err;
}

TEST(GatewayConfig, HomeAssistantsNodeIsThePrefixUnlessGiven) {
  ScratchDir dir("zumik-gateway-config");
  // An empty map is enough to turn discovery on, with homeassistant as its prefix. The node id
  // comes from the gateway's prefix with the slash replaced, plant/line1 to plant_line1, since a
  // slash would add a level to the topic. Of the two variables the writable reactor_sp counts as
  // the number and reactor_temp as the sensor.
  const RunResult r = Check(dir, kExample + "homeassistant: {}\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Home Assistant discovery on "
                       "homeassistant/{sensor,number}/plant_line1/NAME/config: "
                       "1 sensor, 1 number, a device per station"),
            std::string::npos)
      << r.out;
  const RunResult given = Check(
      dir, kExample + "homeassistant: {discovery_prefix: ha, node_id: l1}\n");
  EXPECT_NE(given.out.find("discovery on ha/{sensor,number}/l1/NAME/config"),
            std::string::npos)
      << given.out << given.err;
  // Without the section the plan does not mention discovery at all: it is off unless asked for.
  EXPECT_EQ(Check(dir, kExample).out.find("Home Assistant"), std::string::npos);
}

// One wrong configuration and what stderr must hold for it. name appears in failure messages
// alone. where follows the file's path directly, and its closing colon and space keep a column
// from matching as the start of a longer one, as :8:4 would in :8:45. says may be any part of the
// message, so a long list of allowed values can be cut after its first entries.
struct BadFile {
  const char* name;
  std::string text;
  std::string where;  // ":LINE:COLUMN: "
  std::string says;
};

// Each file is refused with exit 2, the row's message at its place and
// no plan.
void ExpectEachRefused(ScratchDir& dir, const std::vector<BadFile>& rows) {
  for (const BadFile& row : rows) {
    const RunResult r = Check(dir, row.text);
    // The checks in this loop are EXPECTs, so a row that fails does not hide the ones after it,
    // and the row's name tells them apart.
    EXPECT_EQ(r.exitCode, 2) << row.name;
    EXPECT_NE(r.err.find(dir.File("plant.yaml") + row.where), std::string::npos)
        << row.name << ": " << r.err;
    EXPECT_NE(r.err.find(row.says), std::string::npos)
        << row.name << ": " << r.err;
    // Even the parts of the file before the mistake must not be printed: a plan on stdout means
    // that the whole configuration was accepted.
    EXPECT_TRUE(r.out.empty()) << row.name;
  }
}

TEST(GatewayConfig, EachErrorNamesItsPlaceAndWhatIsAllowed) {
  ScratchDir dir("zumik-gateway-config");
  // A directory anyone may change: a socket there could be swapped.
  const std::string open = dir.File("open");
  ::mkdir(open.c_str(), 0700);
  ::chmod(open.c_str(), 0777);
  const std::string lend = kExample + "lend:\n  path: /tmp/l.sock\n";
  // Lines and columns count from 1, and a wrong value is placed at its first character: in
  // "frames: morse" eight characters come before it, hence :3:9:. Where min and max disagree the
  // place is min's value, even if max is the one changed. ASCII write frames carry tenths, so
  // 10.04 to 10.06 is refused: 10.0 lies below it and 10.1 above. An expiry of 60 s equals the
  // heartbeat and is refused too, since it has to be longer.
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
      {"sets a second",
       ExampleWith("retries: 2", "retries: 2\nmax_sets_per_s: 0"),
       ":6:17: ", "expected a whole number from 1 to 1000"},
      {"port", ExampleWith("port: 1883", "port: 70000"),
       ":8:9: ", "expected a whole number from 1 to 65535"},
      {"prefix with a wildcard", ExampleWith("plant/line1", "plant/#"),
       ":9:9: ", "is no topic prefix"},
      {"max below min", ExampleWith("max: 200", "max: -5"),
       ":14:76: ", "min is above max"},
      // Limits a set could never be sent at.
      {"max beyond the ASCII write frame", ExampleWith("max: 200", "max: 2000"),
       ":14:84: ",
       "max 2000 is outside what an ASCII write frame carries (0.0 to 999.9"},
      {"min below the ASCII write frame", ExampleWith("min: 0", "min: -5"),
       ":14:76: ", "min -5 is outside what an ASCII write frame carries"},
      {"no tenth from min to max",
       ExampleWith("min: 0, max: 200", "min: 10.04, max: 10.06"), ":14:9: ",
       "no value from min 10.04 to max 10.06 goes out in an ASCII write "
       "frame"},
      {"a name twice", ExampleWith("name: reactor_sp", "name: reactor_temp"),
       ":14:16: ", "the name 'reactor_temp' is taken (line 13)"},
      {"a reserved name", ExampleWith("name: reactor_sp", "name: status"),
       ":14:16: ", "'status' is no variable name"},
      {"a station out of range",
       ExampleWith("station: 1, parameter: SP", "station: 256, parameter: SP"),
       ":14:37: ", "expected a whole number from 0 to 255"},
      {"registers a read with ASCII frames",
       ExampleWith("retries: 2", "retries: 2\nmax_registers: 100"),
       ":6:16: ", "max_registers is for binary frames"},
      {"a register with ASCII frames",
       ExampleWith("parameter: PV", "register: \"0:0:2\""),
       ":13:52: ", "'register' is for binary frames"},
      {"no broker",
       ExampleWith("broker:\n  host: 127.0.0.1\n  port: 1883\n", ""),
       ":1:1: ", "the configuration lacks the key 'broker'"},
      {"no groups", kExample.substr(0, kExample.find("groups:")),
       ":1:1: ", "lacks the key 'groups'"},
      {"not YAML", ExampleWith("baud: 9600", "baud: [9600"), ":", "not YAML"},
      // The parser keeps both; a lookup would take the first alone.
      {"a key twice", ExampleWith("retries: 2", "retries: 2\nretries: 3"),
       ":6:1: ",
       "the key 'retries' is given twice in the configuration (first at "
       "line 5, column 1)"},
      {"a key twice in a variable",
       ExampleWith("unit: degC}", "unit: degC, unit: K}"), ":13:69: ",
       "the key 'unit' is given twice in a variable (first at line 13, "
       "column 57)"},
      {"a name longer than a topic level should be",
       ExampleWith("name: reactor_temp", "name: " + std::string(70000, 'a')),
       ":13:16: ",
       "a name of 70000 characters ('aaaaaaaaaaaaaaaaaaaa...'): "
       "at most 128"},
      // Empty values: the parser places them where the next token starts,
      // the message where the value is missing.
      {"an empty file", "", ":1:1: ", "the file holds no configuration"},
      {"an empty value", ExampleWith("  port: 1883\n", "  port:\n"),
       ":8:7: ", "expected a whole number from 1 to 65535"},
      {"an empty list item",
       ExampleWith("unit: degC}\n", "unit: degC}\n      -   # later\n"),
       ":14:7: ", "a variable must be a map of keys"},
      {"a protocol", ExampleWith("port: 1883", "port: 1883\n  protocol: 4"),
       ":9:13: ", "unknown protocol '4' (allowed: 3.1.1, 5)"},
      {"expiry over MQTT 3.1.1",
       ExampleWith("port: 1883", "port: 1883\n  value_expiry_s: 120"),
       ":9:19: ", "value_expiry_s needs 'protocol: 5'"},
      {"a key Home Assistant's section lacks",
       kExample + "homeassistant:\n  node: line1\n", ":16:3: ",
       "unknown key 'node' in homeassistant (allowed: discovery_prefix, "
       "node_id)"},
      {"Home Assistant's section no map", kExample + "homeassistant: yes\n",
       ":15:16: ", "homeassistant must be a map of keys"},
      {"a node id with a separator",
       kExample + "homeassistant:\n  node_id: line/1\n", ":16:12: ",
       "'line/1' is no node id (letters, digits, '_' and '-' only)"},
      {"a discovery prefix with a wildcard",
       kExample + "homeassistant:\n  discovery_prefix: ha/#\n",
       ":16:21: ", "'ha/#' is no discovery prefix"},
      // The name is the object id of its discovery topic.
      {"a name Home Assistant cannot take",
       ExampleWith("name: reactor_temp", "name: reactor.temp") +
           "homeassistant: {}\n",
       ":13:16: ",
       "'reactor.temp' is no object id for Home Assistant's discovery "
       "(letters, digits, '_' and '-' only)"},
      {"expiry within the heartbeat",
       ExampleWith("port: 1883",
                   "port: 1883\n  protocol: 5\n  value_expiry_s: 60"),
       ":10:19: ", "value_expiry_s must be longer than heartbeat_s (60)"},
      {"a socket's relative path", kExample + "lend:\n  path: l.sock\n",
       ":16:9: ", "'l.sock' is no absolute path of a socket"},
      {"a socket in no directory",
       kExample + "lend:\n  path: /nonexistent/l.sock\n",
       ":16:9: ", "the socket's directory /nonexistent does not exist"},
      {"a socket where others may swap it",
       kExample + "lend:\n  path: " + open + "/l.sock\n", ":16:9: ",
       "the socket's directory " + open +
           " is writable by others without the sticky bit"},
      {"a socket's mode", lend + "  mode: \"0644\"\n",
       ":17:9: ", "mode '0644' is not allowed (allowed: \"0600\""},
      {"a group's mode without a group", lend + "  mode: \"0660\"\n",
       ":16:3: ", "mode \"0660\" needs the group"},
      {"a group without its mode", lend + "  group: \"0\"\n",
       ":16:3: ", "a group needs mode \"0660\""},
      {"no such group", lend + "  group: no-such-group-here\n",
       ":17:10: ", "no group is named 'no-such-group-here'"},
      {"a share beyond half", lend + "  share_percent: 80\n",
       ":17:18: ", "expected a whole number from 1 to 50"},
      // A Sparkplug id is one topic level of the node's topics.
      {"a Sparkplug group of two levels",
       kExample + "sparkplug:\n  group_id: plant/a\n  edge_node_id: line1\n",
       ":16:13: ", "'plant/a' is no Sparkplug id (one topic level of letters"},
      {"a Sparkplug node without its id",
       kExample + "sparkplug:\n  group_id: plant\n",
       ":16:3: ", "sparkplug lacks the key 'edge_node_id'"},
      // The store's file: where nobody else can put one in its place.
      {"a store's relative file",
       kExample + "store_and_forward:\n  file: line1.queue\n",
       ":16:9: ", "'line1.queue' is no absolute path of a file"},
      {"a store's file where others may swap it",
       kExample + "store_and_forward:\n  file: " + open + "/q\n", ":16:9: ",
       "the file's directory " + open +
           " is writable by others without the sticky bit"},
      {"a file's bound without a file",
       kExample + "store_and_forward:\n  file_mib: 64\n",
       ":16:13: ", "file_mib needs a file to bound"},
      {"no memory for the store",
       kExample + "store_and_forward:\n  memory_mib: 0\n",
       ":16:15: ", "expected a whole number from 1 to 4096"},
  };
  // The rows on swappable directories need the directory made above to be still there with mode
  // 0777, so they have to run while dir is in scope.
  ExpectEachRefused(dir, rows);
}

// A binary line of one variable, the text given.
std::string BinaryLine(const std::string& variable) {
  // Eight lines, the variable on the last. Nine characters stand before the given text, so its
  // first key is at column 10. The closing newline lets a caller append further list items with
  // the same indentation.
  return "line: /dev/ttyUSB0\nframes: binary\nbroker: {host: 127.0.0.1}\n"
         "prefix: plant/line1\ngroups:\n  - period_ms: 500\n    variables:\n"
         "      - {" +
         variable + "}\n";
}

// The variable of the issue's binary line, and the types' keys: the plan
// says how each pair reads; a key of another type, a type without what it
// needs and a limit beyond the type are refused where they stand.
TEST(GatewayConfig, BinaryVariablesReadTheirTypeAndScaling) {
  ScratchDir dir("zumik-gateway-config");
  // Covers what is left out as well as what is given: flow names no half and reads the low one,
  // flow and run name no byte order and get DCBA, level and run name no station and get 1. An
  // offset of 0 is not shown in the plan, while -1 is shown as "- 1".
  const RunResult flow =
      Check(dir, BinaryLine("name: flow, station: 1, register: \"0:10:2\", "
                            "type: int16, scale: 0.1, offset: 0, unit: "
                            "\"m3/h\"") +
                     "      - {name: level, register: \"0:12:2\", type: "
                     "float32, byte_order: CDAB, scale: 2, offset: -1}\n"
                     "      - {name: run, register: \"0:14:2\", type: bool, "
                     "bit: 3, writable: true}\n");
  EXPECT_EQ(flow.exitCode, 0) << flow.err;
  // Each text ends in a newline, so nothing may follow it on its line, such as a unit or a limit
  // the variable does not have.
  for (const char* line :
       {"plant/line1/flow: station 1 register 0:10:2, int16 (low half), byte "
        "order DCBA, x 0.1, m3/h\n",
        "plant/line1/level: station 1 register 0:12:2, float32, byte order "
        "CDAB, x 2, - 1\n",
        "plant/line1/run: station 1 register 0:14:2, bool (bit 3), byte order "
        "DCBA, writable\n"})
    EXPECT_NE(flow.out.find(line), std::string::npos) << flow.out;

  // The keys shared by the rows take 29 characters from column 10 on, so what a row adds starts at
  // column 39. In "type: int64" the value comes six characters later, hence :8:45:. A change to
  // this text moves the columns of the rows that use it.
  const std::string reg = "name: x, register: \"0:10:2\", ";
  // Limits are compared in the unit the user sees, after scaling. An int16 holds -32768 to 32767,
  // which at a scale of 0.1 stands for -3276.8 to 3276.7; a min of -4000 would need the raw value
  // -40000. The row with half gives no type and is refused as a float32, the type a variable has
  // by default.
  const std::vector<BadFile> rows = {
      {"an unknown type", BinaryLine(reg + "type: int64"), ":8:45: ",
       "unknown type 'int64' (allowed: float32, int32, uint32, int16, "
       "uint16, bool; float is float32)"},
      {"an order guessed", BinaryLine(reg + "byte_order: little"), ":8:51: ",
       "unknown byte order 'little' (allowed: ABCD, BADC, CDAB, DCBA"},
      {"a half of a float32", BinaryLine(reg + "half: high"),
       ":8:45: ", "'half' names the half of the word an int16 or uint16 reads"},
      {"a bool without its bit", BinaryLine(reg + "type: bool"),
       ":8:45: ", "a bool reads one bit: give 'bit: N'"},
      {"a bit beyond the word", BinaryLine(reg + "type: bool, bit: 32"),
       ":8:56: ", "expected a whole number from 0 to 31"},
      {"a scale of 0", BinaryLine(reg + "scale: 0"),
       ":8:46: ", "a scale of 0 would read every value as the offset"},
      {"a scaled bool", BinaryLine(reg + "type: bool, bit: 1, scale: 2"),
       ":8:66: ", "a bool is 0 or 1: scale and offset do not apply"},
      {"a bool's limits",
       BinaryLine(reg + "type: bool, bit: 1, writable: true, max: 1"),
       ":8:80: ", "a bool is written 0 or 1: min and max do not apply"},
      {"a limit beyond the type",
       BinaryLine(reg + "type: uint16, writable: true, max: 70000"),
       ":8:74: ", "max 70000 is beyond what a uint16 stands for (0 to 65535)"},
      {"a limit beyond the scaled type",
       BinaryLine(reg + "type: int16, scale: 0.1, writable: true, min: -4000"),
       ":8:85: ",
       "min -4000 is beyond what an int16 stands for with its scale and "
       "offset (-3276.8 to 3276.7)"},
      {"a type on ASCII frames",
       ExampleWith("parameter: PV", "parameter: PV, type: int16"), ":13:63: ",
       "type int16 needs binary frames; ASCII frames carry each parameter as "
       "the number the instrument shows"},
      {"a scale on ASCII frames",
       ExampleWith("parameter: PV", "parameter: PV, scale: 2"),
       ":13:64: ", "'scale' says how a binary register pair reads"},
  };
  ExpectEachRefused(dir, rows);
  // The older name of today's singles stays good on both frames.
  EXPECT_EQ(
      Check(dir, ExampleWith("parameter: PV", "parameter: PV, type: float"))
          .exitCode,
      0);
  EXPECT_EQ(Check(dir, BinaryLine(reg + "type: float")).exitCode, 0);
}

// Whatever the path names, --check answers at once: a FIFO without a
// writer, a device that never ends, a file too large to be a configuration.
TEST(GatewayConfig, OnlyARegularFileOfBoundedSizeIsRead) {
  ScratchDir dir("zumik-gateway-config");
  // Fatal if it fails: without the FIFO the program would report a missing file, and the case that
  // could block would go untested. Opening a FIFO for reading normally waits for a writer.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ::mkdir(dir.File("dir").c_str(), 0700);
  // The padding is a YAML comment, so the content stays a good configuration and its size is the
  // one reason to refuse it. The row below expects that size exactly: the example, 1 MiB of '#'
  // and the final newline.
  std::ofstream(dir.File("large.yaml"))
      << kExample << std::string(1 << 20, '#') << "\n";
  // A good configuration again, so that being refused can come from its mode alone.
  std::ofstream(dir.File("secret.yaml")) << kExample;
  // Unreadable for the gateway's user: root reads anything, so the check
  // runs then without the capabilities that override file modes (not as
  // another user, who may not reach the build tree at all: a clone under
  // /root).
  ::chmod(dir.File("secret.yaml").c_str(), 0);
  // Words put in front of the gateway's command line. They stay empty for an ordinary user, whom
  // mode 0 keeps out even as the file's owner. For root, setpriv takes both capabilities out of
  // the bounding set, so the program it executes cannot regain them although its user is still
  // root.
  std::vector<std::string> asUser;
  if (::geteuid() == 0)
    asUser = {"/usr/bin/setpriv",
              "--bounding-set=-dac_override,-dac_read_search", "--"};
  struct Row {
    std::string path, says;
  } rows[] = {
      {dir.File("absent.yaml"), "absent.yaml: no such file"},
      {dir.File("dir"), "dir: a directory, not a file"},
      {dir.File("fifo"), "fifo: a FIFO, not a file"},
      {"/dev/zero", "/dev/zero: a character device, not a file"},
      {dir.File("large.yaml"),
       "large.yaml: " + std::to_string(kExample.size() + (1 << 20) + 1) +
           " bytes, more than 1 MiB"},
      {dir.File("secret.yaml"), "secret.yaml: permission denied"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> argv = asUser;
    // The prefix is kept for the unreadable file alone, picked out by "secret" in its path; the
    // other rows run the gateway directly and do not depend on setpriv. Renaming that file means
    // changing this test with it.
    if (row.path.find("secret") == std::string::npos) argv.clear();
    argv.insert(argv.end(), {ZUMIK_GATEWAY_PATH, "--check", row.path});
    const RunResult r = RunProgram(argv, 20);
    // A file that cannot be read ends with the same exit code as one with a mistake in it.
    EXPECT_EQ(r.exitCode, 2) << row.path << ": " << r.err;
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << row.path;
  }
}

// The password file is read with the configuration, under the same rules,
// and its problem is placed at the key that names it.
TEST(GatewayConfig, APasswordFileIsAFileOfBoundedSize) {
  ScratchDir dir("zumik-gateway-config");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  // With the newline 70001 bytes, above the 65536 of 64 KiB; the message counts the whole file and
  // not just the password.
  std::ofstream(dir.File("long")) << std::string(70000, 'p') << "\n";
  std::ofstream(dir.File("good")) << "s3cret\nignored\n";
  const struct {
    std::string file, says;
  } rows[] = {
      {dir.File("fifo"), "a FIFO, not a file"},
      {"/dev/zero", "a character device, not a file"},
      {dir.File("long"), "70001 bytes, more than 64 KiB"},
      {dir.File("none"), "no such file"},
  };
  for (const auto& row : rows) {
    const RunResult r = Check(
        dir, ExampleWith("  port: 1883\n",
                         "  port: 1883\n  password_file: " + row.file + "\n"));
    EXPECT_EQ(r.exitCode, 2) << row.file;
    EXPECT_NE(r.err.find(":9:18: cannot read a password from '" + row.file +
                         "': " + row.says),
              std::string::npos)
        << r.err;
  }
  const RunResult good = Check(
      dir, ExampleWith("  port: 1883\n", "  port: 1883\n  password_file: " +
                                             dir.File("good") + "\n"));
  EXPECT_EQ(good.exitCode, 0) << good.err;
  // The plan may end up in a terminal or a log, so the password must not appear in it.
  EXPECT_EQ(good.out.find("s3cret"), std::string::npos);
}

// A wrong file stops the gateway before it opens the line or the broker:
// the line named here does not exist, and the error is the key's alone.
TEST(GatewayConfig, AWrongFileStopsARunBeforeAnythingOpens) {
  ScratchDir dir("zumik-gateway-config");
  const std::string path = dir.File("plant.yaml");
  std::ofstream(path) << ExampleWith("retries: 2", "retries: 2\ncolour: red");
  // --config starts a real run, where the tests above use --check: both have to refuse the file in
  // the same way, with exit 2 and the key's place.
  const RunResult r = RunProgram({ZUMIK_GATEWAY_PATH, "--config", path}, 20);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(path + ":6:1: unknown key 'colour'"), std::string::npos)
      << r.err;
  // An attempt to open the line would name its device in the error, so the absence of ttyUSB0
  // shows that the run ended before that.
  EXPECT_EQ(r.err.find("ttyUSB0"), std::string::npos) << r.err;
}

}  // namespace
