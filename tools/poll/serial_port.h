// A small termios layer: opens a serial device raw with the line settings,
// sends a frame, and collects its answer.
#ifndef ZUMIK_TOOLS_POLL_SERIAL_PORT_H
#define ZUMIK_TOOLS_POLL_SERIAL_PORT_H

#include <termios.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "line_settings.h"

namespace zpoll {

using SerialSettings = serial::LineSettings;
using serial::IsSupportedBaud;

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens and configures the device; false with a reason when it cannot.
  // Controls a device may lack (a pseudo-terminal has no modem lines and no
  // serial driver settings) are left out and listed in unavailable().
  bool Open(const std::string& path, const SerialSettings& settings,
            std::string* error);
  void Close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Drops every byte that has arrived and not been read, so that a late
  // answer to an earlier frame is never taken for the next one.
  void FlushInput();
  // Writes the whole frame and waits until it has left; false on error.
  bool Send(const std::string& bytes);
  // How many leading bytes of what has come so far are no part of the
  // answer.
  using NoiseFilter = std::function<std::size_t(const std::string& received)>;
  // Collects an answer: until `expected` bytes have come (a negative value:
  // until no byte has come for gapMs after the first), or until timeoutMs
  // have passed since the call. Returns what came, possibly nothing. Bytes
  // that `noise` rules out are dropped as they come, into *dropped when it
  // is given, and do not count towards `expected`.
  std::string Collect(int expected, int timeoutMs, int gapMs,
                      const NoiseFilter& noise = NoiseFilter(),
                      std::string* dropped = nullptr);

  const std::vector<std::string>& unavailable() const { return unavailable_; }

 private:
  bool Configure(const SerialSettings& settings, std::string* error);
  void SetOptionalControls();

  int fd_ = -1;
  std::vector<std::string> unavailable_;
};

}  // namespace zpoll

#endif  // ZUMIK_TOOLS_POLL_SERIAL_PORT_H
