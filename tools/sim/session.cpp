#include "session.h"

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

// A line that takes no more is tried again this often, while requests
// are still read.
constexpr auto kBlockedRetry = std::chrono::milliseconds(2);

}  // namespace

Session::Session(const Options& options, Simulator& simulator,
                 serial::Port& port, const Outputs& out,
                 const volatile sig_atomic_t* stop, Clock::time_point start)
    : options_(options),
      simulator_(simulator),
      port_(port),
      out_(out),
      stop_(stop),
      transmitter_(port, options.paceBaud, out.verbose),
      start_(start) {}

Clock::time_point Session::Deadline() {
  Clock::time_point d = transmitter_.Blocked() ? Clock::now() + kBlockedRetry
                                               : transmitter_.NextDue();
  if (scanner_.Pending() > 0)
    d = std::min(d, lastInput_ + std::chrono::milliseconds(options_.idleMs));
  if (!options_.listen.empty()) d = std::min(d, SilentAt());
  return d;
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

SessionEnd Session::LineError(const char* what, const serial::PortResult& r) {
  if (r.status == serial::PortStatus::kHangUp) return SessionEnd::kLineGone;
  std::fprintf(stderr, "zumik-sim: %s: %s: %s\n", port_.name().c_str(), what,
               port_.failureText(r).c_str());
  return SessionEnd::kLineFailed;
}

// The host sends requests and does not read the answers: they are dropped
// (Transmitter::Queue) and the line is kept, so that a host that reads
// again is answered at once.
void Session::WarnOfDrops() {
  if (dropsTold_ || transmitter_.dropped() == 0 || options_.quiet) return;
  dropsTold_ = true;
  std::fprintf(stderr,
               "zumik-sim: warning: %s: the host does not read the answers: "
               "those beyond %zu KB waiting are dropped (unsent_answers)\n",
               port_.name().c_str(), Transmitter::kQueueLimit / 1024);
}

Clock::time_point Session::SilentAt() const {
  return lastInput_ + std::chrono::seconds(options_.clientTimeoutS);
}

SessionEnd Session::Ended(SessionEnd end) {
  simulator_.totals().noiseBytes += scanner_.NoiseBytes();
  simulator_.totals().unsentAnswers += transmitter_.dropped();
  return end;
}

SessionEnd Session::Run() {
  char buffer[4096];
  while (!*stop_) {
    const serial::PortResult r = port_.Read(buffer, sizeof buffer, Deadline());
    const Clock::time_point now = Clock::now();
    if (r.status == serial::PortStatus::kOk) {
      scanner_.Feed(buffer, r.bytes);
      lastInput_ = now;
    } else if (r.status == serial::PortStatus::kHangUp ||
               r.status == serial::PortStatus::kError) {
      return Ended(LineError("read", r));
    }
    if (!Answer(now)) return Ended(SessionEnd::kLogFailed);
    WarnOfDrops();
    if (!options_.listen.empty() && now >= SilentAt())
      return Ended(SessionEnd::kSilent);
    if (!transmitter_.Pump(Clock::now()))
      return Ended(LineError("write", transmitter_.failure()));
  }
  return Ended(SessionEnd::kStopped);
}

}  // namespace sim
