#include "device_port.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "fd_io.h"

namespace serial {

namespace {

// A control the device does not have at all.
bool NotAvailable(int err) {
  return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP;
}

}  // namespace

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

void DevicePort::Close() { CloseDevice(&device_); }

PortResult DevicePort::Flush() {
  // One call tells an empty line, the usual case, from one that holds
  // bytes or has gone: a hung-up terminal shows here, between exchanges.
  short revents = 0;
  const PortResult waited =
      WaitFd(device_.fd, POLLIN, Clock::now(), nullptr, &revents);
  if (waited.status != PortStatus::kOk) {
    return waited.status == PortStatus::kTimeout ? StatusOf(PortStatus::kOk)
                                                 : waited;
  }
  if (tcflush(device_.fd, TCIFLUSH) != 0)
    return StatusOf(FailureStatus(errno), errno);
  // Bytes still on their way into the queue go too.
  return DrainFd(device_.fd, Descriptor::kTerminal);
}

PortResult DevicePort::Write(const std::string& bytes, Deadline deadline) {
  PortResult r = WriteFd(device_.fd, Descriptor::kTerminal, bytes, deadline,
                         waitSignals());
  // A pseudo-terminal hands the bytes over as it takes them: there is no
  // transmitter to wait for.
  if (r.status != PortStatus::kOk || device_.pseudoTerminal) return r;
  if (tcdrain(device_.fd) != 0 && !NotAvailable(errno) && errno != EINTR) {
    r.status = FailureStatus(errno);
    r.error = errno;
  }
  return r;
}

PortResult DevicePort::Read(char* buffer, std::size_t size, Deadline deadline) {
  return ReadFd(device_.fd, Descriptor::kTerminal, buffer, size, deadline,
                waitSignals());
}

}  // namespace serial
