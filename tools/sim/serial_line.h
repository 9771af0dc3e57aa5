// Opening the line: a serial device set up through termios, or a
// pseudo-terminal of the simulator's own.
#ifndef ZUMIK_SIM_SERIAL_LINE_H
#define ZUMIK_SIM_SERIAL_LINE_H

#include <string>

#include "line_settings.h"

namespace sim {

using serial::LineSettings;

// A non-blocking descriptor, or -1 with *error set.
int OpenSerialDevice(const std::string& path, const LineSettings& settings,
                     std::string* error);

// The master side of a new pseudo-terminal, in raw mode. The slave side is
// opened too and kept open in *slave, so that its path stays valid and the
// master sees no hang-up while a host closes and reopens it.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string slavePath;
};
bool OpenPty(Pty* pty, std::string* error);
void ClosePty(Pty* pty);

}  // namespace sim

#endif  // ZUMIK_SIM_SERIAL_LINE_H
