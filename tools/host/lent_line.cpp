/*
 * Connects a tool to a gateway's Unix socket and carries requests out and answers back as whole
 * messages. Open has to succeed before Send and Next are of use. Both Open and Next take messages
 * from in_ and call Fill for more bytes only when none is whole. The first failure is kept in
 * gone_; after it Send and Fill refuse at once, but messages already in in_ can still be taken.
 */
#include "lent_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"

namespace host {

LentLine::~LentLine() {
  if (fd_ >= 0) ::close(fd_);
}

bool LentLine::Open(std::string* error) {
  sockaddr_un a{};
  // A path as long as sun_path is refused too, because the copy below includes the terminating
  // zero.
  if (path_.empty() || path_.size() >= sizeof a.sun_path) {
    *error = "'" + path_ + "' is no socket's path";
    return false;
  }
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
  // From here on the destructor closes the socket, also when Open fails later.
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 ||
      ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    *error = std::strerror(errno);
    if (errno == ECONNREFUSED || errno == ENOENT)
      *error += " (is the gateway running, with this lend path?)";
    return false;
  }
  ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  // One deadline covers the whole greeting, in however many reads it comes.
  const serial::Deadline deadline = serial::DeadlineIn(kHelloMs);
  std::string message;
  while (!in_.Next(&message)) {
    const Wait w = Fill(deadline);
    if (w == Wait::kTimeout) {
      *error = "the gateway did not greet within " +
               std::to_string(kHelloMs / 1000) + " s";
      return false;
    }
    if (w != Wait::kAnswer) {
      *error = w == Wait::kStopped ? "stopped" : gone_;
      return false;
    }
  }
  return lend::ParseGreeting(message, &hello_, error);
}

LentLine::Wait LentLine::Fail(const std::string& why) {
  // The first reason stays; later failures are mostly its consequences.
  if (gone_.empty()) gone_ = why;
  return Wait::kGone;
}

LentLine::Wait LentLine::Fill(serial::Deadline deadline) {
  if (!gone_.empty()) return Wait::kGone;
  char buffer[4096];
  const serial::PortResult r =
      serial::ReadFd(fd_, serial::Descriptor::kSocket, buffer, sizeof buffer,
                     deadline, signals_);
  switch (r.status) {
    case serial::PortStatus::kOk:
      in_.Add(buffer, r.bytes);
      if (in_.overflowed()) return Fail("the gateway sent an endless line");
      return Wait::kAnswer;
    case serial::PortStatus::kTimeout:
      return Wait::kTimeout;
    case serial::PortStatus::kInterrupted:
      return Wait::kStopped;
    case serial::PortStatus::kHangUp:
      return Fail("the gateway closed the connection");
    case serial::PortStatus::kError:
      break;
  }
  return Fail(std::strerror(r.error));
}

bool LentLine::Send(const lend::Request& request) {
  if (!gone_.empty()) return false;
  const serial::PortResult r = serial::WriteFd(fd_, serial::Descriptor::kSocket,
                                               lend::RequestMessage(request),
                                               serial::kNoDeadline, signals_);
  if (r.status == serial::PortStatus::kOk) return true;
  // A stop signal makes Send return false without marking the line as gone, so gone() stays empty.
  if (r.status != serial::PortStatus::kInterrupted)
    Fail(r.status == serial::PortStatus::kHangUp
             ? "the gateway closed the connection"
             : std::strerror(r.error));
  return false;
}

// What the gateway says last before it closes (its stop, a request it did
// not understand) is why the line has gone.
LentLine::Wait LentLine::Next(serial::Deadline deadline, lend::Answer* answer) {
  std::string message;
  // One read can bring several messages, so those already held are handed out before the socket is
  // waited on.
  while (!in_.Next(&message)) {
    const Wait w = Fill(deadline);
    if (w != Wait::kAnswer) return w;
  }
  std::string why;
  if (!lend::ParseAnswer(message, answer, &why)) return Fail(why);
  return Wait::kAnswer;
}

}  // namespace host
