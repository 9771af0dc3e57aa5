// zumik-poll: the reference host. Loads libzumik.so, opens a line and polls
// instruments through the driver; see --help.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "library.h"
#include "line.h"
#include "poll/options.h"
#include "poll/report.h"
#include "poller.h"
#include "raw_modes.h"
#include "table.h"
#include "variables.h"

#ifndef ZUMIK_VERSION
#define ZUMIK_VERSION "unknown"
#endif

namespace {

using namespace zpoll;

volatile sig_atomic_t stopRequested = 0;

// Only sets the flag: the loop finishes its exchange and stops.
void OnStopSignal(int) { stopRequested = 1; }

void InstallSignalHandlers() {
  struct sigaction sa;
  sa.sa_handler = &OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  // A closed terminal session (SIGHUP) ends the run like Ctrl-C.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &sa, nullptr);
  // A closed output pipe shows up as a write error, which ends the run.
  ::signal(SIGPIPE, SIG_IGN);
}

void Say(const std::string& message) {
  std::fprintf(stderr, "zumik-poll: %s\n", message.c_str());
}

int Fail(int code, const std::string& message) {
  Say(message);
  return code;
}

// The end of a run whose output failed. A reader that has had enough (a
// closed pipe) is no error to talk about.
int OutputFailed(const Console& console) {
  if (!console.closedPipe())
    Say(std::string("cannot write output: ") + std::strerror(console.error()));
  return kExitOutput;
}

// --help, --version and --list-params print and end the program.
int PrintAndEnd(const Options& o) {
  std::string text;
  if (o.help)
    text = UsageText("zumik-poll");
  else if (o.version)
    text = std::string("zumik-poll ") + ZUMIK_VERSION + "\n";
  else
    text = ParameterList();
  Console console(stdout, stderr);
  console.Out(text);
  return console.failed() ? OutputFailed(console) : kExitOk;
}

// The exit code of a run, and the lines it ends with.
int Conclude(const Poller& poller, Console& console) {
  if (!console.failed())
    console.Err(StatisticsLine(poller.statistics()) + "\n");
  if (console.failed()) return OutputFailed(console);
  if (poller.lineLost()) return kExitLineLost;
  bool ok = poller.AllSucceeded();
  if (!poller.jobs().empty() && poller.jobs()[0].kind == Job::kScan) {
    ok = false;  // a scan is done when some station answered
    for (const Job& job : poller.jobs()) ok = ok || job.state == Job::kDone;
  }
  return ok ? kExitOk : kExitFailed;
}

RunInfo Info(const Line& line, const LoadedLibrary& library) {
  RunInfo info;
  info.device = line.port().name();
  info.settings = line.port().settingsText();
  info.library = library.path();
  info.notes = line.port().notes();
  return info;
}

}  // namespace

int main(int argc, char** argv) {
  const ParseResult parsed = ParseOptions(argc, argv);
  if (!parsed.ok)
    return Fail(kExitUsage,
                parsed.error + "\nTry 'zumik-poll --help' for more.");
  const Options& options = parsed.options;
  if (options.help || options.version || options.listParams)
    return PrintAndEnd(options);

  std::string error;
  LoadedLibrary library;
  if (!library.Load(options.library, &error))
    return Fail(kExitOpen, "cannot load the driver library: " + error);

  // Every request is handed to the driver before the line is touched, so a
  // refused one is a usage error however the port fares.
  Poller poller(library.api(), LoopSettingsOf(options));
  if (!poller.Setup(&error)) return Fail(kExitUsage, error);

  Line line(serial::MakePort(options.device, options.serial), options.force);
  if (!line.Open(&error))
    return Fail(kExitOpen, "cannot open the port: " + error);

  InstallSignalHandlers();
  Console console(stdout, stderr);
  if (!options.send.empty())
    return RunSend(library.api(), line, console, options);
  if (options.monitor)
    return RunMonitor(line, console, options, &stopRequested);
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  std::unique_ptr<Reporter> reporter = MakeReporter(
      options, console, terminal, terminal ? 0 : ColumnsFromEnvironment());
  reporter->Started(Info(line, library));
  for (const std::string& warning : line.warnings()) reporter->Warning(warning);
  poller.Run(line, *reporter, &stopRequested);
  return Conclude(poller, console);
}
