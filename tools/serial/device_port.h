// The port of a terminal device: a serial line or a pseudo-terminal.
#ifndef ZUMIK_TOOLS_SERIAL_DEVICE_PORT_H
#define ZUMIK_TOOLS_SERIAL_DEVICE_PORT_H

#include "port.h"
#include "raw_line.h"

namespace serial {

class DevicePort : public Port {
 public:
  DevicePort(const std::string& path, const LineSettings& settings);
  ~DevicePort() override;
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  const std::string& name() const override { return path_; }
  std::string settingsText() const override;
  bool Open(std::string* error) override;
  void Close() override;
  bool isOpen() const override { return device_.fd >= 0; }
  PortResult Flush() override;
  PortResult Write(const std::string& bytes, long long deadlineMs) override;
  PortResult Read(char* buffer, std::size_t size,
                  long long deadlineMs) override;
  const std::vector<std::string>& warnings() const override {
    return device_.warnings;
  }
  const std::vector<std::string>& notes() const override {
    return device_.notes;
  }
  int lockHandle() const override { return device_.fd; }

 private:
  // Waits for the events until the deadline: kOk when they came.
  PortResult Wait(short events, long long deadlineMs, short* revents);

  std::string path_;
  LineSettings settings_;
  OpenedDevice device_;
};

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_DEVICE_PORT_H
