// A byte line to instruments behind one small interface: open, write, wait
// and read with a deadline, flush, close. Three kinds sit behind it: a
// terminal device (a serial line or a pseudo-terminal), a raw TCP stream
// and a telnet connection with the COM-PORT-OPTION, both to a serial device
// server. A port reports what happened and acts on none of it: what a
// hang-up means, how long to wait for an answer, whether to lock the line
// and what to trace is decided by its user.
#ifndef ZUMIK_TOOLS_SERIAL_PORT_H
#define ZUMIK_TOOLS_SERIAL_PORT_H

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "line_settings.h"

namespace serial {

enum class PortStatus {
  kOk,           // done; a read returns at least one byte
  kTimeout,      // the deadline passed first
  kHangUp,       // the far end has gone; nothing more will come
  kError,        // the call failed; see error
  kInterrupted,  // a signal of the wait set came (see SetWaitSignals)
};

struct PortResult {
  PortStatus status = PortStatus::kOk;
  std::size_t bytes = 0;  // read or written, also when the call ended early
  int error = 0;          // errno, for kError
};

// Every deadline is a point on the monotonic clock.
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
constexpr Deadline kNoDeadline = Deadline::max();
Deadline DeadlineIn(long long ms);

class Port {
 public:
  virtual ~Port() = default;

  // As the user named the line: "/dev/ttyUSB0", "tcp:10.0.0.5:4001".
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
  // until the deadline (a deadline already past writes what the port takes
  // at once). bytes: how many of them the port took; the rest are the
  // caller's to send again or to drop, never kept by the port.
  virtual PortResult Write(const std::string& bytes, Deadline deadline) = 0;
  // Waits until bytes come or the deadline passes, and reads at most size
  // of them.
  virtual PortResult Read(char* buffer, std::size_t size,
                          Deadline deadline) = 0;

  // After Open: settings asked for that the line does not apply (worth a
  // warning), and controls it lacks (worth a note in the trace).
  virtual const std::vector<std::string>& warnings() const = 0;
  virtual const std::vector<std::string>& notes() const = 0;
  // The descriptor an advisory lock on the line goes on; -1 when the line
  // has none that other programs would see.
  virtual int lockHandle() const = 0;

  // True when a network line's server closed the connection at once after
  // accepting it (a device server whose port is busy or not allowed to
  // this host: ser2net says "Port's device already in use"); refusal()
  // is then what it said, in printable text, possibly nothing.
  virtual bool refused() const { return false; }
  virtual const std::string& refusal() const;

  // From now on, a network line whose far end sends more than a serial
  // line behind it could carry (FloodWatch) is broken: a read or a flush
  // fails with kError, and flood() says what came (empty before). A
  // terminal device carries no more than its rate: it is never flooded.
  virtual void WatchForFlood() {}
  virtual const std::string& flood() const;

  // What a call that ended in kError tells, for a message: the flood that
  // broke the line, or the words of its errno, unless the port knows
  // better (a telnet port names the telnet fault that broke the line).
  virtual std::string failureText(const PortResult& r) const;

  // The signal mask in force while a wait of this port blocks (ppoll): a
  // program that keeps its stop signals blocked lets them in only there,
  // and a signal that comes ends the wait with kInterrupted. Without one,
  // a signal ends no wait: the deadline bounds it.
  // A port that waits through another port hands the mask on.
  virtual void SetWaitSignals(const sigset_t* mask) { waitSignals_ = mask; }

 protected:
  const sigset_t* waitSignals() const { return waitSignals_; }

 private:
  const sigset_t* waitSignals_ = nullptr;
};

// The port a line name stands for:
//   tcp:HOST:PORT      a raw TCP byte stream (a device server, ser2net)
//   rfc2217:HOST:PORT  telnet with the COM-PORT-OPTION, which also sets the
//                      far line's rate and character frame
//   anything else      the path of a terminal device
// HOST is a name or an address, an IPv6 address in brackets. The
// name must have passed CheckPortName.
std::unique_ptr<Port> MakePort(const std::string& lineName,
                               const LineSettings& settings);

// "the device server refused the connection: WORDS" (or without words).
std::string RefusalText(const std::string& words);

// Empty when MakePort can take the name, else what is wrong with
// it.
std::string CheckPortName(const std::string& lineName);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_PORT_H
