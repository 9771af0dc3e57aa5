// zumik-sim: instruments at the other end of a serial line or of a
// pseudo-terminal, for hosts and tests that have no hardware.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"
#include "raw_line.h"
#include "report.h"
#include "session.h"

#ifndef ZUMIK_VERSION
#define ZUMIK_VERSION "unknown"
#endif

namespace {

using namespace sim;

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// SIGINT, SIGTERM and SIGHUP stay blocked except inside ppoll, so a signal
// can only end the wait, never slip in between the check and the wait.
sigset_t CatchSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigset_t stop, waiting;
  sigemptyset(&stop);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
    sigaddset(&stop, signal);
  }
  sigprocmask(SIG_BLOCK, &stop, &waiting);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&waiting, signal);
  return waiting;
}

// A symlink to the slave; an old symlink in the way is replaced, anything
// else is left alone.
bool MakeLink(const std::string& link, const std::string& target) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "zumik-sim: %s exists and is no symlink\n",
                   link.c_str());
      return false;
    }
    ::unlink(link.c_str());
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "zumik-sim: cannot link %s: %s\n", link.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

void RemoveLink(const std::string& link, const std::string& target) {
  char to[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), to, sizeof to - 1);
  if (n >= 0 && std::string(to, std::size_t(n)) == target)
    ::unlink(link.c_str());
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "zumik-sim: %s\nTry 'zumik-sim --help'.\n",
               error.c_str());
  return kExitUsage;
}

// The line the simulator answers on.
class Line {
 public:
  ~Line() {
    if (!options_) return;
    if (!options_->link.empty()) RemoveLink(options_->link, pty_.slavePath);
    serial::ClosePty(&pty_);
    if (device_.fd >= 0) ::close(device_.fd);
  }

  // Opens it and says where; false after telling why.
  bool Open(const Options& o) {
    options_ = &o;
    std::string error;
    if (o.pty ? !serial::OpenPty(&pty_, &error)
              : !serial::OpenDevice(o.device, o.line, &device_, &error)) {
      std::fprintf(stderr, "zumik-sim: %s\n", error.c_str());
      return false;
    }
    if (!o.pty && serial::LockLine(device_.fd) == serial::LockResult::kHeld) {
      std::fprintf(stderr,
                   "zumik-sim: %s is in use: another program holds its lock\n",
                   o.device.c_str());
      return false;
    }
    for (const std::string& warning : device_.warnings)
      std::fprintf(stderr, "zumik-sim: warning: %s\n", warning.c_str());
    // The link first: whoever reads the path may open the link at once.
    return !o.pty || o.link.empty() || MakeLink(o.link, pty_.slavePath);
  }

  int fd() const { return options_->pty ? pty_.master : device_.fd; }
  std::string name() const {
    return options_->pty ? pty_.slavePath : options_->device;
  }

 private:
  const Options* options_ = nullptr;
  serial::Pty pty_;
  serial::OpenedDevice device_;
};

std::string StationList(const std::vector<int>& stations) {
  std::string text;
  for (int s : stations) text += (text.empty() ? "" : ",") + std::to_string(s);
  return text;
}

// Opens the fault log; false after telling why.
bool OpenOutputs(const Options& o, Outputs* out) {
  out->verbose = o.verbose ? stderr : nullptr;
  out->faults = o.quiet ? nullptr : stderr;
  out->faultsName = "standard error";
  if (o.logPath.empty()) return true;
  out->faults = std::fopen(o.logPath.c_str(), "w");
  out->faultsName = o.logPath;
  if (out->faults) return true;
  std::fprintf(stderr, "zumik-sim: cannot write the fault log %s: %s\n",
               o.logPath.c_str(), std::strerror(errno));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options,
                    &error))
    return Usage(error);
  if (options.help || options.version) {
    if (options.help)
      std::fputs(HelpText(), stdout);
    else
      std::printf("zumik-sim %s\n", ZUMIK_VERSION);
    return std::fflush(stdout) == 0 ? kExitStopped : kExitLineError;
  }
  Outputs out;
  if (!OpenOutputs(options, &out)) return kExitLineError;
  const sigset_t waiting = CatchSignals();

  Line line;
  if (!line.Open(options)) return kExitNoLine;
  if (options.pty) {
    std::printf("%s\n", line.name().c_str());
    if (std::fflush(stdout) != 0) {
      std::fprintf(stderr, "zumik-sim: cannot write output: %s\n",
                   std::strerror(errno));
      return kExitLineError;
    }
  }
  if (!options.quiet)
    std::fprintf(stderr,
                 "zumik-sim: answering on %s for stations %s, seed %s\n",
                 line.name().c_str(), StationList(options.sim.stations).c_str(),
                 std::to_string(options.sim.seed).c_str());

  Session session(options, line.fd(), out, &g_stop);
  const int code = session.Run(waiting);
  std::fprintf(stderr, "%s\n", SummaryLine(session.totals()).c_str());
  if (out.faults && out.faults != stderr) std::fclose(out.faults);
  return code;
}
