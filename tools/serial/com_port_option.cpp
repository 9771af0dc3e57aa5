#include "com_port_option.h"

namespace rfc2217 {

namespace {

// The wire's codes of parity and stop bits.
constexpr unsigned char kParityNone = 1;
constexpr unsigned char kParityOdd = 2;
constexpr unsigned char kParityEven = 3;
constexpr unsigned char kStopOne = 1;
constexpr unsigned char kStopTwo = 2;

unsigned char ParityCode(char parity) {
  return parity == 'O' ? kParityOdd : parity == 'E' ? kParityEven : kParityNone;
}

std::string Request(Command command, const std::string& value) {
  return std::string(1, char(command)) + value;
}

std::string Byte(unsigned value) { return std::string(1, char(value)); }

// What the answer's value means, as the messages say it.
std::string ValueText(const Answer& a) {
  switch (a.command) {
    case kSetBaudRate:
      return std::to_string(a.value) + " baud";
    case kSetDataSize:
      return std::to_string(a.value) + " data bits";
    case kSetParity:
      return a.value == kParityNone  ? "no parity"
             : a.value == kParityOdd ? "odd parity"
             : a.value == kParityEven
                 ? "even parity"
                 : "parity code " + std::to_string(a.value);
    case kSetStopSize:
      return a.value == 1   ? "1 stop bit"
             : a.value == 3 ? "1.5 stop bits"
                            : std::to_string(a.value) + " stop bits";
  }
  return "";
}

}  // namespace

std::vector<std::string> SettingRequests(const serial::LineSettings& s) {
  const unsigned long baud = static_cast<unsigned long>(s.baud);
  std::string rate;
  for (int shift = 24; shift >= 0; shift -= 8)
    rate += char((baud >> shift) & 0xFF);
  return {Request(kSetBaudRate, rate),
          Request(kSetDataSize, Byte(unsigned(s.dataBits))),
          Request(kSetParity, Byte(ParityCode(s.parity))),
          Request(kSetStopSize, Byte(s.stopBits == 2 ? kStopTwo : kStopOne))};
}

bool ParseAnswer(const std::string& body, Answer* answer) {
  if (body.empty()) return false;
  const unsigned code = static_cast<unsigned char>(body[0]);
  if (code < kServerOffset + kSetBaudRate ||
      code > kServerOffset + kSetStopSize)
    return false;
  const Command command = Command(code - kServerOffset);
  const std::size_t size = command == kSetBaudRate ? 4 : 1;
  if (body.size() != 1 + size) return false;
  unsigned long value = 0;
  for (std::size_t i = 1; i <= size; ++i)
    value = (value << 8) | static_cast<unsigned char>(body[i]);
  answer->command = command;
  answer->value = value;
  return true;
}

bool ApplyAnswer(const Answer& a, serial::LineSettings* s) {
  switch (a.command) {
    case kSetBaudRate:
      if (a.value == 0 || a.value > 4000000) return false;
      s->baud = int(a.value);
      return true;
    case kSetDataSize:
      if (a.value < 5 || a.value > 8) return false;
      s->dataBits = int(a.value);
      return true;
    case kSetParity:
      if (a.value < kParityNone || a.value > kParityEven) return false;
      s->parity = a.value == kParityOdd    ? 'O'
                  : a.value == kParityEven ? 'E'
                                           : 'N';
      return true;
    case kSetStopSize:
      if (a.value != kStopOne && a.value != kStopTwo) return false;
      s->stopBits = int(a.value);
      return true;
  }
  return false;
}

std::string Disagreement(const serial::LineSettings& asked, const Answer& a) {
  serial::LineSettings reported = asked;
  if (ApplyAnswer(a, &reported) &&
      serial::SettingsText(reported) == serial::SettingsText(asked))
    return "";
  Answer wanted;
  wanted.command = a.command;
  const std::string request = SettingRequests(asked)[a.command - 1];
  ParseAnswer(Byte(kServerOffset + a.command) + request.substr(1), &wanted);
  return "the server set " + ValueText(a) + ", not " + ValueText(wanted);
}

}  // namespace rfc2217
