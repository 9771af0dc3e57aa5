#include "device_port.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace serial {

namespace {

PortResult Status(PortStatus status, int error = 0) {
  PortResult r;
  r.status = status;
  r.error = error;
  return r;
}

// A control the device does not have at all (a pseudo-terminal has no
// transmitter to drain).
bool NotAvailable(int err) {
  return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP;
}

}  // namespace

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::unique_ptr<Port> MakePort(const std::string& spec,
                               const LineSettings& settings) {
  return std::unique_ptr<Port>(new DevicePort(spec, settings));
}

DevicePort::DevicePort(const std::string& path, const LineSettings& settings)
    : path_(path), settings_(settings) {}

DevicePort::~DevicePort() { Close(); }

std::string DevicePort::settingsText() const {
  LineSettings applied = settings_;
  if (device_.pseudoTerminal) {
    applied.dataBits = 8;
    applied.parity = 'N';
  }
  return SettingsText(applied);
}

bool DevicePort::Open(std::string* error) {
  Close();
  return OpenDevice(path_, settings_, &device_, error);
}

void DevicePort::Close() {
  if (device_.fd >= 0) ::close(device_.fd);
  device_.fd = -1;
}

PortResult DevicePort::Flush() {
  // A line that has gone refuses the flush: that is how it shows between
  // exchanges.
  if (tcflush(device_.fd, TCIFLUSH) != 0)
    return Status(PortStatus::kError, errno);
  // Bytes still on their way into the queue go too. With VMIN and VTIME 0
  // an empty line reads as 0 bytes.
  char scrap[256];
  while (::read(device_.fd, scrap, sizeof scrap) > 0) {
  }
  return Status(PortStatus::kOk);
}

PortResult DevicePort::Wait(short events, long long deadlineMs,
                            short* revents) {
  for (;;) {
    const long long wait = deadlineMs - NowMs();
    pollfd p = {device_.fd, events, 0};
    const int ready = ::poll(&p, 1, wait > 0 ? int(wait) : 0);
    if (ready > 0) {
      *revents = p.revents;
      if (p.revents & POLLNVAL) return Status(PortStatus::kError, EBADF);
      if ((p.revents & events) == 0 && (p.revents & (POLLHUP | POLLERR)))
        return Status(PortStatus::kHangUp);
      return Status(PortStatus::kOk);
    }
    if (ready == 0) return Status(PortStatus::kTimeout);
    // A signal (a stop request) ends no wait: the deadline bounds it.
    if (errno != EINTR) return Status(PortStatus::kError, errno);
  }
}

PortResult DevicePort::Write(const std::string& bytes, long long deadlineMs) {
  PortResult r;
  while (r.bytes < bytes.size()) {
    const ssize_t n =
        ::write(device_.fd, bytes.data() + r.bytes, bytes.size() - r.bytes);
    if (n > 0) {
      r.bytes += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EIO) return Status(PortStatus::kHangUp);
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return Status(PortStatus::kError, errno);
    short revents = 0;
    const PortResult waited = Wait(POLLOUT, deadlineMs, &revents);
    if (waited.status != PortStatus::kOk) return waited;
  }
  if (tcdrain(device_.fd) != 0 && !NotAvailable(errno) && errno != EINTR)
    return Status(errno == EIO ? PortStatus::kHangUp : PortStatus::kError,
                  errno);
  return r;
}

PortResult DevicePort::Read(char* buffer, std::size_t size,
                            long long deadlineMs) {
  for (;;) {
    short revents = 0;
    const PortResult waited = Wait(POLLIN, deadlineMs, &revents);
    if (waited.status != PortStatus::kOk) return waited;
    const ssize_t n = ::read(device_.fd, buffer, size);
    if (n > 0) {
      PortResult r;
      r.bytes = std::size_t(n);
      return r;
    }
    // A hung-up terminal reads as 0 bytes; so does an idle one in raw mode,
    // which poll() does not call ready, but may after a flush elsewhere.
    if (n == 0 && (revents & (POLLHUP | POLLERR)))
      return Status(PortStatus::kHangUp);
    if (n < 0 && errno == EIO) return Status(PortStatus::kHangUp);
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return Status(PortStatus::kError, errno);
    if (NowMs() >= deadlineMs) return Status(PortStatus::kTimeout);
  }
}

}  // namespace serial
