// zumik-poll: the reference host. Loads libzumik.so, opens a serial line and
// polls instruments through the driver; see --help.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "library.h"
#include "options.h"
#include "poller.h"
#include "report.h"
#include "serial_port.h"

#ifndef ZUMIK_VERSION
#define ZUMIK_VERSION "unknown"
#endif

namespace {

volatile sig_atomic_t stopRequested = 0;

// Only sets the flag: the loop finishes its exchange and stops.
void OnStopSignal(int) { stopRequested = 1; }

void InstallSignalHandlers() {
  struct sigaction sa;
  sa.sa_handler = &OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed output pipe shows up as a write error, which ends the loop.
  signal(SIGPIPE, SIG_IGN);
}

std::string Header(const zpoll::Options& o) {
  const zpoll::SerialSettings& s = o.serial;
  std::string h = "zumik-poll  " + o.device + "  " + std::to_string(s.baud) +
                  " " + std::to_string(s.dataBits) + s.parity +
                  std::to_string(s.stopBits) + "  " +
                  (o.binary ? "binary" : "ASCII") + "  ";
  h += o.singleStation ? "single-station " + std::to_string(o.station)
                       : std::string("multi-station");
  return h;
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "zumik-poll: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const zpoll::ParseResult parsed = zpoll::ParseOptions(argc, argv);
  if (!parsed.ok)
    return Fail(zpoll::kExitUsage,
                parsed.error + "\nTry 'zumik-poll --help' for more.");
  const zpoll::Options& options = parsed.options;
  if (options.help) {
    std::fputs(zpoll::UsageText("zumik-poll").c_str(), stdout);
    return zpoll::kExitOk;
  }
  if (options.version) {
    std::printf("zumik-poll %s\n", ZUMIK_VERSION);
    return zpoll::kExitOk;
  }

  std::string error;
  zpoll::LoadedLibrary library;
  if (!library.Load(options.library, &error))
    return Fail(zpoll::kExitOpen, "cannot load the driver library: " + error);

  // Every request is handed to the driver before the line is touched, so a
  // refused one is a usage error however the port fares.
  zpoll::Poller poller(library.api(), options);
  if (!poller.Setup(&error)) return Fail(zpoll::kExitUsage, error);

  zpoll::SerialPort port;
  if (!port.Open(options.device, options.serial, &error))
    return Fail(zpoll::kExitOpen, "cannot open the port: " + error);
  if (options.trace) {
    std::fprintf(stderr, "library %s\n", library.path().c_str());
    for (const std::string& control : port.unavailable())
      std::fprintf(stderr, "port: %s not available\n", control.c_str());
  }

  InstallSignalHandlers();
  std::unique_ptr<zpoll::Reporter> reporter = zpoll::MakeReporter(
      options, stdout, isatty(STDOUT_FILENO) != 0, Header(options));
  poller.Run(port, *reporter, &stopRequested, options.trace ? stderr : nullptr);
  std::fprintf(stderr, "%s\n",
               zpoll::StatisticsLine(poller.statistics()).c_str());
  const bool ok = poller.AllSucceeded() && !reporter->Broken();
  return ok ? zpoll::kExitOk : zpoll::kExitFailed;
}
