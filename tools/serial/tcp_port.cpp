#include "tcp_port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"

namespace serial {

namespace {

// A server that has not answered a connection attempt by then is taken
// for absent.
constexpr long long kConnectMs = 5000;

// A device server that refuses a connection says why and closes it at
// once. Open waits this long for such a close before anything is written
// (a write would meet the closed connection with a reset, which loses the
// words), and keeps up to kWordsKept bytes of them, in printable text.
constexpr long long kRefusalWaitMs = 50;
constexpr long long kCloseAfterWordsMs = 5;
constexpr std::size_t kWordsKept = 256;

// One attempt at one address; the socket, or -1 with errno set.
int ConnectTo(const addrinfo& a, Deadline deadline) {
  const int fd = ::socket(
      a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return fd;
  int err = errno;
  if (err == EINPROGRESS) {
    short revents = 0;
    const PortResult waited = WaitFd(fd, POLLOUT, deadline, nullptr, &revents);
    socklen_t size = sizeof err;
    if (waited.status == PortStatus::kTimeout)
      err = ETIMEDOUT;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0)
      err = errno;
    if (err == 0) return fd;
  }
  ::close(fd);
  errno = err;
  return -1;
}

}  // namespace

void SetUpConnection(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TcpPort::TcpPort(const NetAddress& address, const LineSettings& settings,
                 const std::string& name)
    : address_(address), name_(name.empty() ? NetAddressText(address) : name) {
  const LineSettings usual;
  if (SettingsText(settings) != SettingsText(usual))
    warnings_.push_back(
        "a raw TCP port does not set the line: " + SettingsText(settings) +
        " is for the device server to set (rfc2217: sets it)");
}

TcpPort::TcpPort(int fd, const std::string& name)
    : name_(name), fd_(fd), accepted_(true) {}

TcpPort::~TcpPort() { Close(); }

std::string TcpPort::settingsText() const {
  return "raw TCP (the device server sets the line)";
}

bool TcpPort::Open(std::string* error) {
  if (accepted_) {
    *error = name_ + ": an accepted connection cannot be opened again";
    return false;
  }
  Close();
  const AddressList found = Resolve(address_, false, error);
  if (!found) return false;
  const Deadline deadline = DeadlineIn(kConnectMs);
  int err = ECONNREFUSED;
  for (const addrinfo* a = found.get(); a != nullptr && fd_ < 0;
       a = a->ai_next) {
    fd_ = ConnectTo(*a, deadline);
    if (fd_ < 0) err = errno;
  }
  if (fd_ < 0) {
    *error = name_ + ": " + std::strerror(err);
    return false;
  }
  SetUpConnection(fd_);
  words_.clear();
  refused_ = false;
  floodWatch_.Reset();
  if (!ClosedAtOnce()) return true;
  *error = name_ + ": " + RefusalText(words_);
  ::close(fd_);
  fd_ = -1;
  return false;
}

bool TcpPort::ClosedAtOnce() {
  pollfd p = {fd_, POLLIN | POLLRDHUP, 0};
  const timespec wait = {0, kRefusalWaitMs * 1000000};
  if (::ppoll(&p, 1, &wait, waitSignals()) <= 0) return false;
  // Bytes without a close: a refusal's close follows its words at once,
  // a server that talks (telnet's negotiation) stays.
  const timespec moment = {0, kCloseAfterWordsMs * 1000000};
  p.events = POLLRDHUP;
  if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0 &&
      ::ppoll(&p, 1, &moment, waitSignals()) <= 0)
    return false;
  char buffer[512];
  for (std::size_t seen = 0; seen < kDrainLimit && !refused_;) {
    const PortResult r = Heard(buffer, ReadNow(buffer, sizeof buffer));
    if (r.status != PortStatus::kOk) break;
    seen += r.bytes;
  }
  return refused_;
}

PortResult TcpPort::Heard(const char* bytes, const PortResult& r) {
  for (std::size_t i = 0; i < r.bytes && words_.size() < kWordsKept; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F)
      words_ += char(c);
    else if (!words_.empty() && words_.back() != ' ')
      words_ += ' ';
  }
  if (r.status == PortStatus::kHangUp) {
    refused_ = true;
    while (!words_.empty() && words_.back() == ' ') words_.pop_back();
  }
  return r;
}

void TcpPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

PortResult TcpPort::Watched(const PortResult& r) {
  if (!watchFlood_ || r.status != PortStatus::kOk || floodWatch_.Count(r.bytes))
    return r;
  return StatusOf(PortStatus::kError, EPROTO);
}

PortResult TcpPort::Flush() {
  return Watched(DrainFd(fd_, Descriptor::kSocket));
}

PortResult TcpPort::Write(const std::string& bytes, Deadline deadline) {
  return WriteFd(fd_, Descriptor::kSocket, bytes, deadline, waitSignals());
}

PortResult TcpPort::Read(char* buffer, std::size_t size, Deadline deadline) {
  return Watched(
      ReadFd(fd_, Descriptor::kSocket, buffer, size, deadline, waitSignals()));
}

PortResult TcpPort::ReadNow(char* buffer, std::size_t size) {
  return Watched(serial::ReadNow(fd_, Descriptor::kSocket, buffer, size));
}

}  // namespace serial
