// The master side of a pseudo-terminal of the program's own: the line of a
// simulator that makes one. Hosts open its slave side as a device.
#ifndef ZUMIK_TOOLS_SERIAL_PTY_PORT_H
#define ZUMIK_TOOLS_SERIAL_PTY_PORT_H

#include "port.h"
#include "raw_line.h"

namespace serial {

class PtyPort : public Port {
 public:
  PtyPort() = default;
  ~PtyPort() override;
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // The slave's path, once open.
  const std::string& name() const override { return pty_.slavePath; }
  std::string settingsText() const override;
  // Makes a new pseudo-terminal.
  bool Open(std::string* error) override;
  void Close() override;
  bool isOpen() const override { return pty_.master >= 0; }
  PortResult Flush() override;
  PortResult Write(const std::string& bytes, Deadline deadline) override;
  PortResult Read(char* buffer, std::size_t size, Deadline deadline) override;
  const std::vector<std::string>& warnings() const override { return none_; }
  const std::vector<std::string>& notes() const override { return none_; }
  int lockHandle() const override { return -1; }

 private:
  Pty pty_;
  std::vector<std::string> none_;
};

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_PTY_PORT_H
