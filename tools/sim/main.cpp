// zumik-sim: instruments at the other end of a serial line or of a
// pseudo-terminal, for hosts and tests that have no hardware.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame_scanner.h"
#include "options.h"
#include "serial_line.h"
#include "simulator.h"
#include "transmitter.h"

namespace {

using sim::Clock;

constexpr int kExitLineError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoLine = 3;

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// SIGINT and SIGTERM stay blocked except inside ppoll, so a signal can
// only end the wait, never slip in between the check and the wait.
sigset_t CatchSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t stop, waiting;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, &waiting);
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGTERM);
  return waiting;
}

struct Outputs {
  std::FILE* faults = nullptr;   // JSON lines, or null
  std::FILE* verbose = nullptr;  // hex lines, or null
  std::FILE* info = nullptr;     // notes, or null
};

void Line(std::FILE* f, const std::string& text) {
  if (!f) return;
  std::fprintf(f, "%s\n", text.c_str());
  std::fflush(f);
}

void Report(const instrument::Bytes& frame, const sim::Reply& reply,
            const Outputs& out) {
  const instrument::Request& r = reply.request;
  if (out.verbose) {
    std::string what = "rx #" + std::to_string(reply.number) + " " +
                       sim::FrameTypeName(r.type) + " station " +
                       std::to_string(r.station);
    if (r.type == instrument::FrameType::kPoll ||
        r.type == instrument::FrameType::kWrite)
      what += " " + instrument::ParameterName(r.parameter);
    Line(out.verbose, what + ": " + sim::Hex(frame));
    if (!reply.silence.empty())
      Line(out.verbose, "-- #" + std::to_string(reply.number) +
                            " no answer: " + reply.silence);
  }
  if (reply.fault) Line(out.faults, sim::FaultLine(*reply.fault));
}

timespec Until(Clock::time_point deadline, Clock::time_point now) {
  const auto left = deadline > now ? deadline - now : Clock::duration::zero();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left);
  return {time_t(ns.count() / 1000000000), long(ns.count() % 1000000000)};
}

class Session {
 public:
  Session(const sim::Options& o, int fd, const Outputs& out)
      : options_(o),
        fd_(fd),
        out_(out),
        simulator_(o.sim),
        transmitter_(fd, o.paceBaud, out.verbose) {}

  int Run(const sigset_t& waiting);
  sim::Totals Totals();

 private:
  bool Receive(Clock::time_point now);
  void Answer(Clock::time_point now);
  Clock::time_point Deadline();

  const sim::Options& options_;
  int fd_;
  Outputs out_;
  sim::Simulator simulator_;
  instrument::FrameScanner scanner_;
  sim::Transmitter transmitter_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastInput_ = start_;
};

Clock::time_point Session::Deadline() {
  Clock::time_point d = Clock::time_point::max();
  if (!transmitter_.Blocked()) d = transmitter_.NextDue();
  if (scanner_.Pending() > 0)
    d = std::min(d, lastInput_ + std::chrono::milliseconds(options_.idleMs));
  return d;
}

// Reads what the line holds. False on a line error.
bool Session::Receive(Clock::time_point now) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      scanner_.Feed(buffer, std::size_t(n));
      lastInput_ = now;
      continue;
    }
    if (n == 0 || errno == EAGAIN || errno == EINTR) return true;
    std::fprintf(stderr, "zumik-sim: read: %s\n", std::strerror(errno));
    return false;
  }
}

void Session::Answer(Clock::time_point now) {
  if (scanner_.Pending() > 0 &&
      now - lastInput_ >= std::chrono::milliseconds(options_.idleMs))
    scanner_.LineIdle();
  instrument::Bytes frame;
  while (scanner_.Next(&frame)) {
    const double t = std::chrono::duration<double>(now - start_).count();
    const sim::Reply reply = simulator_.Handle(frame, t);
    Report(frame, reply, out_);
    transmitter_.Queue(reply.number, reply.pieces, now);
  }
}

int Session::Run(const sigset_t& waiting) {
  while (!g_stop) {
    const Clock::time_point deadline = Deadline();
    pollfd p{fd_, short(POLLIN | (transmitter_.Blocked() ? POLLOUT : 0)), 0};
    timespec wait = Until(deadline, Clock::now());
    const int ready =
        ::ppoll(&p, 1, deadline == Clock::time_point::max() ? nullptr : &wait,
                &waiting);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "zumik-sim: poll: %s\n", std::strerror(errno));
      return kExitLineError;
    }
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      std::fprintf(stderr, "zumik-sim: the line has gone\n");
      return kExitLineError;
    }
    const Clock::time_point now = Clock::now();
    if (ready > 0 && (p.revents & POLLIN) && !Receive(now))
      return kExitLineError;
    Answer(now);
    if (!transmitter_.Pump(Clock::now())) {
      std::fprintf(stderr, "zumik-sim: write: %s\n", std::strerror(errno));
      return kExitLineError;
    }
  }
  return 0;
}

sim::Totals Session::Totals() {
  sim::Totals t = simulator_.totals();
  t.noiseBytes = scanner_.NoiseBytes();
  return t;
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

// Opens the line; -1 after telling why.
int OpenLine(const sim::Options& o, sim::Pty* pty, std::string* name) {
  std::string error;
  int fd = -1;
  if (o.pty) {
    if (sim::OpenPty(pty, &error)) fd = pty->master;
    *name = pty->slavePath;
  } else {
    fd = sim::OpenSerialDevice(o.device, o.line, &error);
    *name = o.device;
  }
  if (fd < 0) std::fprintf(stderr, "zumik-sim: %s\n", error.c_str());
  return fd;
}

std::string StationList(const std::vector<int>& stations) {
  std::string text;
  for (int s : stations) text += (text.empty() ? "" : ",") + std::to_string(s);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Options options;
  std::string error;
  if (!sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc),
                         &options, &error))
    return Usage(error);
  if (options.help) {
    std::fputs(sim::HelpText(), stdout);
    return 0;
  }
  Outputs out;
  out.info = options.quiet ? nullptr : stderr;
  out.verbose = options.verbose ? stderr : nullptr;
  out.faults = options.quiet ? nullptr : stderr;
  if (!options.logPath.empty()) {
    out.faults = std::fopen(options.logPath.c_str(), "w");
    if (!out.faults) {
      std::fprintf(stderr, "zumik-sim: cannot write %s: %s\n",
                   options.logPath.c_str(), std::strerror(errno));
      return kExitLineError;
    }
  }
  const sigset_t waiting = CatchSignals();

  sim::Pty pty;
  std::string name;
  const int fd = OpenLine(options, &pty, &name);
  if (fd < 0) return kExitNoLine;
  if (options.pty) {
    // The link first: whoever reads the path may open the link at once.
    if (!options.link.empty() && !MakeLink(options.link, pty.slavePath)) {
      sim::ClosePty(&pty);
      return kExitNoLine;
    }
    std::printf("%s\n", pty.slavePath.c_str());
    std::fflush(stdout);
  }
  Line(out.info, "zumik-sim: answering on " + name + " for stations " +
                     StationList(options.sim.stations) + ", seed " +
                     std::to_string(options.sim.seed));

  Session session(options, fd, out);
  const int code = session.Run(waiting);
  std::fprintf(stderr, "%s\n", sim::SummaryLine(session.Totals()).c_str());

  if (!options.link.empty()) RemoveLink(options.link, pty.slavePath);
  if (options.pty)
    sim::ClosePty(&pty);
  else
    ::close(fd);
  if (out.faults && out.faults != stderr) std::fclose(out.faults);
  return code;
}
