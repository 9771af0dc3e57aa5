// zumik-gateway: one line's instrument values to an MQTT broker, and the
// plant's writes back; see --help and zumik-gateway(1).
#include <mosquitto.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "gateway.h"
#include "history_handover.h"
#include "library.h"
#include "line.h"
#include "line_budget.h"
#include "log.h"
#include "mqtt.h"
#include "observer.h"
#include "poller.h"
#include "port.h"
#include "service.h"
#include "tool_start.h"
#include "web_view.h"

namespace {

using namespace gateway;

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitOpen = 3 };

// How long the last word (every value stale, every station and the status
// offline) may take on the way out.
constexpr double kLastWordSeconds = 2.0;

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t reloadRequested = 0;
volatile sig_atomic_t endRun = 0;  // ends the exchange loop: stop or reload

void OnStop(int) {
  stopRequested = 1;
  endRun = 1;
}

void OnReload(int) { reloadRequested = 1; }

void InstallSignalHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = &OnStop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = &OnReload;
  sigaction(SIGHUP, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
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

// One run of the loop with one configuration; true when a good new
// configuration asks for a restart.
bool RunWith(const Config& config, const host::LoadedLibrary& library,
             MqttClient& mqtt, Service& service, Observer* webView) {
  host::Poller poller(library.api(), LoopSettingsOf(config));
  std::string error;
  // The driver's settings; the reads and writes come as the loop runs.
  if (!poller.Setup(&error)) {
    Log(LOG_ERR, error);
    return false;
  }
  ValueStore store;
  Signals signals;
  signals.reload = &reloadRequested;
  signals.endRun = &endRun;
  Gateway gateway(config, poller, mqtt, store, signals);
  gateway.SetService(&service);
  if (webView) gateway.AddObserver(webView);
  host::Line line(serial::MakePort(config.line, config.serial), config.force);
  host::RunInfo info;
  info.device = line.port().name();
  info.settings = serial::SettingsText(config.serial);
  info.library = library.path();
  gateway.Started(info);
  // Ready while the line is still to come: the broker hears of it.
  service.Ready("opening " + config.line);
  // The watchdog is told through every wait of an exchange, however long
  // timeout_ms makes it.
  if (service.tickEvery() > 0)
    line.SetKeepAlive([&service, &poller] { service.Tick(poller.Now()); },
                      int(service.tickEvery() * 1000 / 2));
  if (poller.OpenLine(line, gateway, &endRun)) {
    gateway.SetLineUp(true);
    for (const std::string& note : line.port().notes()) Log(LOG_NOTICE, note);
    poller.Run(line, gateway, &endRun);
  }
  line.Close();
  if (stopRequested != 0) gateway.Stopped(poller.Now());
  return gateway.reloadWanted() && stopRequested == 0;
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

  InstallSignalHandlers();
  host::LoadedLibrary library;
  if (!library.Load("", &errors)) {
    Log(LOG_ERR, "cannot load the driver library: " + errors);
    return kExitOpen;
  }
  mosquitto_lib_init();
  Service service;
  bool restart = false;
  {
    MqttClient mqtt;
    const std::string status = config.prefix + "/status";
    if (!mqtt.Start(config.broker, status, {config.prefix + "/+/set", status},
                    &errors)) {
      Log(LOG_ERR, errors);
      mosquitto_lib_cleanup();
      return kExitOpen;
    }
    // The web view, when the configuration asks for one.
    std::unique_ptr<liveview::WebView> web;
    if (config.http.enabled) {
      web = std::make_unique<liveview::WebView>(config);
      web->feed().KeepHistories(kept);
      if (!web->Start(&errors)) {
        Log(LOG_ERR, "web view: " + errors);
        mqtt.Stop();
        mosquitto_lib_cleanup();
        return kExitOpen;
      }
      Log(LOG_INFO, "web view on " + web->url());
    }
    restart =
        RunWith(config, library, mqtt, service, web ? &web->feed() : nullptr);
    bool said = true;
    if (restart) {
      service.Reloading();
      if (web && !liveview::HandHistoriesOver(web->feed().Histories(), &why))
        Log(LOG_WARNING, "reload: " + why);
    } else {
      service.Stopping();
      // The values and stations went first; once the broker has the
      // status, it has them all. When it does not, the will says it.
      said = mqtt.PublishAndWait(status, "offline", true, kLastWordSeconds);
      Log(LOG_INFO, "stopped");
    }
    mqtt.Stop(!said);
  }
  mosquitto_lib_cleanup();
  if (restart) {
    // A new configuration may name another line, other frames or another
    // broker: the program starts afresh with it, keeping its process id.
    execv("/proc/self/exe", argv);
    Log(LOG_ERR, std::string("cannot restart: ") + std::strerror(errno));
    return kExitFailed;
  }
  return kExitOk;
}
