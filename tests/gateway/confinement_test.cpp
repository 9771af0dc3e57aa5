// The gateway under its systemd unit's confinement, with the real parts.
// systemd is not the machine's PID 1 here, so the unit cannot be started:
// zumik_confined_run puts the real gateway under the same system-call
// filter (read from the unit and expanded by systemd-analyze), address
// families, memory and namespace rules, /proc and /dev, and the gateway
// runs a whole session there (start, poll, publish, a write, a tool's read
// through the lent line, the metrics, a reload, the stop) against zumik-sim and
// mosquitto. A call the unit forbids kills it. First the launcher is shown to
// confine at all.
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "gateway_fixture.h"
#include "http_client.h"

namespace gwtest {
namespace {

using testsupport::RunProgram;
using testsupport::RunResult;

constexpr int kKilledBySigsys = 128 + SIGSYS;

// The values of a key in the unit, one per line that sets it.
std::vector<std::string> UnitValues(const std::string& key) {
  std::ifstream in(ZUMIK_GATEWAY_UNIT);
  std::vector<std::string> values;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0)
      values.push_back(line.substr(key.size() + 1));
  return values;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// systemd's groups of system calls, as systemd-analyze lists them: a
// group's name at the start of a line, its calls and groups indented
// under it.
using Groups = std::map<std::string, std::vector<std::string>>;

Groups SyscallGroups() {
  const RunResult r = RunProgram(
      {"/usr/bin/systemd-analyze", "--no-pager", "syscall-filter"}, 30);
  Groups groups;
  std::string group;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '@') {
      group = Words(line)[0];
    } else if (!group.empty()) {
      const std::vector<std::string> w = Words(line);
      if (!w.empty() && w[0][0] != '#') groups[group].push_back(w[0]);
    }
  }
  return groups;
}

void Expand(const Groups& groups, const std::string& name,
            std::set<std::string>* calls) {
  if (name[0] != '@') {
    calls->insert(name);
    return;
  }
  const auto found = groups.find(name);
  if (found == groups.end()) return;
  for (const std::string& entry : found->second) Expand(groups, entry, calls);
}

// The unit's SystemCallFilter= lines: an allow list, then lines with '~'
// that take calls out of it.
std::set<std::string> UnitCalls() {
  const Groups groups = SyscallGroups();
  std::set<std::string> allowed;
  for (const std::string& value : UnitValues("SystemCallFilter")) {
    const bool deny = value[0] == '~';
    for (const std::string& name : Words(deny ? value.substr(1) : value)) {
      std::set<std::string> calls;
      Expand(groups, name, &calls);
      for (const std::string& call : calls)
        if (deny)
          allowed.erase(call);
        else
          allowed.insert(call);
    }
  }
  return allowed;
}

class GatewayConfined : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    if (::geteuid() != 0)
      GTEST_SKIP() << "the confinement needs a mount namespace: run as root";
    const std::set<std::string> calls = UnitCalls();
    // @system-service holds some hundreds.
    ASSERT_GT(calls.size(), 300u) << "systemd-analyze syscall-filter";
    ASSERT_EQ(calls.count("execve"), 1u);
    ASSERT_EQ(calls.count("setresuid"), 0u);  // @privileged is taken out
    std::ofstream out(dir_.File("syscalls"));
    for (const std::string& call : calls) out << call << "\n";
    const std::vector<std::string> families =
        Words(UnitValues("RestrictAddressFamilies").at(0));
    for (const std::string& f : families)
      families_ += (families_.empty() ? "" : ",") + f;
  }
  std::vector<std::string> Confined(const std::vector<std::string>& program,
                                    const std::string& device = "") const {
    std::vector<std::string> argv = {ZUMIK_CONFINED_RUN_PATH, "--syscalls",
                                     dir_.File("syscalls"), "--families",
                                     families_};
    if (!device.empty()) argv.insert(argv.end(), {"--device", device});
    argv.push_back("--");
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
  }
  std::string families_;
};

// A call outside the filter kills; another address family, another
// namespace, the kernel's /proc files and other devices are not there.
TEST_F(GatewayConfined, TheLauncherConfinesAsTheUnitDoes) {
  struct Row {
    std::vector<std::string> program;
    int exit;  // -1: any failure
    std::string out;
  } rows[] = {
      {{"/usr/bin/setpriv", "--reuid=65534", "/bin/true"}, kKilledBySigsys, ""},
      {{"/bin/cat", "/proc/devices"}, -1, ""},
      {{"/usr/sbin/ip", "link"}, -1, ""},
      {{"/usr/bin/unshare", "--mount", "/bin/true"}, -1, ""},
      {{"/bin/ls", "/dev"}, 0, "full\nnull\nrandom\nurandom\nzero\n"},
      {{"/bin/cat", "/proc/self/comm"}, 0, "cat\n"},
  };
  for (const Row& row : rows) {
    const RunResult r = RunProgram(Confined(row.program), 20);
    if (row.exit >= 0) {
      EXPECT_EQ(r.exitCode, row.exit) << row.program[0] << ": " << r.err;
      EXPECT_EQ(r.out, row.out) << row.program[0];
    } else {
      EXPECT_NE(r.exitCode, 0) << row.program[0] << " " << row.program[1];
      EXPECT_NE(r.exitCode, 125) << r.err;  // the launcher's own failure
    }
  }
}

TEST_F(GatewayConfined, AWholeSessionNeedsNothingTheUnitForbids) {
  StartBroker();
  StartSimulator();
  ASSERT_TRUE(sub_.Connect(port_));
  const int httpPort = FreePort();
  const std::string socket = dir_.File("line1.sock");
  const std::string http =
      "http:\n  listen: 127.0.0.1:" + std::to_string(httpPort) +
      "\nlend:\n  path: " + socket + "\n";
  // A tool's read through the lent line: the socket's making and its
  // peer's check pass the filter.
  const auto lentRead = [&socket] {
    return RunProgram({ZUMIK_POLL_PATH, "--via", socket, "1:PV", "-c", "1"}, 20)
        .exitCode;
  };
  const std::string path = WriteConfig(ExampleConfig(http));
  testsupport::ChildStreams streams;
  streams.out = dir_.File("gateway.out");
  streams.err = dir_.File("gateway.err");
  std::string error;
  ASSERT_TRUE(gateway_.Start(
      Confined({ZUMIK_GATEWAY_PATH, "--config", path}, line_), streams, &error))
      << error;
  ASSERT_TRUE(sub_.WaitForPayload(kStatus, "online", 10)) << GatewayLog();
  ASSERT_TRUE(sub_.WaitFor(
      kTemp,
      [](const std::string& p) {
        return Json(p).value("quality").toString() == "good";
      },
      10))
      << GatewayLog();
  // Under both filters, with no new privileges.
  const std::string status = testsupport::ReadFile(
      "/proc/" + std::to_string(gateway_.pid()) + "/status");
  EXPECT_NE(status.find("NoNewPrivs:\t1\n"), std::string::npos) << status;
  EXPECT_NE(status.find("Seccomp:\t2\n"), std::string::npos) << status;
  EXPECT_NE(status.find("Seccomp_filters:\t2\n"), std::string::npos) << status;
  sub_.Publish(kSp + "/set", "42.5");
  ASSERT_TRUE(sub_.WaitForCount(kSp + "/set/result", 1, 5)) << GatewayLog();
  EXPECT_TRUE(
      Json(sub_.Messages(kSp + "/set/result")[0].payload).value("ok").toBool());
  EXPECT_EQ(lentRead(), 0) << GatewayLog();
  // The process figures come from its own /proc entries.
  const httptest::Reply metrics = httptest::Get(httpPort, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  const std::size_t fds = metrics.body.find("\nprocess_open_fds ");
  ASSERT_NE(fds, std::string::npos) << metrics.body;
  EXPECT_GT(std::atof(metrics.body.c_str() + fds + 18), 3) << metrics.body;
  // A reload is an exec, with the trends in a memory file.
  WriteConfig(
      ExampleConfig("  - period_ms: 200\n"
                    "    variables:\n"
                    "      - {name: reactor_out, station: 1, parameter: OP}\n" +
                    http));
  gateway_.Signal(SIGHUP);
  EXPECT_TRUE(sub_.WaitFor(
      std::string(kPrefix) + "/reactor_out",
      [](const std::string& p) {
        return Json(p).value("quality").toString() == "good";
      },
      10))
      << GatewayLog();
  EXPECT_EQ(lentRead(), 0) << GatewayLog();
  const int exit = StopGateway();
  EXPECT_EQ(exit, 0) << (exit == kKilledBySigsys
                             ? "killed by a call the unit forbids: strace -f "
                               "names it\n"
                             : "")
                     << GatewayLog();
  EXPECT_EQ(GatewayLog().find("reload: "), std::string::npos) << GatewayLog();
}

}  // namespace
}  // namespace gwtest
