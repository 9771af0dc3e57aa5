// The settings of a raw serial line, shared by the simulator and the
// reference host: a rate, data bits, parity and stop bits; their one
// command-line grammar; and the termios set-up that applies them.
#ifndef ZUMIK_TOOLS_SERIAL_LINE_SETTINGS_H
#define ZUMIK_TOOLS_SERIAL_LINE_SETTINGS_H

#include <termios.h>

#include <string>

namespace serial {

// RS-485 direction control by the serial driver (the kernel's TIOCSRS485):
// the transceiver's driver enable hangs on RTS, which the driver switches
// around every frame it sends. For a UART whose transceiver is wired so;
// an adapter that switches the direction itself needs none.
struct Rs485Settings {
  enum Mode {
    kAsFound,       // the device's setting is left alone
    kOff,           // switched off
    kRtsOnSend,     // RTS high while sending, low after
    kRtsAfterSend,  // RTS low while sending, high after
  };
  Mode mode = kAsFound;
  int beforeMs = 0;  // RTS switched this long before the first bit
  int afterMs = 0;   // and back this long after the last
};

struct LineSettings {
  int baud = 9600;
  int dataBits = 8;   // 5 to 8
  char parity = 'N';  // 'N', 'E' or 'O'
  int stopBits = 1;   // 1 or 2
  Rs485Settings rs485;
};

// "9600 8N1": the rate, then data bits, parity and stop bits; with RS-485
// direction control asked for, "9600 8N1 RS-485 RTS on send, 1 ms before,
// 0 ms after".
std::string SettingsText(const LineSettings& settings);
// "RS-485 RTS on send, 1 ms before, 0 ms after", "RS-485 off", or empty.
std::string Rs485Text(const Rs485Settings& rs485);
// "8N1" alone.
std::string CharacterFrameText(const LineSettings& settings);

// True when the rate is one termios can set.
bool IsSupportedBaud(int baud);

// The command-line grammar of both tools. Each takes the text of an
// option's value and sets one field; false (the field untouched) when the
// text is none of:
//   baud       a standard rate, 50 to 1000000, in decimal
//   data bits  7 or 8: ASCII frames need 7, binary frames 8, and the
//              tools carry nothing else
//   parity     none, even or odd, or their first letters, in any case
//   stop bits  1 or 2
bool ParseBaud(const std::string& text, LineSettings* settings);
bool ParseDataBits(const std::string& text, LineSettings* settings);
bool ParseParity(const std::string& text, LineSettings* settings);
bool ParseStopBits(const std::string& text, LineSettings* settings);
//   rs485      off, or rts-on-send or rts-after-send followed by
//              ,before=MS and ,after=MS as wanted (0 to 100 ms, the most
//              the kernel takes)
bool ParseRs485(const std::string& text, LineSettings* settings);

// What the messages and the help texts say each value may be.
extern const char* const kBaudLimits;
extern const char* const kDataBitsLimits;
extern const char* const kParityLimits;
extern const char* const kStopBitsLimits;
extern const char* const kRs485Limits;

// Empty when a line of that name can take the RS-485 setting, else why
// not: a network line's direction is its device server's to switch.
std::string CheckRs485(const std::string& lineName,
                       const LineSettings& settings);

// Makes t a raw line with the settings: no echo, no line editing, no
// translation, no flow control, reads that return what is there, and a
// character with a parity error dropped as an instrument drops it. False
// for an unsupported rate.
bool ApplyLineSettings(const LineSettings& settings, termios* t);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_LINE_SETTINGS_H
