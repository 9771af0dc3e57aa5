/*
 * Serves the Port interface from the master end of a pseudo-terminal: Open and Close hand the pair
 * to OpenPty and ClosePty, and all transfers use the master descriptor.
 */
#include "pty_port.h"

#include <termios.h>

#include <cerrno>

#include "fd_io.h"

namespace serial {

PtyPort::~PtyPort() { Close(); }

std::string PtyPort::settingsText() const {
  return "pseudo-terminal (bytes whatever the settings)";
}

bool PtyPort::Open(std::string* error) {
  // OpenPty overwrites both descriptors without closing them, so a pair still open would leak.
  Close();
  return OpenPty(&pty_, error);
}

void PtyPort::Close() { ClosePty(&pty_); }

PortResult PtyPort::Flush() {
  if (tcflush(pty_.master, TCIFLUSH) != 0)
    return StatusOf(PortStatus::kError, errno);
  return DrainFd(pty_.master, Descriptor::kTerminal);
}

PortResult PtyPort::Write(const std::string& bytes, Deadline deadline) {
  return WriteFd(pty_.master, Descriptor::kTerminal, bytes, deadline,
                 waitSignals());
}

PortResult PtyPort::Read(char* buffer, std::size_t size, Deadline deadline) {
  return ReadFd(pty_.master, Descriptor::kTerminal, buffer, size, deadline,
                waitSignals());
}

}  // namespace serial
