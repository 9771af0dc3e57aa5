// The settings of a raw serial line, shared by the simulator and the
// reference host: a rate, data bits, parity and stop bits; their one
// command-line grammar; and the termios set-up that applies them.
#ifndef ZUMIK_TOOLS_SERIAL_LINE_SETTINGS_H
#define ZUMIK_TOOLS_SERIAL_LINE_SETTINGS_H

#include <termios.h>

#include <string>

namespace serial {

struct LineSettings {
  int baud = 9600;
  int dataBits = 8;   // 5 to 8
  char parity = 'N';  // 'N', 'E' or 'O'
  int stopBits = 1;   // 1 or 2
};

// "9600 8N1": the rate, then data bits, parity and stop bits.
std::string SettingsText(const LineSettings& settings);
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

// What the messages and the help texts say each value may be.
extern const char* const kBaudLimits;
extern const char* const kDataBitsLimits;
extern const char* const kParityLimits;
extern const char* const kStopBitsLimits;

// Makes t a raw line with the settings: no echo, no line editing, no
// translation, no flow control, reads that return what is there, and a
// character with a parity error dropped as an instrument drops it. False
// for an unsupported rate.
bool ApplyLineSettings(const LineSettings& settings, termios* t);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_LINE_SETTINGS_H
