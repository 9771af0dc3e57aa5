/*
 * Opens a terminal device with given line settings, or creates a pseudo-terminal pair, and undoes
 * either on close. OpenDevice saves the original termios through Configure, applies the new one,
 * then sets RS-485 and the optional controls, and stores the descriptor only when all required
 * steps have succeeded. What was changed is recorded in OpenedDevice, and CloseDevice restores
 * from those records. A Pty marks a closed end with -1, which lets ClosePty clean up after a
 * failure at any step of OpenPty.
 */
#include "raw_line.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_lock.h"

namespace serial {

namespace {

// The majors of the slave sides of pseudo-terminals (Unix 98).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// Useful on a real serial line, absent on a pseudo-terminal: DTR and RTS
// up, and the serial driver's low-latency mode. None of them is needed, so
// a refusal only makes a note.
void SetOptionalControls(int fd, OpenedDevice* device) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIS, &lines) != 0)
    device->notes.push_back(
        "the device has no modem lines: DTR and RTS are not raised, which "
        "matters only to an adapter or instrument powered or switched by "
        "them");
  serial_struct ss;
  std::memset(&ss, 0, sizeof ss);
  // From here lowLatency means that the mode is on, whether it was found on or is switched on
  // below.
  bool lowLatency = ioctl(fd, TIOCGSERIAL, &ss) == 0;
  if (lowLatency && (ss.flags & ASYNC_LOW_LATENCY) == 0) {
    ss.flags |= ASYNC_LOW_LATENCY;
    lowLatency = ioctl(fd, TIOCSSERIAL, &ss) == 0;
    // Set only when this call switched the flag on, so that CloseDevice leaves alone a flag that
    // was on before.
    device->lowLatencyWasOff = lowLatency;
  }
  if (!lowLatency)
    device->notes.push_back(
        "the device has no low-latency mode: an answer may reach the program "
        "a few milliseconds after it came, which the timeout allows for");
}

// Asked for RS-485 direction control, a line that cannot do it is no
// line to use: the transceiver would never send, or never let go.
bool SetRs485(int fd, const Rs485Settings& wanted, OpenedDevice* device,
              std::string* error) {
  // Only kAsFound skips the driver; kOff goes on and writes a structure without the enabled flag,
  // which switches direction control off.
  if (wanted.mode == Rs485Settings::kAsFound) return true;
  serial_rs485 rs = Rs485Struct(wanted);
  // The old setting is read first, for CloseDevice to put back; if that read fails, the new one is
  // never written.
  if (ioctl(fd, TIOCGRS485, &device->originalRs485) != 0 ||
      ioctl(fd, TIOCSRS485, &rs) != 0) {
    *error = std::string("cannot set RS-485 direction control: ") +
             std::strerror(errno) +
             (device->pseudoTerminal
                  ? " (a pseudo-terminal has no transmitter to switch)"
                  : " (the serial driver cannot switch RTS around a frame; "
                    "an adapter that switches the direction itself needs no "
                    "--rs485)");
    return false;
  }
  device->rs485Set = true;
  return true;
}

// Reads the driver's current structure again and clears one bit, so its other fields go back as
// they are now and not as they were at opening.
void ClearLowLatency(int fd) {
  serial_struct ss;
  std::memset(&ss, 0, sizeof ss);
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
  ss.flags &= ~ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &ss);
}

// Fills device->original before it changes anything. OpenDevice relies on the result: it restores
// the termios only after true.
bool Configure(int fd, LineSettings settings, OpenedDevice* device,
               std::string* error) {
  if (tcgetattr(fd, &device->original) != 0) {
    *error = std::string("not a terminal: ") + std::strerror(errno);
    return false;
  }
  termios t = device->original;
  device->pseudoTerminal = IsPseudoTerminal(fd);
  if (device->pseudoTerminal) {
    // Asked for 7E1, a pseudo-terminal refuses to change its frame from
    // the second time on; it carries the bytes as they are anyway.
    const std::string warning = PseudoTerminalNote(settings);
    if (!warning.empty()) device->warnings.push_back(warning);
    // The note above needs the frame that was asked for, so it is made before this override, which
    // touches only the local copy of the settings.
    settings.dataBits = 8;
    settings.parity = 'N';
  }
  if (!ApplyLineSettings(settings, &t)) {
    *error = "unsupported baud rate " + std::to_string(settings.baud);
    return false;
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *error = std::string("cannot set the line: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::string GroupName(gid_t gid) {
  const group* g = getgrgid(gid);
  return g != nullptr ? g->gr_name : std::to_string(gid);
}

std::string UserName(uid_t uid) {
  const passwd* p = getpwuid(uid);
  return p != nullptr ? p->pw_name : std::to_string(uid);
}

// Who may open a device: its group when the group may read and write it
// (serial devices belong to dialout), else its owner alone.
std::string WhoMayOpen(const struct stat& st) {
  // Both bits must be set: mode 0660 names the group, while 0640 leaves only the read bit (0040)
  // after the mask, so the text names the owner and ends in "mode 0640".
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
    return " (the device belongs to the group " + GroupName(st.st_gid) +
           "; a member of it may use it)";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
  return " (the device belongs to " + UserName(st.st_uid) + ", and its group " +
         GroupName(st.st_gid) + " may not use it: mode " + mode + ")";
}

}  // namespace

serial_rs485 Rs485Struct(const Rs485Settings& r) {
  serial_rs485 rs;
  std::memset(&rs, 0, sizeof rs);
  // All zero means SER_RS485_ENABLED is clear, which is the driver's form of "off".
  if (r.mode == Rs485Settings::kOff || r.mode == Rs485Settings::kAsFound)
    return rs;
  rs.flags = SER_RS485_ENABLED |
             (r.mode == Rs485Settings::kRtsOnSend ? SER_RS485_RTS_ON_SEND
                                                  : SER_RS485_RTS_AFTER_SEND);
  rs.delay_rts_before_send = std::uint32_t(r.beforeMs);
  rs.delay_rts_after_send = std::uint32_t(r.afterMs);
  return rs;
}

bool IsPseudoTerminal(int fd) {
  struct stat st;
  // A major number identifies a terminal driver only for character devices; block devices number
  // theirs separately. The slave /dev/pts/3 has major 136 and passes, a USB adapter with major 188
  // does not.
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return m >= kPtySlaveMajorFirst && m <= kPtySlaveMajorLast;
}

std::string PseudoTerminalNote(const LineSettings& settings) {
  if (settings.dataBits == 8 && settings.parity == 'N') return "";
  return "a pseudo-terminal carries bytes whatever the line settings; " +
         CharacterFrameText(settings) + " is not applied";
}

std::string OpenErrorText(const std::string& path, int error) {
  std::string text = path + ": " + std::strerror(error);
  struct stat st;
  // stat needs no permission on the device itself, so it can usually explain a refused open; if it
  // fails too, the plain error text stands.
  if ((error == EACCES || error == EPERM) && stat(path.c_str(), &st) == 0)
    text += WhoMayOpen(st);
  return text;
}

bool OpenDevice(const std::string& path, const LineSettings& settings,
                OpenedDevice* device, std::string* error) {
  *device = OpenedDevice();
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the device
  // from becoming the program's controlling terminal.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = OpenErrorText(path, errno);
    return false;
  }
  const bool configured = Configure(fd, settings, device, error);
  if (!configured || !SetRs485(fd, settings.rs485, device, error)) {
    // Set up by halves, the device is put back as it was.
    if (configured) tcsetattr(fd, TCSANOW, &device->original);
    *error = path + ": " + *error;
    ::close(fd);
    return false;
  }
  // Comes after the last step that can fail, so the failure path above never has to undo the
  // low-latency flag.
  SetOptionalControls(fd, device);
  // Drops bytes queued in either direction before the new settings were in place.
  tcflush(fd, TCIOFLUSH);
  // Until here device->fd is -1, so CloseDevice does nothing after a failed open.
  device->fd = fd;
  return true;
}

void CloseDevice(OpenedDevice* device) {
  if (device->fd < 0) return;
  // Best effort: a device that has gone takes no settings.
  tcsetattr(device->fd, TCSANOW, &device->original);
  // The driver settings must be restored before the close, while the descriptor is still valid.
  if (device->lowLatencyWasOff) ClearLowLatency(device->fd);
  if (device->rs485Set) ioctl(device->fd, TIOCSRS485, &device->originalRs485);
  ::close(device->fd);
  device->fd = -1;
}

bool OpenPty(Pty* pty, std::string* error) {
  // Builds the message before ClosePty runs, because close may change errno.
  auto fail = [pty, error](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    ClosePty(pty);
    return false;
  };
  pty->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty->master < 0) return fail("cannot create a pseudo-terminal");
  char name[256];
  // The slave cannot be opened until it is unlocked, so this comes before the open below.
  if (::grantpt(pty->master) != 0 || ::unlockpt(pty->master) != 0 ||
      ::ptsname_r(pty->master, name, sizeof name) != 0)
    return fail("cannot unlock the pseudo-terminal");
  pty->slavePath = name;
  pty->slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  if (pty->slave < 0 || ::tcgetattr(pty->slave, &t) != 0)
    return fail("cannot open " + pty->slavePath);
  if (!MarkServed(pty->slave)) return fail("cannot mark " + pty->slavePath);
  if (!ApplyLineSettings(LineSettings(), &t) ||
      ::tcsetattr(pty->slave, TCSANOW, &t) != 0)
    return fail("cannot set up " + pty->slavePath);
  return true;
}

// Accepts a half-opened or already closed pair, since each end is closed only if it is open and
// both are then reset. slavePath keeps its last value.
void ClosePty(Pty* pty) {
  if (pty->slave >= 0) ::close(pty->slave);
  if (pty->master >= 0) ::close(pty->master);
  pty->slave = pty->master = -1;
}

}  // namespace serial
