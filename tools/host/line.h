// The reference host's side of the line: a port (any kind), the advisory
// lock on it, and the I/O of one exchange with its deadlines. A hang-up or
// an I/O error means the line has gone; what to do then is the poller's.
#ifndef ZUMIK_TOOLS_HOST_LINE_H
#define ZUMIK_TOOLS_HOST_LINE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "port.h"

namespace host {

class Line {
 public:
  // force: use the line even when another program holds its lock.
  Line(std::unique_ptr<serial::Port> port, bool force);

  // Opens the port and locks it. False with a reason; *inUse tells that
  // another program holds the lock.
  bool Open(std::string* error, bool* inUse = nullptr);
  void Close() { port_->Close(); }
  const serial::Port& port() const { return *port_; }

  // The three steps of an exchange; each is false once the line has gone,
  // and gone() says how.
  // Drops every byte that has come, so that a late answer to an earlier
  // frame is never taken for the next one.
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

  // "hung up", or the error of the call that failed.
  const std::string& gone() const { return gone_; }

 private:
  bool Fail(const serial::PortResult& r);

  std::unique_ptr<serial::Port> port_;
  bool force_;
  std::string gone_;
};

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_LINE_H
