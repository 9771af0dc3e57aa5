#include "fd_io.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace serial {

namespace {

PortResult Failure(int err) { return StatusOf(FailureStatus(err), err); }

// The ppoll timeout for a deadline: none for kNoDeadline, zero for one that
// has passed.
bool Timeout(Deadline deadline, timespec* out) {
  if (deadline == kNoDeadline) return false;
  const auto left = deadline - Clock::now();
  const long long ns =
      left.count() > 0
          ? std::chrono::duration_cast<std::chrono::nanoseconds>(left).count()
          : 0;
  out->tv_sec = time_t(ns / 1000000000);
  out->tv_nsec = long(ns % 1000000000);
  return true;
}

}  // namespace

PortResult StatusOf(PortStatus status, int error) {
  PortResult r;
  r.status = status;
  r.error = error;
  return r;
}

PortStatus FailureStatus(int err) {
  const bool gone = err == EIO || err == EPIPE || err == ECONNRESET ||
                    err == ENOTCONN || err == ESHUTDOWN || err == ETIMEDOUT ||
                    err == EHOSTUNREACH;
  return gone ? PortStatus::kHangUp : PortStatus::kError;
}

Deadline DeadlineIn(long long ms) {
  return Clock::now() + std::chrono::milliseconds(ms);
}

bool LetStopSignalsIn(const sigset_t* signals) {
  if (signals == nullptr) return false;
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  bool waiting = false;
  for (int s = 1; s < NSIG && !waiting; ++s)
    waiting = sigismember(&pending, s) == 1 && sigismember(signals, s) == 0;
  if (!waiting) return false;
  // Unblocking runs the handlers of what is pending before the call
  // returns.
  sigset_t kept;
  ::pthread_sigmask(SIG_SETMASK, signals, &kept);
  ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  return true;
}

PortResult WaitFd(int fd, short events, Deadline deadline,
                  const sigset_t* signals, short* revents) {
  for (;;) {
    pollfd p = {fd, events, 0};
    timespec wait;
    const bool bounded = Timeout(deadline, &wait);
    const int ready = ::ppoll(&p, 1, bounded ? &wait : nullptr, signals);
    // A ppoll that finds the descriptor ready returns without letting in
    // the signals that came meanwhile: under a flood it always does.
    if (ready >= 0 && LetStopSignalsIn(signals))
      return StatusOf(PortStatus::kInterrupted);
    if (ready > 0) {
      *revents = p.revents;
      if (p.revents & POLLNVAL) return StatusOf(PortStatus::kError, EBADF);
      if ((p.revents & events) == 0 && (p.revents & (POLLHUP | POLLERR)))
        return StatusOf(PortStatus::kHangUp);
      return StatusOf(PortStatus::kOk);
    }
    if (ready == 0) return StatusOf(PortStatus::kTimeout);
    if (errno != EINTR) return StatusOf(PortStatus::kError, errno);
    if (signals != nullptr) return StatusOf(PortStatus::kInterrupted);
  }
}

PortResult ReadNow(int fd, Descriptor kind, char* buffer, std::size_t size) {
  const ssize_t n = ::read(fd, buffer, size);
  if (n > 0) {
    PortResult r;
    r.bytes = std::size_t(n);
    return r;
  }
  if (n == 0)
    return StatusOf(kind == Descriptor::kSocket ? PortStatus::kHangUp
                                                : PortStatus::kTimeout);
  if (errno == EAGAIN || errno == EINTR) return StatusOf(PortStatus::kTimeout);
  return Failure(errno);
}

PortResult ReadFd(int fd, Descriptor kind, char* buffer, std::size_t size,
                  Deadline deadline, const sigset_t* signals) {
  for (;;) {
    // A peer that keeps the descriptor ready must not keep its reader
    // past the deadline: a loop of reads with one deadline ends at it.
    if (Clock::now() >= deadline) return StatusOf(PortStatus::kTimeout);
    short revents = 0;
    const PortResult waited = WaitFd(fd, POLLIN, deadline, signals, &revents);
    if (waited.status != PortStatus::kOk) return waited;
    const PortResult r = ReadNow(fd, kind, buffer, size);
    if (r.status != PortStatus::kTimeout) return r;
    // A hung-up terminal reads as 0 bytes; so does an idle one in raw mode,
    // which poll() does not call ready, but may after a flush elsewhere.
    if (revents & (POLLHUP | POLLERR)) return StatusOf(PortStatus::kHangUp);
    if (Clock::now() >= deadline) return r;
  }
}

PortResult WriteFd(int fd, Descriptor kind, const std::string& bytes,
                   Deadline deadline, const sigset_t* signals) {
  PortResult r;
  while (r.bytes < bytes.size()) {
    const char* from = bytes.data() + r.bytes;
    const std::size_t size = bytes.size() - r.bytes;
    const ssize_t n = kind == Descriptor::kSocket
                          ? ::send(fd, from, size, MSG_NOSIGNAL)
                          : ::write(fd, from, size);
    if (n > 0) {
      r.bytes += std::size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      const PortResult failed = Failure(errno);
      r.status = failed.status;
      r.error = failed.error;
      return r;
    }
    short revents = 0;
    const PortResult waited = WaitFd(fd, POLLOUT, deadline, signals, &revents);
    if (waited.status != PortStatus::kOk) {
      r.status = waited.status;
      r.error = waited.error;
      return r;
    }
  }
  return r;
}

PortResult DrainFd(int fd, Descriptor kind) {
  char scrap[4096];
  PortResult drained = StatusOf(PortStatus::kOk);
  while (drained.bytes < kDrainLimit) {
    const PortResult r = ReadNow(fd, kind, scrap, sizeof scrap);
    if (r.status == PortStatus::kTimeout) break;
    if (r.status != PortStatus::kOk) return r;
    drained.bytes += r.bytes;
  }
  return drained;
}

}  // namespace serial
