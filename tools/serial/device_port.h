// The port of a terminal device: a serial line or the slave side of a
// pseudo-terminal.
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
  PortResult Write(const std::string& bytes, Deadline deadline) override;
  PortResult Read(char* buffer, std::size_t size, Deadline deadline) override;
  const std::vector<std::string>& warnings() const override {
    return device_.warnings;
  }
  const std::vector<std::string>& notes() const override {
    return device_.notes;
  }
  int lockHandle() const override { return device_.fd; }

 private:
  std::string path_;
  LineSettings settings_;
  OpenedDevice device_;
};

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_DEVICE_PORT_H
