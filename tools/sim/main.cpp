// zumik-sim: instruments at the other end of a serial line or of a
// pseudo-terminal, for hosts and tests that have no hardware.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control.h"
#include "line_lock.h"
#include "net_address.h"
#include "port.h"
#include "pty_port.h"
#include "raw_line.h"
#include "session.h"
#include "sim/options.h"
#include "sim/report.h"
#include "tcp_listener.h"
#include "tool_start.h"

namespace {

using namespace sim;

std::string LinkTarget(const std::string& link) {
  char to[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), to, sizeof to - 1);
  return n >= 0 ? std::string(to, std::size_t(n)) : std::string();
}

// A simulator makes its link after its pseudo-terminal exists. A link
// older than the pseudo-terminal it leads to was made for an earlier one of
// the same number, by a simulator that has gone (SIGKILL or a crash leaves
// its link, and the kernel hands the number to the next one that asks):
// the simulator serving it now did not make it. The node's status change
// is its making (the pseudo-terminal's owner and mode are set then); reads
// and writes touch only its other times.
bool MadeBeforeItsTarget(const struct stat& link, const std::string& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  const auto& made = link.st_mtim;
  const auto& born = target.st_ctim;
  return made.tv_sec < born.tv_sec ||
         (made.tv_sec == born.tv_sec && made.tv_nsec < born.tv_nsec);
}

// A symlink to the slave. A link to the pseudo-terminal of a simulator that
// still runs is that one's, and refused; an old symlink that leads to none,
// or to one of the same number a later simulator serves, is replaced; anything
// else in the way is left alone.
bool MakeLink(const std::string& link, const std::string& target) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "zumik-sim: %s exists and is no symlink\n",
                   link.c_str());
      return false;
    }
    const pid_t owner = serial::ServingProcess(link);
    if (owner >= 0 && !MadeBeforeItsTarget(st, link)) {
      std::fprintf(
          stderr, "zumik-sim: %s is taken: it leads to %s, which %s serves\n",
          link.c_str(), LinkTarget(link).c_str(),
          owner > 0 ? serial::ProcessText(owner).c_str() : "another simulator");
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

// Only a link to its own pseudo-terminal is the simulator's to remove.
void RemoveLink(const std::string& link, const std::string& target) {
  if (LinkTarget(link) == target) ::unlink(link.c_str());
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "zumik-sim: %s\nTry 'zumik-sim --help'.\n",
               error.c_str());
  return kExitUsage;
}

// The line the simulator answers on: a device (or a network port) named by
// --device, or its own pseudo-terminal.
class Line {
 public:
  ~Line() {
    if (options_ && !options_->link.empty() && port_)
      RemoveLink(options_->link, port_->name());
  }

  // Opens it; false after telling why.
  bool Open(const Options& o, const sigset_t* waiting) {
    options_ = &o;
    if (o.pty)
      port_.reset(new serial::PtyPort);
    else
      port_ = serial::MakePort(o.device, o.line);
    port_->SetWaitSignals(waiting);
    std::string error;
    if (!port_->Open(&error)) {
      std::fprintf(stderr, "zumik-sim: %s\n", error.c_str());
      return false;
    }
    if (!Lock()) return false;
    for (const std::string& warning : port_->warnings())
      std::fprintf(stderr, "zumik-sim: warning: %s\n", warning.c_str());
    for (const std::string& warning : lock_.warnings())
      std::fprintf(stderr, "zumik-sim: warning: %s\n", warning.c_str());
    // The link first: whoever reads the path may open the link at once.
    return !o.pty || o.link.empty() || MakeLink(o.link, port_->name());
  }

  serial::Port& port() { return *port_; }

 private:
  // A device is ours only when no other program has locked it.
  bool Lock() {
    if (port_->lockHandle() < 0) return true;
    switch (lock_.Take(port_->lockHandle(), port_->name())) {
      case serial::LockResult::kLocked:
        return true;
      case serial::LockResult::kHeld:
        std::fprintf(stderr, "zumik-sim: %s is in use: %s\n",
                     port_->name().c_str(), lock_.why().c_str());
        return false;
      case serial::LockResult::kFailed:
        break;
    }
    std::fprintf(stderr, "zumik-sim: %s: %s\n", port_->name().c_str(),
                 lock_.why().c_str());
    return false;
  }

  const Options* options_ = nullptr;
  std::unique_ptr<serial::Port> port_;
  serial::LineLock lock_;
};

// Standard output's first line: where hosts find the simulator.
bool Announce(const std::string& where) {
  std::printf("%s\n", where.c_str());
  if (std::fflush(stdout) == 0) return true;
  std::fprintf(stderr, "zumik-sim: cannot write output: %s\n",
               std::strerror(errno));
  return false;
}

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

// The line is ready: hosts learn where (when the simulator made it, on
// the first line of standard output), and commands may come.
bool Ready(const Options& o, const std::string& where, bool announce,
           Simulator& simulator, ControlChannel* control) {
  if (announce && !Announce(where)) return false;
  if (!o.quiet)
    std::fprintf(stderr,
                 "zumik-sim: answering on %s for stations %s, seed %s\n",
                 where.c_str(), StationList(simulator.StationNumbers()).c_str(),
                 std::to_string(o.sim.seed).c_str());
  if (control) control->Start();
  return true;
}

int ExitOf(SessionEnd end) {
  if (end == SessionEnd::kStopped) return kExitStopped;
  if (end == SessionEnd::kLineGone)
    std::fprintf(stderr, "zumik-sim: the line has gone\n");
  return kExitLineError;
}

// On a line of its own: one session, until it ends.
int AnswerOnLine(const Options& o, const sigset_t& waiting, const Outputs& out,
                 Simulator& simulator, ControlChannel* control) {
  Line line;
  if (!line.Open(o, &waiting)) return kExitNoLine;
  if (!Ready(o, line.port().name(), o.pty, simulator, control))
    return kExitLineError;
  Session session(o, simulator, line.port(), out, serial::StopFlag(),
                  Clock::now());
  return ExitOf(session.Run());
}

// Listening: one connection after another, each a session, until a
// signal stops it or the fault log fails.
int AnswerOnConnections(const Options& o, const sigset_t& waiting,
                        const Outputs& out, Simulator& simulator,
                        ControlChannel* control) {
  serial::NetAddress address;
  serial::ParseNetAddress(o.listen, true, &address);
  serial::TcpListener listener;
  std::string error;
  if (!listener.Listen(address, &error)) {
    std::fprintf(stderr, "zumik-sim: %s\n", error.c_str());
    return kExitNoLine;
  }
  if (!Ready(o, listener.name(), true, simulator, control))
    return kExitLineError;
  const Clock::time_point start = Clock::now();
  while (!*serial::StopFlag()) {
    serial::PortResult r;
    std::unique_ptr<serial::Port> connection =
        listener.Accept(serial::kNoDeadline, &waiting, &r);
    if (!connection) {
      if (r.status == serial::PortStatus::kInterrupted) continue;
      std::fprintf(stderr, "zumik-sim: accept: %s\n", std::strerror(r.error));
      return kExitLineError;
    }
    connection->SetWaitSignals(&waiting);
    if (!o.quiet) std::fprintf(stderr, "zumik-sim: a host connected\n");
    Session session(o, simulator, *connection, out, serial::StopFlag(), start);
    const SessionEnd end = session.Run();
    // The fault log is the simulator's own: a run that cannot log its
    // faults stops. A connection that fails is its host's: the next one is
    // served.
    if (end == SessionEnd::kLogFailed) return kExitLineError;
    if (end == SessionEnd::kLineFailed)
      std::fprintf(stderr,
                   "zumik-sim: dropped the host: its connection failed; a "
                   "host waiting behind it is served next\n");
    if (end == SessionEnd::kLineGone && !o.quiet)
      std::fprintf(stderr, "zumik-sim: the host closed the connection\n");
    if (end == SessionEnd::kSilent && !o.quiet)
      std::fprintf(stderr,
                   "zumik-sim: dropped a host that sent nothing for %d s "
                   "(--client-timeout); a host waiting behind it is served "
                   "next\n",
                   o.clientTimeoutS);
  }
  return kExitStopped;
}

bool LoadPresets(const Options& o, Simulator& simulator) {
  std::string error;
  for (const std::string& preset : o.presets)
    if (!LoadPreset(preset, simulator, &error)) {
      std::fprintf(stderr, "zumik-sim: %s\n", error.c_str());
      return false;
    }
  return true;
}

// The control channel, when one is asked for; its socket is there before
// the line is announced. False after telling why.
bool OpenControl(const Options& o, Simulator& simulator,
                 std::unique_ptr<ControlChannel>* control) {
  if (!o.controlInput && o.controlSocket.empty()) return true;
  control->reset(new ControlChannel(simulator));
  std::string error;
  if ((*control)->Open(o.controlInput, o.controlSocket, &error)) return true;
  std::fprintf(stderr, "zumik-sim: %s\n", error.c_str());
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
      std::printf("zumik-sim %s\n", serial::ToolVersion());
    return std::fflush(stdout) == 0 ? kExitStopped : kExitLineError;
  }
  Simulator simulator(options.sim);
  if (!LoadPresets(options, simulator)) return kExitUsage;
  std::unique_ptr<ControlChannel> control;
  if (!OpenControl(options, simulator, &control)) return kExitNoLine;
  Outputs out;
  if (!OpenOutputs(options, &out)) return kExitLineError;
  // Before the control thread starts: it keeps the stop signals blocked.
  const sigset_t& waiting = *serial::CatchStopSignals();
  // A paced line keeps its byte times to the microsecond, not to the
  // 50 us by which the kernel may defer a wake-up to save power.
  if (options.paceBaud > 0) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const int code =
      options.listen.empty()
          ? AnswerOnLine(options, waiting, out, simulator, control.get())
          : AnswerOnConnections(options, waiting, out, simulator,
                                control.get());
  control.reset();
  if (code != kExitNoLine)
    std::fprintf(stderr, "%s\n", SummaryLine(simulator.totals()).c_str());
  if (out.faults && out.faults != stderr) std::fclose(out.faults);
  return code;
}
