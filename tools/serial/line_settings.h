// The termios set-up shared by the simulator and the reference host: a raw
// line with a rate, data bits, parity and stop bits.
#ifndef ZUMIK_TOOLS_SERIAL_LINE_SETTINGS_H
#define ZUMIK_TOOLS_SERIAL_LINE_SETTINGS_H

#include <termios.h>

namespace serial {

struct LineSettings {
  int baud = 9600;
  int dataBits = 8;   // 5 to 8
  char parity = 'N';  // 'N', 'E' or 'O'
  int stopBits = 1;   // 1 or 2
};

// True when the rate is one termios can set.
bool IsSupportedBaud(int baud);

// Makes t a raw line with the settings: no echo, no line editing, no
// translation, no flow control, reads that return what is there. False for
// an unsupported rate. (A pseudo-terminal keeps the rate and the stop bits
// but always reports 8 data bits and no parity, whatever it was asked.)
bool ApplyLineSettings(const LineSettings& settings, termios* t);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_LINE_SETTINGS_H
