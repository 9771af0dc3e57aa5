// zumik-poll: the reference host. Loads libzumik.so, opens a line and polls
// instruments through the driver; see --help.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lent_poller.h"
#include "library.h"
#include "line.h"
#include "poll/options.h"
#include "poll/report.h"
#include "poller.h"
#include "raw_modes.h"
#include "table.h"
#include "tool_start.h"
#include "variables.h"

namespace {

using namespace zpoll;
using host::lend::Hello;

// A stop signal (Ctrl-C, SIGTERM, a closed terminal session's SIGHUP) ends
// the wait it comes in, within an exchange too, and the run.
const sigset_t* InstallSignalHandlers() {
  // A closed output pipe shows up as a write error, which ends the run.
  ::signal(SIGPIPE, SIG_IGN);
  return serial::CatchStopSignals();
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
    text = std::string("zumik-poll ") + serial::ToolVersion() + "\n";
  else
    text = ParameterList();
  Console console(stdout, stderr);
  console.Out(text);
  return console.failed() ? OutputFailed(console) : kExitOk;
}

// The exit code of a run, and the lines it ends with; refused: the line
// was a network line whose server refused the connection.
template <typename Loop>
int Conclude(const Loop& loop, bool refused, Console& console) {
  if (!console.failed()) console.Err(StatisticsLine(loop.statistics()) + "\n");
  if (console.failed()) return OutputFailed(console);
  if (loop.lineLost()) return refused ? kExitRefused : kExitLineLost;
  bool ok = loop.AllSucceeded();
  if (!loop.jobs().empty() && loop.jobs()[0].kind == Job::kScan) {
    ok = false;  // a scan is done when some station answered
    for (const Job& job : loop.jobs()) ok = ok || job.state == Job::kDone;
  }
  return ok ? kExitOk : kExitFailed;
}

// Through a running gateway's lent line: its line, settings and driver,
// and the same output as over a line of the program's own.
int RunVia(const Options& options) {
  LentLine line(options.via);
  line.SetWaitSignals(InstallSignalHandlers());
  std::string error;
  if (!line.Open(&error))
    return Fail(kExitOpen,
                "cannot use the line lent on " + options.via + ": " + error);
  const Hello& hello = line.hello();
  if (hello.binary != options.binary)
    return Fail(kExitUsage,
                "the gateway's line has " +
                    std::string(hello.binary ? "binary" : "ASCII") +
                    " frames: " +
                    (hello.binary ? "give -B and name its registers "
                                    "(STATION:AREA:ADDRESS:COUNT)"
                                  : "leave -B out"));
  Console console(stdout, stderr);
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  std::unique_ptr<Reporter> reporter = MakeReporter(
      options, console, terminal, terminal ? 0 : ColumnsFromEnvironment());
  RunInfo info;
  info.device = hello.line;
  info.settings = hello.settings;
  info.library = "the gateway's, through " + options.via;
  reporter->Started(info);
  LentPoller poller(LoopSettingsOf(options));
  poller.Run(line, *reporter, serial::StopFlag());
  return Conclude(poller, false, console);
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
  if (!options.via.empty()) return RunVia(options);

  std::string error;
  LoadedLibrary library;
  if (!library.Load(options.library, &error))
    return Fail(kExitOpen, "cannot load the driver library: " + error);

  // Every request is handed to the driver before the line is touched, so a
  // refused one is a usage error however the port fares.
  Poller poller(library.api(), LoopSettingsOf(options));
  if (!poller.Setup(&error)) return Fail(kExitUsage, error);

  std::unique_ptr<serial::Port> port =
      serial::MakePort(options.device, options.serial);
  port->SetWaitSignals(InstallSignalHandlers());
  Line line(std::move(port), options.force);
  if (!line.Open(&error)) {
    if (!options.reconnect)
      return Fail(line.port().refused() ? kExitRefused : kExitOpen,
                  "cannot open the port: " + error);
    // A line missing at start (an adapter not yet plugged in) is waited
    // for like a line that went away, and said so once.
    Say("cannot open the port yet: " + error +
        "; waiting for it (--reconnect)");
    if (!poller.AwaitLine(line, serial::StopFlag()))
      return Fail(kExitOpen, "the port did not open before the run ended");
  }

  Console console(stdout, stderr);
  if (!options.send.empty())
    return RunSend(library.api(), line, console, options);
  if (options.monitor)
    return RunMonitor(line, console, options, serial::StopFlag());
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  std::unique_ptr<Reporter> reporter = MakeReporter(
      options, console, terminal, terminal ? 0 : ColumnsFromEnvironment());
  reporter->Started(Info(line, library));
  for (const std::string& warning : line.warnings()) reporter->Warning(warning);
  poller.Run(line, *reporter, serial::StopFlag());
  return Conclude(poller, line.port().refused(), console);
}
