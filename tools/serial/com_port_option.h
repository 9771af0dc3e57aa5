// The telnet COM-PORT-OPTION (RFC 2217) as pure functions: the requests
// that set a far line's rate and character frame, and what the server's
// answers to them say. The bytes are those of a subnegotiation's body
// (after IAC SB 44, before IAC SE), before telnet escaping.
#ifndef ZUMIK_TOOLS_SERIAL_COM_PORT_OPTION_H
#define ZUMIK_TOOLS_SERIAL_COM_PORT_OPTION_H

#include <string>
#include <vector>

#include "line_settings.h"

namespace rfc2217 {

constexpr unsigned char kOption = 44;

// Commands from the client; a server answers with the command plus 100.
enum Command : unsigned char {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
};
constexpr unsigned char kServerOffset = 100;

// The four requests for the settings, in the order above.
std::vector<std::string> SettingRequests(const serial::LineSettings& settings);

// A server's answer to one of the four: the command (1 to 4) and the
// value it reports. False for any other subnegotiation (notifications of
// line and modem state, a signature, ...), which a client may ignore.
struct Answer {
  Command command = kSetBaudRate;
  unsigned long value = 0;
};
bool ParseAnswer(const std::string& body, Answer* answer);

// Takes a reported value into settings; false when the value is none that
// LineSettings can hold (a parity of mark or space, 1.5 stop bits, ...).
bool ApplyAnswer(const Answer& answer, serial::LineSettings* settings);

// "the server set 9600 baud, not 19200": where the answer departs from
// what was asked; empty when it agrees.
std::string Disagreement(const serial::LineSettings& asked,
                         const Answer& answer);

}  // namespace rfc2217

#endif  // ZUMIK_TOOLS_SERIAL_COM_PORT_OPTION_H
