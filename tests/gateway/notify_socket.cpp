/*
 * Stands in for systemd's end of the notification protocol. The constructor binds an abstract
 * datagram socket and starts a thread that splits each datagram into lines and stores them with
 * their arrival time. SetEnvironment publishes the name through the process environment, so it
 * must run before the program under test is started. Notices and WaitFor read the list under the
 * mutex the thread writes it with.
 */
#include "notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "child_process.h"

namespace gwtest {

using testsupport::MonotonicSeconds;
using testsupport::SleepSeconds;

NotifySocket::NotifySocket() {
  static std::atomic<int> made{0};
  name_ = "zumik-notify-" + std::to_string(::getpid()) + "-" +
          std::to_string(++made);
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  // Abstract: a name with a leading NUL, which systemd writes as '@'.
  std::memcpy(a.sun_path + 1, name_.data(), name_.size());
  // The length ends an abstract name: with sizeof a, the trailing NULs would count as part of it,
  // and a sender using the bare name would miss the socket.
  const socklen_t size = socklen_t(sizeof(sa_family_t) + 1 + name_.size());
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread(&NotifySocket::Receive, this);
}

NotifySocket::~NotifySocket() {
  // The thread sees the flag after at most one 50 ms poll; closing only after the join keeps it
  // from polling a closed descriptor.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
}

void NotifySocket::SetEnvironment(double watchdogSeconds) {
  ::setenv("NOTIFY_SOCKET", ("@" + name_).c_str(), 1);
  if (watchdogSeconds > 0)
    ::setenv("WATCHDOG_USEC",
             std::to_string(long(watchdogSeconds * 1e6)).c_str(), 1);
}

void NotifySocket::Receive() {
  while (!stopping_ && fd_ >= 0) {
    pollfd p = {fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) continue;
    const double at = MonotonicSeconds();
    std::istringstream lines(std::string(buffer, std::size_t(n)));
    std::string line;
    std::lock_guard<std::mutex> lock(mutex_);
    while (std::getline(lines, line))
      if (!line.empty()) notices_.push_back({line, at});
  }
}

std::vector<NotifySocket::Notice> NotifySocket::Notices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notices_;
}

// Searches all notices so far, so one that came before the call counts too. Each round works on a
// copy, leaving the mutex free during the sleep.
bool NotifySocket::WaitFor(const std::string& text, double seconds) const {
  const double until = MonotonicSeconds() + seconds;
  do {
    for (const Notice& n : Notices())
      if (n.text.find(text) != std::string::npos) return true;
    SleepSeconds(0.02);
  } while (MonotonicSeconds() < until);
  return false;
}

}  // namespace gwtest
