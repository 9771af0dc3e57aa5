// A TCP port that waits for hosts, one connection at a time: the
// simulator's --listen. Each accepted connection is a port of its own.
#ifndef ZUMIK_TOOLS_SERIAL_TCP_LISTENER_H
#define ZUMIK_TOOLS_SERIAL_TCP_LISTENER_H

#include <memory>
#include <string>

#include "net_address.h"
#include "port.h"

namespace serial {

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds and listens; port 0 takes one the system picks. False with a
  // reason.
  bool Listen(const NetAddress& address, std::string* error);
  // The address bound, as a host names it: "tcp:127.0.0.1:41234".
  const std::string& name() const { return name_; }

  // Waits for the next connection until the deadline. The connection's
  // port, or null with *result telling why (kTimeout, kInterrupted by one
  // of the signals, kError).
  std::unique_ptr<Port> Accept(Deadline deadline, const sigset_t* signals,
                               PortResult* result);

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_TCP_LISTENER_H
