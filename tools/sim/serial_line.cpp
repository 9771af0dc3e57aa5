#include "serial_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

struct Speed {
  int baud;
  speed_t code;
};

const Speed kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};

speed_t SpeedCode(int baud) {
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) return s.code;
  return B0;
}

tcflag_t SizeFlag(int dataBits) {
  switch (dataBits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

std::string Why(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Raw bytes both ways: no echo, no line editing, no translation of CR or
// LF, reads that return what is there.
void MakeRaw(termios* t) {
  cfmakeraw(t);
  t->c_cflag |= CLOCAL | CREAD;
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
}

}  // namespace

bool BaudSupported(int baud) { return SpeedCode(baud) != B0; }

int OpenSerialDevice(const std::string& path, const LineSettings& settings,
                     std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = Why("cannot open", path);
    return -1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    *error = Why("not a serial line:", path);
    ::close(fd);
    return -1;
  }
  MakeRaw(&t);
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= SizeFlag(settings.dataBits);
  if (settings.parity != 'N') {
    t.c_cflag |= PARENB;
    if (settings.parity == 'O') t.c_cflag |= PARODD;
    // A character with a parity error is lost, as an instrument loses it.
    t.c_iflag |= INPCK | IGNPAR;
  }
  if (settings.stopBits == 2) t.c_cflag |= CSTOPB;
  const speed_t speed = SpeedCode(settings.baud);
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &t) != 0) {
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
  MakeRaw(&t);
  if (::tcsetattr(pty->slave, TCSANOW, &t) != 0) {
    *error = Why("cannot set up", pty->slavePath);
    ClosePty(pty);
    return false;
  }
  return true;
}

void ClosePty(Pty* pty) {
  if (pty->slave >= 0) ::close(pty->slave);
  if (pty->master >= 0) ::close(pty->master);
  pty->slave = pty->master = -1;
}

}  // namespace sim
