// The reference host's side of the line: a port (any kind), the advisory
// lock on it, and the I/O of one exchange with its deadlines. A hang-up or
// an I/O error means the line has gone; what to do then is the poller's.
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
  // Collects an answer into *answer: until `expected` bytes have come (a
  // negative value: until no byte has come for gapMs after the first), or
  // until timeoutMs have passed since the call; what came, possibly
  // nothing. Bytes that `noise` rules out are dropped as they come, into
  // *dropped when it is given, and do not count towards `expected`.
  bool Collect(int expected, int timeoutMs, int gapMs, const NoiseFilter& noise,
               std::string* answer, std::string* dropped = nullptr);

  // Waits at most timeoutMs for bytes and appends what has come to *bytes;
  // for a program that only listens.
  bool Listen(int timeoutMs, std::string* bytes);

  // After an exchange whose answer did not come whole: the instrument may
  // still answer, and an ASCII answer carries no station that would tell
  // it from the next one's. Listens for guardMs, and on while bytes keep
  // coming within gapMs of each other, and drops what comes into *late;
  // *lastAt is when its last byte came. The line is quiet after it.
  bool Guard(int guardMs, int gapMs, std::string* late,
             serial::Deadline* lastAt);

  // "hung up", or the error of the call that failed.
  const std::string& gone() const { return gone_; }

 private:
  bool Fail(const serial::PortResult& r);

  std::unique_ptr<serial::Port> port_;
  serial::LineLock lock_;
  bool force_;
  std::string gone_;
  // Nothing is left on the line: the last answer came whole, or the
  // guard has listened after it. A flush has nothing to drop then.
  bool quiet_ = false;
};

// The guard's default: the timeout again, so that an answer up to twice
// -t late is caught, and the time of 16 characters at the line's rate on
// top, for the answer to come whole.
int DefaultGuardMs(int timeoutMs, int baud);

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_LINE_H
