// The reference host's side of the line: a port (any kind), the advisory
// lock on it, and the I/O of one exchange with its deadlines. A hang-up, an
// I/O error or a network peer that floods it (serial::FloodWatch) means
// the line has gone; what to do then is the poller's.
#ifndef ZUMIK_TOOLS_HOST_LINE_H
#define ZUMIK_TOOLS_HOST_LINE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line_lock.h"
#include "port.h"

namespace host {

class Line {
 public:
  // force: use the line even when another program holds its lock.
  Line(std::unique_ptr<serial::Port> port, bool force);

  // Opens the port and locks it (serial::LineLock: flock and the UUCP
  // lock file). False with a reason; *inUse tells that another program
  // holds the lock.
  bool Open(std::string* error, bool* inUse = nullptr);
  void Close();
  const serial::Port& port() const { return *port_; }
  // After Open: the port's warnings and the lock's.
  std::vector<std::string> warnings() const;

  // The three steps of an exchange; each is false once the line has gone,
  // and gone() says how.
  // Drops every byte that has come, so that a late answer to an earlier
  // frame is never taken for the next one. After a whole answer or a
  // guard there is none to drop, and the port is not asked.
  bool Flush();
  // Writes the whole frame and waits until it has left.
  bool Send(const std::string& frame, int timeoutMs);
  // How many leading bytes of what has come so far are no part of the
  // answer.
  using NoiseFilter = std::function<std::size_t(const std::string& received)>;
  // Bytes that an exchange drops as noise: the first kNoiseKept of them,
  // for the trace, and how many there were in all.
  struct Noise {
    static constexpr std::size_t kNoiseKept = 256;
    std::string kept;
    std::size_t bytes = 0;
  };
  // Collects an answer into *answer: until `expected` bytes have come (a
  // negative value: until no byte has come for gapMs after the first), or
  // until timeoutMs have passed since the call, whatever else keeps
  // coming; what came, possibly nothing. Bytes that `noise` rules out are
  // dropped as they come, into *dropped when it is given, and do not count
  // towards `expected`.
  // A stop signal cuts the wait to kStopGraceMs; an answer that is not
  // whole by then leaves Collect false with interrupted().
  static constexpr int kStopGraceMs = 200;
  bool Collect(int expected, int timeoutMs, int gapMs, const NoiseFilter& noise,
               std::string* answer, Noise* dropped = nullptr);

  // Waits at most timeoutMs for bytes and appends what has come to *bytes;
  // for a program that only listens.
  bool Listen(int timeoutMs, std::string* bytes);

  // After an exchange whose answer did not come whole: the instrument may
  // still answer, and an ASCII answer carries no station that would tell
  // it from the next one's. Listens for guardMs, and on while bytes keep
  // coming within gapMs of each other (at most twice guardMs in all, so
  // that a flood does not hold it), and drops what comes into *late;
  // *lastAt is when its last byte came. The line is quiet after it.
  bool Guard(int guardMs, int gapMs, Noise* late, serial::Deadline* lastAt);

  // Calls keepAlive before each frame and at least every everyMs while an
  // answer or the guard is waited for (everyMs 0: never): a program that
  // tells a watchdog it lives goes on telling it through an exchange with a
  // long timeout.
  void SetKeepAlive(std::function<void()> keepAlive, int everyMs);

  // "hung up", or the error of the call that failed.
  const std::string& gone() const { return gone_; }
  // The last step that was false ended at a stop signal, not because the
  // line has gone.
  bool interrupted() const { return interrupted_; }

 private:
  bool Fail(const serial::PortResult& r);
  // The port's read, with the keep-alive called while it waits.
  serial::PortResult Read(char* buffer, std::size_t size,
                          serial::Deadline deadline);
  // The deadline of a wait: the step's own, or the next keep-alive's.
  serial::Deadline WaitUntil(serial::Deadline deadline) const;
  // The step's wait ended at the keep-alive's deadline, not its own: true
  // after calling it.
  bool KeptAlive(const serial::PortResult& r, serial::Deadline deadline);

  std::unique_ptr<serial::Port> port_;
  serial::LineLock lock_;
  bool force_;
  std::string gone_;
  bool interrupted_ = false;
  // Nothing is left on the line: the last answer came whole, or the
  // guard has listened after it. A flush has nothing to drop then.
  bool quiet_ = false;
  std::function<void()> keepAlive_;
  int keepAliveMs_ = 0;
};

// The guard's default: the timeout again, so that an answer up to twice
// -t late is caught, and the time of 16 characters at the line's rate on
// top, for the answer to come whole.
int DefaultGuardMs(int timeoutMs, int baud);

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_LINE_H
