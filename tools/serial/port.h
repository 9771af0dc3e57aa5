// A byte line to instruments behind one small interface: open, write, wait
// and read with a deadline, flush, close. A serial device is one kind;
// other kinds of line (network ports) are others. A port reports what
// happened and acts on none of it: what a hang-up means, how long to wait
// for an answer, whether to lock the line and what to trace is decided by
// its user.
#ifndef ZUMIK_TOOLS_SERIAL_PORT_H
#define ZUMIK_TOOLS_SERIAL_PORT_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "line_settings.h"

namespace serial {

enum class PortStatus {
  kOk,       // done; a read returns at least one byte
  kTimeout,  // the deadline passed first
  kHangUp,   // the far end has gone; nothing more will come
  kError     // the call failed; see error
};

struct PortResult {
  PortStatus status = PortStatus::kOk;
  std::size_t bytes = 0;  // read or written
  int error = 0;          // errno, for kError
};

// Milliseconds on the monotonic clock: the time base of every deadline.
long long NowMs();

class Port {
 public:
  virtual ~Port() = default;

  // As the user named the line, e.g. "/dev/ttyUSB0".
  virtual const std::string& name() const = 0;
  // The settings in force, for the trace: "9600 8N1".
  virtual std::string settingsText() const = 0;

  // Opens (again, after a Close) the line; false with a reason.
  virtual bool Open(std::string* error) = 0;
  virtual void Close() = 0;
  virtual bool isOpen() const = 0;

  // Drops every byte that has come and not been read.
  virtual PortResult Flush() = 0;
  // Writes all the bytes and waits until they have left the port, or
  // until the deadline.
  virtual PortResult Write(const std::string& bytes, long long deadlineMs) = 0;
  // Waits until bytes come or the deadline passes, and reads at most size
  // of them.
  virtual PortResult Read(char* buffer, std::size_t size,
                          long long deadlineMs) = 0;

  // After Open: settings asked for that the line does not apply (worth a
  // warning), and controls it lacks (worth a note in the trace).
  virtual const std::vector<std::string>& warnings() const = 0;
  virtual const std::vector<std::string>& notes() const = 0;
  // The descriptor an advisory lock on the line goes on; -1 when the line
  // has none that other programs would see.
  virtual int lockHandle() const = 0;
};

// The port that a line specification names. Today every specification is
// the path of a terminal device.
std::unique_ptr<Port> MakePort(const std::string& spec,
                               const LineSettings& settings);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_PORT_H
