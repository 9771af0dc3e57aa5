/*
 * Gets a non-blocking descriptor for the line, from a named device or from a new pseudo-terminal.
 * Both ways read the terminal's present settings, change them through serial::ApplyLineSettings
 * and write them back. A failing step composes its message first and then closes what was opened,
 * so a failed call leaves no descriptor behind.
 */
#include "serial_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// Reads errno, so it must run before any clean-up: a close in between could replace the cause.
std::string Why(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

int OpenSerialDevice(const std::string& path, const LineSettings& settings,
                     std::string* error) {
  // O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps the open
  // from waiting for a carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = Why("cannot open", path);
    return -1;
  }
  termios t{};
  // Fails for a path that is no terminal, such as a plain file.
  if (::tcgetattr(fd, &t) != 0) {
    *error = Why("not a serial line:", path);
    ::close(fd);
    return -1;
  }
  const bool rateSet = serial::ApplyLineSettings(settings, &t);
  // A character with a parity error is lost, as an instrument loses it.
  if (settings.parity != 'N') t.c_iflag |= IGNPAR;
  if (!rateSet || ::tcsetattr(fd, TCSANOW, &t) != 0) {
    *error = Why("cannot set up", path);
    ::close(fd);
    return -1;
  }
  ::tcflush(fd, TCIOFLUSH);
  return fd;
}

bool OpenPty(Pty* pty, std::string* error) {
  pty->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (pty->master < 0) {
    *error = Why("cannot create", "a pseudo-terminal");
    return false;
  }
  char name[256];
  // The slave can be opened only after grantpt and unlockpt, so this order matters.
  if (::grantpt(pty->master) != 0 || ::unlockpt(pty->master) != 0 ||
      ::ptsname_r(pty->master, name, sizeof name) != 0) {
    *error = Why("cannot unlock", "the pseudo-terminal");
    ClosePty(pty);
    return false;
  }
  pty->slavePath = name;
  pty->slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  if (pty->slave < 0 || ::tcgetattr(pty->slave, &t) != 0) {
    *error = Why("cannot open", pty->slavePath);
    ClosePty(pty);
    return false;
  }
  if (!serial::ApplyLineSettings(LineSettings(), &t) ||
      ::tcsetattr(pty->slave, TCSANOW, &t) != 0) {
    *error = Why("cannot set up", pty->slavePath);
    ClosePty(pty);
    return false;
  }
  return true;
}

// Works on a half-opened pair and may be called twice, since descriptors are tested and then reset
// to -1.
void ClosePty(Pty* pty) {
  if (pty->slave >= 0) ::close(pty->slave);
  if (pty->master >= 0) ::close(pty->master);
  pty->slave = pty->master = -1;
}

}  // namespace sim
