// The one place where the tools open a raw line: a terminal device set up
// through termios, or a pseudo-terminal of the simulator's own. The locks
// that tell a second program that a line is in use are line_lock.h's.
#ifndef ZUMIK_TOOLS_SERIAL_RAW_LINE_H
#define ZUMIK_TOOLS_SERIAL_RAW_LINE_H

#include <linux/serial.h>
#include <termios.h>

#include <string>
#include <vector>

#include "line_settings.h"

namespace serial {

struct OpenedDevice {
  int fd = -1;  // non-blocking, close-on-exec
  // A pseudo-terminal carries bytes whatever the settings: data bits and
  // parity are not applied to it (the rate and stop bits are kept, as a
  // pseudo-terminal keeps them).
  bool pseudoTerminal = false;
  // Settings that were asked for and that the device does not apply: worth
  // a warning, no error.
  std::vector<std::string> warnings;
  // Controls the device lacks (modem lines, the low-latency mode), each
  // said with what it means for the line: none is needed.
  std::vector<std::string> notes;
  // The device as it was before: put back when it is closed, as terminal
  // programs leave a line.
  termios original{};
  bool lowLatencyWasOff = false;  // the serial driver's flag, set since
  bool rs485Set = false;          // the RS-485 setting changed, from:
  serial_rs485 originalRs485{};
};

// The driver's RS-485 setting for what the command line asked (a mode
// other than kAsFound).
serial_rs485 Rs485Struct(const Rs485Settings& rs485);

// Opens a terminal device raw with the settings, input flushed, RS-485
// direction control set when asked for. False with a reason (see
// OpenErrorText) when it cannot; a device that cannot do RS-485 is one.
bool OpenDevice(const std::string& path, const LineSettings& settings,
                OpenedDevice* device, std::string* error);
// Puts the device's settings back as they were before OpenDevice, and
// closes it.
void CloseDevice(OpenedDevice* device);

// "PATH: why", with what helps: for a permission error, the group that
// owns the device.
std::string OpenErrorText(const std::string& path, int error);

// True for the slave side of a pseudo-terminal.
bool IsPseudoTerminal(int fd);

// The warning for a pseudo-terminal that was asked for settings it does
// not apply, or empty when it applies all that was asked.
std::string PseudoTerminalNote(const LineSettings& settings);

// The master side of a new pseudo-terminal, in raw mode. The slave side is
// opened too and kept open in slave, so that its path stays valid and the
// master sees no hang-up while a host closes and reopens it, and marked as
// served (MarkServed) for as long as it is.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string slavePath;
};
bool OpenPty(Pty* pty, std::string* error);
void ClosePty(Pty* pty);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_RAW_LINE_H
