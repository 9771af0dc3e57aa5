/*
 * Turns option texts into LineSettings, and these into text for messages or into a termios. The
 * baud table serves both ParseBaud and ApplyLineSettings, so a rate the parser accepts is one the
 * set-up can apply. RS-485 settings are only parsed, checked against the kind of line and put into
 * words here; ApplyLineSettings does not look at them.
 */
#include "line_settings.h"

#include <vector>

#include "command_line.h"
#include "net_address.h"

namespace serial {

namespace {

struct BaudEntry {
  int rate;
  speed_t code;
};

// The B constants are codes that need not equal the rate, hence the table. A new row is accepted
// by the parser at once; kBaudLimits, which states the range, must be kept in step.
const BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},        {134, B134},
    {150, B150},       {200, B200},       {300, B300},        {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},      {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},    {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800},  {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

bool BaudCode(int baud, speed_t* code) {
  for (const BaudEntry& e : kBauds)
    if (e.rate == baud) {
      *code = e.code;
      return true;
    }
  return false;
}

tcflag_t SizeFlag(int dataBits) {
  switch (dataBits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    // 8 lands here, and so does any value outside 5 to 7.
    default:
      return CS8;
  }
}

}  // namespace

const char* const kBaudLimits = "a standard rate from 50 to 1000000";
const char* const kDataBitsLimits = "7 or 8 (binary frames need 8)";
const char* const kParityLimits = "none, even or odd";
const char* const kStopBitsLimits = "1 or 2";
const char* const kRs485Limits =
    "off, or rts-on-send or rts-after-send with ,before=MS and ,after=MS "
    "(0 to 100), e.g. rts-on-send,after=1";

std::string CharacterFrameText(const LineSettings& s) {
  // The leading string makes + append parity as a character: 8, 'N' and 1 give "8N1".
  return std::to_string(s.dataBits) + s.parity + std::to_string(s.stopBits);
}

std::string SettingsText(const LineSettings& s) {
  const std::string rs485 = Rs485Text(s.rs485);
  return std::to_string(s.baud) + " " + CharacterFrameText(s) +
         (rs485.empty() ? "" : " " + rs485);
}

std::string Rs485Text(const Rs485Settings& r) {
  if (r.mode == Rs485Settings::kAsFound) return "";
  if (r.mode == Rs485Settings::kOff) return "RS-485 off";
  return std::string("RS-485 RTS ") +
         (r.mode == Rs485Settings::kRtsOnSend ? "on send" : "after send") +
         ", " + std::to_string(r.beforeMs) + " ms before, " +
         std::to_string(r.afterMs) + " ms after";
}

std::string CheckRs485(const std::string& lineName,
                       const LineSettings& settings) {
  if (settings.rs485.mode == Rs485Settings::kAsFound ||
      NetKind(lineName) == NetAddress::kNone)
    return "";
  return "--rs485 needs a serial device: the direction of " + lineName +
         "'s line is switched by its device server (set RS-485 there)";
}

bool ParseRs485(const std::string& text, LineSettings* settings) {
  constexpr int kMostDelayMs = 100;
  const std::vector<std::string> parts = cli::Split(text, ',');
  // Starts from the defaults, so a delay left out becomes 0 and does not keep an earlier option's
  // value.
  Rs485Settings r;
  const std::string mode = cli::Lower(parts[0]);
  // "off" takes no delays: "off,after=1" has two parts, matches no branch and is refused.
  if (mode == "off" && parts.size() == 1)
    r.mode = Rs485Settings::kOff;
  else if (mode == "rts-on-send")
    r.mode = Rs485Settings::kRtsOnSend;
  else if (mode == "rts-after-send")
    r.mode = Rs485Settings::kRtsAfterSend;
  else
    return false;
  bool before = false, after = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    // The delays may come in either order but once each. In "rts-on-send,after=1" the second part
    // selects after, and the text behind '=' sets afterMs to 1 while beforeMs stays 0.
    bool* seen = p.rfind("before=", 0) == 0  ? &before
                 : p.rfind("after=", 0) == 0 ? &after
                                             : nullptr;
    if (seen == nullptr || *seen) return false;
    *seen = true;
    int* delay = seen == &before ? &r.beforeMs : &r.afterMs;
    if (!cli::ParseInteger(p.substr(p.find('=') + 1), 0, kMostDelayMs, delay))
      return false;
  }
  // Stored only once every part has passed, so a bad delay leaves the old settings whole.
  settings->rs485 = r;
  return true;
}

bool IsSupportedBaud(int baud) {
  speed_t code;
  return BaudCode(baud, &code);
}

bool ParseBaud(const std::string& text, LineSettings* settings) {
  int baud = 0;
  // The upper bound only limits the number read; the table decides. 2000000 is within the bound
  // but has no row, so it is refused.
  if (!cli::ParseInteger(text, 1, 4000000, &baud) || !IsSupportedBaud(baud))
    return false;
  settings->baud = baud;
  return true;
}

bool ParseDataBits(const std::string& text, LineSettings* settings) {
  return cli::ParseInteger(text, 7, 8, &settings->dataBits);
}

bool ParseStopBits(const std::string& text, LineSettings* settings) {
  return cli::ParseInteger(text, 1, 2, &settings->stopBits);
}

bool ParseParity(const std::string& text, LineSettings* settings) {
  const std::string v = cli::Lower(text);
  if (v == "none" || v == "n")
    settings->parity = 'N';
  else if (v == "even" || v == "e")
    settings->parity = 'E';
  else if (v == "odd" || v == "o")
    settings->parity = 'O';
  else
    return false;
  return true;
}

bool ApplyLineSettings(const LineSettings& settings, termios* t) {
  speed_t speed;
  // Looked up before t is touched, so an unsupported rate leaves it unchanged.
  if (!BaudCode(settings.baud, &speed)) return false;
  // Must come before the flags below, since cfmakeraw itself sets eight data bits and turns parity
  // off.
  cfmakeraw(t);
  cfsetispeed(t, speed);
  cfsetospeed(t, speed);
  // Cleared first because the flags are then only added: a PARODD or CSTOPB left from the device's
  // earlier state would otherwise remain.
  t->c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, and CREAD turns the receiver on.
  t->c_cflag |= SizeFlag(settings.dataBits) | CLOCAL | CREAD;
  if (settings.parity != 'N') t->c_cflag |= PARENB;
  // PARODD only selects the sense of PARENB: 7E1 sets CS7 and PARENB, and 7O1 adds PARODD.
  if (settings.parity == 'O') t->c_cflag |= PARODD;
  if (settings.stopBits == 2) t->c_cflag |= CSTOPB;
  t->c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  // INPCK turns the check on and IGNPAR drops the bad character; with INPCK alone it would be read
  // as a zero byte.
  if (settings.parity != 'N') t->c_iflag |= INPCK | IGNPAR;
  t->c_cc[VMIN] = 0;  // reads never block; poll() does the waiting
  t->c_cc[VTIME] = 0;
  return true;
}

}  // namespace serial
