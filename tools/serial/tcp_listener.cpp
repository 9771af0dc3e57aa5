/*
 * Listens on a TCP address and turns accepted connections into Port objects. Listen must succeed
 * first: it binds the first resolved address that works and builds name_ from the port in use.
 * Accept then waits on that socket and gives the name to each TcpPort.
 */
#include "tcp_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"
#include "tcp_port.h"

namespace serial {

namespace {

// Hosts beyond the one being served wait in the queue, not refused.
constexpr int kBacklog = 4;

int Bound(const addrinfo& a) {
  const int fd = ::socket(
      a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, a.ai_addr, a.ai_addrlen) == 0 && ::listen(fd, kBacklog) == 0)
    return fd;
  // close may overwrite errno, which Listen reads to report why this address failed.
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

int BoundPort(int fd) {
  sockaddr_storage s{};
  socklen_t size = sizeof s;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &size) != 0) return 0;
  if (s.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

}  // namespace

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpListener::Listen(const NetAddress& address, std::string* error) {
  const AddressList found = Resolve(address, true, error);
  if (!found) return false;
  const std::string asked = NetAddressText(address);
  int err = EADDRNOTAVAIL;
  // Stops at the first address that binds; if none does, the error of the last one tried is
  // reported.
  for (const addrinfo* a = found.get(); a != nullptr && fd_ < 0;
       a = a->ai_next) {
    fd_ = Bound(*a);
    if (fd_ < 0) err = errno;
  }
  if (fd_ < 0) {
    *error = "cannot listen on " + asked + ": " + std::strerror(err);
    return false;
  }
  NetAddress bound = address;
  bound.kind = NetAddress::kTcp;
  // Asked for port 0, the kernel picks a free one, say 40123, and the name has to show that
  // number.
  bound.port = BoundPort(fd_);
  name_ = NetAddressText(bound);
  return true;
}

std::unique_ptr<Port> TcpListener::Accept(Deadline deadline,
                                          const sigset_t* signals,
                                          PortResult* result) {
  // A waiting host may vanish between the poll and accept4. The non-blocking socket then gives an
  // error instead of hanging, and the loop waits again under the same deadline.
  for (;;) {
    short revents = 0;
    *result = WaitFd(fd_, POLLIN, deadline, signals, &revents);
    if (result->status != PortStatus::kOk) return nullptr;
    const int fd =
        ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      SetUpConnection(fd);
      return std::unique_ptr<Port>(new TcpPort(fd, name_));
    }
    // A host that gave up before it was accepted is no failure.
    if (errno != EAGAIN && errno != ECONNABORTED && errno != EINTR) {
      *result = StatusOf(PortStatus::kError, errno);
      return nullptr;
    }
  }
}

}  // namespace serial
