#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// One line of text and a flush; false when the stream took neither.
bool Line(std::FILE* f, const std::string& text) {
  if (f == nullptr) return true;
  const bool written = std::fprintf(f, "%s\n", text.c_str()) >= 0;
  return std::fflush(f) == 0 && written;
}

timespec Until(Clock::time_point deadline, Clock::time_point now) {
  const auto left = deadline > now ? deadline - now : Clock::duration::zero();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left);
  return {time_t(ns.count() / 1000000000), long(ns.count() % 1000000000)};
}

int LineError(const char* what) {
  std::fprintf(stderr, "zumik-sim: %s: %s\n", what, std::strerror(errno));
  return kExitLineError;
}

}  // namespace

Session::Session(const Options& options, int fd, const Outputs& out,
                 const volatile sig_atomic_t* stop)
    : options_(options),
      fd_(fd),
      out_(out),
      stop_(stop),
      simulator_(options.sim),
      transmitter_(fd, options.paceBaud, out.verbose) {}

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
    LineError("read");
    return false;
  }
}

// The verbose lines of a request, and its fault line. False when the
// fault log cannot be written: a log that misses faults would mislead.
bool Session::Report(const instrument::Bytes& frame, const Reply& reply) {
  const instrument::Request& r = reply.request;
  if (out_.verbose) {
    std::string what = "rx #" + std::to_string(reply.number) + " " +
                       FrameTypeName(r.type) + " station " +
                       std::to_string(r.station);
    if (r.type == instrument::FrameType::kPoll ||
        r.type == instrument::FrameType::kWrite)
      what += " " + instrument::ParameterName(r.parameter);
    Line(out_.verbose, what + ": " + Hex(frame));
    if (!reply.silence.empty())
      Line(out_.verbose, "-- #" + std::to_string(reply.number) +
                             " no answer: " + reply.silence);
  }
  if (!reply.fault || Line(out_.faults, FaultLine(*reply.fault))) return true;
  std::fprintf(stderr, "zumik-sim: cannot write the fault log %s: %s\n",
               out_.faultsName.c_str(), std::strerror(errno));
  return false;
}

bool Session::Answer(Clock::time_point now) {
  if (scanner_.Pending() > 0 &&
      now - lastInput_ >= std::chrono::milliseconds(options_.idleMs))
    scanner_.LineIdle();
  instrument::Bytes frame;
  while (scanner_.Next(&frame)) {
    const double t = std::chrono::duration<double>(now - start_).count();
    const Reply reply = simulator_.Handle(frame, t);
    if (!Report(frame, reply)) return false;
    transmitter_.Queue(reply.number, reply.pieces, now);
  }
  return true;
}

int Session::Run(const sigset_t& waiting) {
  while (!*stop_) {
    const Clock::time_point deadline = Deadline();
    pollfd p{fd_, short(POLLIN | (transmitter_.Blocked() ? POLLOUT : 0)), 0};
    timespec wait = Until(deadline, Clock::now());
    const int ready =
        ::ppoll(&p, 1, deadline == Clock::time_point::max() ? nullptr : &wait,
                &waiting);
    if (ready < 0 && errno != EINTR) return LineError("poll");
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      std::fprintf(stderr, "zumik-sim: the line has gone\n");
      return kExitLineError;
    }
    const Clock::time_point now = Clock::now();
    if (ready > 0 && (p.revents & POLLIN) && !Receive(now))
      return kExitLineError;
    if (!Answer(now)) return kExitLineError;
    if (!transmitter_.Pump(Clock::now())) return LineError("write");
  }
  return kExitStopped;
}

Totals Session::totals() const {
  Totals t = simulator_.totals();
  t.noiseBytes = scanner_.NoiseBytes();
  return t;
}

}  // namespace sim
