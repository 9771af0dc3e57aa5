// zumik-gateway: one line's instrument values to an MQTT broker, and the
// plant's writes back; see --help and zumik-gateway(1).
#include <mosquitto.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "history_handover.h"
#include "library.h"
#include "line.h"
#include "line_budget.h"
#include "log.h"
#include "mqtt.h"
#include "outputs.h"
#include "poller.h"
#include "polling_core.h"
#include "port.h"
#include "service.h"
#include "tool_start.h"

namespace {

using namespace gateway;

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitOpen = 3 };

// SIGINT and SIGTERM stop the gateway, SIGHUP reads its configuration
// again: caught as the tools catch them, so that a stop ends any wait at
// once and a reload never cuts an exchange short.
const sigset_t* InstallSignalHandlers() {
  ::signal(SIGPIPE, SIG_IGN);
  return serial::CatchStopSignals(serial::Hangup::kReloads);
}

const char* const kUsage =
    "Usage: zumik-gateway --config FILE\n"
    "       zumik-gateway --check FILE\n"
    "Polls the instruments on one line and publishes their values to an "
    "MQTT broker;\n"
    "takes writes from PREFIX/NAME/set. The configuration is a YAML file\n"
    "(zumik-gateway.yaml(5)).\n"
    "\n"
    "  -c, --config FILE  run with this configuration\n"
    "      --check FILE   check the configuration, print the plan, and exit\n"
    "  -h, --help         print this help and exit\n"
    "  -V, --version      print the version and exit\n"
    "\n"
    "Exit: 0 stopped by SIGTERM or SIGINT (or checked), 2 a wrong command "
    "line or\n"
    "configuration, 3 the driver library or the broker settings unusable.\n"
    "SIGHUP reads the configuration again; a wrong file keeps the running "
    "one.\n";

struct Command {
  std::string config;
  bool check = false;
  bool help = false;
  bool version = false;
  std::string error;
};

Command ParseCommand(int argc, char** argv) {
  Command c;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      c.help = true;
    } else if (a == "-V" || a == "--version") {
      c.version = true;
    } else if (a == "-c" || a == "--config" || a == "--check") {
      if (i + 1 >= argc) {
        c.error = a + " needs a FILE";
        return c;
      }
      c.check = a == "--check";
      c.config = argv[++i];
    } else if (a.rfind("--config=", 0) == 0 || a.rfind("--check=", 0) == 0) {
      c.check = a[2] == 'c' && a[3] == 'h';
      c.config = a.substr(a.find('=') + 1);
    } else {
      c.error = "unknown argument '" + a + "'";
      return c;
    }
  }
  if (c.config.empty() && !c.help && !c.version)
    c.error = "no configuration: give --config FILE";
  return c;
}

// The plan's line time, from the frames the driver builds; without the
// driver, why it is unknown.
std::string LineTimeText(const Config& config) {
  host::LoadedLibrary library;
  LineBudget budget;
  std::string error;
  if (!library.Load("", &error) ||
      !WorkOutLineBudget(config, library.api(), &budget, &error))
    return "line time unknown: " + error + "\n";
  return LineBudgetText(config, budget);
}

enum class RunEnd { kStopped, kRestart, kFailed };

// One run of the loop with one configuration: stopped, a good new
// configuration asks for a restart, or an output could not start.
RunEnd RunWith(const Config& config, const host::LoadedLibrary& library,
               Service& service, const sigset_t* waitSignals,
               const std::vector<std::unique_ptr<Output>>& outputs) {
  host::Poller poller(library.api(), LoopSettingsOf(config));
  ReloadHooks reload;
  reload.asked = &serial::TakeReload;
  reload.endRun = &serial::RequestStop;
  PollerJobs jobs(poller);
  PollingCore core(config, jobs, reload);
  core.SetService(&service);
  for (const auto& output : outputs) core.AddOutput(output.get());
  std::string error;
  if (!core.StartOutputs(&error)) {
    Log(LOG_ERR, error);
    return RunEnd::kFailed;
  }
  // The driver's settings; the reads and writes come as the loop runs. A
  // driver that refuses them ends the run, with the outputs' last word.
  if (!poller.Setup(&error)) {
    Log(LOG_ERR, error);
    service.Stopping();
    core.FinishOutputs(false);
    return RunEnd::kStopped;
  }
  std::unique_ptr<serial::Port> port =
      serial::MakePort(config.line, config.serial);
  port->SetWaitSignals(waitSignals);
  host::Line line(std::move(port), config.force, "force: true");
  host::RunInfo info;
  info.device = line.port().name();
  info.settings = serial::SettingsText(config.serial);
  info.library = library.path();
  core.Started(info);
  // Ready while the line is still to come: the broker hears of it.
  service.Ready("opening " + config.line);
  // The watchdog is told through every wait of an exchange, however long
  // timeout_ms makes it.
  if (service.tickEvery() > 0)
    line.SetKeepAlive([&service, &poller] { service.Tick(poller.Now()); },
                      int(service.tickEvery() * 1000 / 2));
  if (poller.OpenLine(line, core, serial::StopFlag())) {
    core.SetLineUp(true);
    for (const std::string& note : line.port().notes()) Log(LOG_NOTICE, note);
    poller.Run(line, core, serial::StopFlag());
  }
  line.Close();
  const bool stopped = serial::StopSignalled();
  if (stopped) core.Stopped(poller.Now());
  const bool restart = core.reloadWanted() && !stopped;
  if (restart)
    service.Reloading();
  else
    service.Stopping();
  core.FinishOutputs(restart);
  return restart ? RunEnd::kRestart : RunEnd::kStopped;
}

// Room for every topic's value four times over beside the stations',
// the status and the sets' results: a full outbox then always finds the
// older values of a topic to give up before a newest one.
std::size_t OutboxMessagesFor(const Config& config) {
  std::size_t topics = 16;
  for (const GroupConfig& g : config.groups) topics += 2 * g.variables.size();
  return std::max(MqttClient::kOutboxMessages, 4 * topics);
}

// The process's name (what ps and top show) is the last part of the path
// it was started from: after a reload, through /proc/self/exe, "exe".
// The name it was started under stays.
void KeepProcessName(const char* argv0) {
  const char* slash = std::strrchr(argv0, '/');
  prctl(PR_SET_NAME, slash != nullptr ? slash + 1 : argv0, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0) KeepProcessName(argv[0]);
  // Trends a reload handed over: taken (and the descriptor closed) before
  // anything, even when the new configuration has no web view.
  std::string why;
  const std::vector<liveview::KeptHistory> kept =
      liveview::TakeHistoriesOver(&why);
  if (!why.empty()) Log(LOG_WARNING, "reload: " + why);
  const Command command = ParseCommand(argc, argv);
  if (!command.error.empty()) {
    std::fprintf(stderr, "zumik-gateway: %s\nTry 'zumik-gateway --help'.\n",
                 command.error.c_str());
    return kExitUsage;
  }
  if (command.help || command.version) {
    const std::string version =
        std::string("zumik-gateway ") + serial::ToolVersion() + "\n";
    std::fputs(command.help ? kUsage : version.c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  Config config;
  std::string errors;
  if (!LoadConfig(command.config, &config, &errors)) {
    std::fputs(errors.c_str(), stderr);
    return kExitUsage;
  }
  if (command.check) {
    std::fputs((PlanText(config) + LineTimeText(config)).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }

  const sigset_t* waitSignals = InstallSignalHandlers();
  host::LoadedLibrary library;
  if (!library.Load("", &errors)) {
    Log(LOG_ERR, "cannot load the driver library: " + errors);
    return kExitOpen;
  }
  mosquitto_lib_init();
  Service service;
  RunEnd end = RunEnd::kStopped;
  {
    MqttClient mqtt;
    const std::string status = config.prefix + "/status";
    if (!mqtt.Start(config.broker, status, {config.prefix + "/+/set", status},
                    &errors, OutboxMessagesFor(config))) {
      Log(LOG_ERR, errors);
      mosquitto_lib_cleanup();
      return kExitOpen;
    }
    OutputParts parts;
    parts.mqtt = &mqtt;
    parts.keptHistories = kept;
    end = RunWith(config, library, service, waitSignals,
                  MakeOutputs(config, parts));
    if (end == RunEnd::kStopped) Log(LOG_INFO, "stopped");
    mqtt.Stop();
  }
  mosquitto_lib_cleanup();
  if (end == RunEnd::kFailed) return kExitOpen;
  if (end == RunEnd::kRestart) {
    // A new configuration may name another line, other frames or another
    // broker: the program starts afresh with it, keeping its process id.
    execv("/proc/self/exe", argv);
    Log(LOG_ERR, std::string("cannot restart: ") + std::strerror(errno));
    return kExitFailed;
  }
  return kExitOk;
}
