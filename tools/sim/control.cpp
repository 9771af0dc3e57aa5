#include "control.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

const char* const kErrorPrefix = "error: ";

// Pipes take this much at once when poll says they take any: a reply
// never blocks the thread past the wake-up that ends it.
constexpr std::size_t kWriteChunk = 512;

// Writes all of text, waiting while fd takes no more; false when it
// fails or wake is signalled first.
bool WriteAll(int fd, const std::string& text, int wake) {
  std::size_t done = 0;
  while (done < text.size()) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (p[1].revents != 0 || (p[0].revents & POLLOUT) == 0) return false;
    const ssize_t n = ::write(fd, text.data() + done,
                              std::min(kWriteChunk, text.size() - done));
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) done += std::size_t(n);
  }
  return true;
}

// A socket file that a listener answers on, or that is no socket, is in
// the way; one left by a simulator that has gone is removed.
bool ClearSocketPath(const std::string& path, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISSOCK(st.st_mode)) {
    *error = path + " exists and is no socket";
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool answered =
      probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address),
                              sizeof address) == 0;
  const int err = errno;
  if (probe >= 0) ::close(probe);
  if (answered) {
    *error = path + ": another program listens on this control socket";
    return false;
  }
  if (err != ECONNREFUSED) {
    *error = path + ": " + std::strerror(err);
    return false;
  }
  ::unlink(path.c_str());
  return true;
}

std::string LongLine() {
  return std::string(kErrorPrefix) + "a line of more than " +
         std::to_string(ControlChannel::kMostLineBytes) + " bytes is refused";
}

// Only the simulator's own user (or root) may change its instruments.
bool SameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         (peer.uid == ::geteuid() || peer.uid == 0);
}

}  // namespace

std::string RunCommand(Simulator& simulator, const std::string& line) {
  Command command;
  std::string error;
  if (ParseCommand(line, &command, &error)) return simulator.Apply(command);
  return error.empty() ? "" : kErrorPrefix + error;
}

bool LoadPreset(const std::string& path, Simulator& simulator,
                std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the preset " + path + ": " + std::strerror(errno);
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string reply = RunCommand(simulator, line);
    if (reply.rfind(kErrorPrefix, 0) == 0) {
      *error = path + ":" + std::to_string(number) + ": " +
               reply.substr(std::strlen(kErrorPrefix));
      return false;
    }
  }
  return true;
}

// A source of command lines and where its replies go.
struct ControlChannel::Peer {
  int in = -1;
  int out = -1;
  bool connection = false;  // a socket peer, closed at the end
  std::string pending;      // a line not yet ended
  bool skipping = false;    // the rest of a line too long to take
  ~Peer() {
    if (connection) ::close(in);
  }
};

ControlChannel::ControlChannel(Simulator& simulator) : simulator_(simulator) {}

ControlChannel::~ControlChannel() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  peers_.clear();
  if (listener_ >= 0) ::close(listener_);
  struct stat st {};
  if (!socketPath_.empty() && ::lstat(socketPath_.c_str(), &st) == 0 &&
      st.st_dev == socketDevice_ && st.st_ino == socketInode_)
    ::unlink(socketPath_.c_str());
  if (wake_ >= 0) ::close(wake_);
}

bool ControlChannel::Open(bool standardInput, const std::string& socketPath,
                          std::string* error) {
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) {
    *error =
        std::string("cannot make the control channel: ") + std::strerror(errno);
    return false;
  }
  if (standardInput) {
    peers_.emplace_back(new Peer);
    peers_.back()->in = STDIN_FILENO;
    peers_.back()->out = STDOUT_FILENO;
  }
  if (socketPath.empty()) return true;
  sockaddr_un address{};
  if (socketPath.size() >= sizeof address.sun_path) {
    *error = socketPath + ": a socket path has at most " +
             std::to_string(sizeof address.sun_path - 1) + " bytes";
    return false;
  }
  if (!ClearSocketPath(socketPath, error)) return false;
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(),
               sizeof address.sun_path - 1);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Made for the owner alone: whoever connects changes the plant.
  const mode_t mask = ::umask(0177);
  const bool bound =
      listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address),
                               sizeof address) == 0;
  ::umask(mask);
  struct stat st {};
  if (!bound || ::listen(listener_, int(kMostClients)) != 0 ||
      ::lstat(socketPath.c_str(), &st) != 0) {
    *error = socketPath + ": " + std::strerror(errno);
    return false;
  }
  socketPath_ = socketPath;
  socketDevice_ = st.st_dev;
  socketInode_ = st.st_ino;
  return true;
}

void ControlChannel::Start() {
  thread_ = std::thread(&ControlChannel::Serve, this);
}

void ControlChannel::Reply(Peer& peer, const std::string& text) {
  WriteAll(peer.out, text + "\n", wake_);
}

// Takes what came; false when the peer has gone. A last line without its
// newline still counts.
bool ControlChannel::ReadFrom(Peer& peer) {
  char buffer[1024];
  const ssize_t n = ::read(peer.in, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) peer.pending += '\n';
  if (n > 0) peer.pending.append(buffer, std::size_t(n));
  for (std::size_t end; (end = peer.pending.find('\n')) != std::string::npos;) {
    std::string line = peer.pending.substr(0, end);
    peer.pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool skipped = peer.skipping;
    peer.skipping = false;
    if (skipped) continue;
    const std::string reply = line.size() > kMostLineBytes
                                  ? LongLine()
                                  : RunCommand(simulator_, line);
    if (!reply.empty()) Reply(peer, reply);
  }
  if (peer.pending.size() > kMostLineBytes) {
    Reply(peer, LongLine());
    peer.pending.clear();
    peer.skipping = true;
  }
  return n > 0;
}

// False when the listener fails.
bool ControlChannel::Accept() {
  const int fd =
      ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return errno == EINTR || errno == EAGAIN || errno == ECONNABORTED;
  std::unique_ptr<Peer> peer(new Peer);
  peer->in = peer->out = fd;
  peer->connection = true;
  if (!SameUser(fd)) {
    Reply(*peer, std::string(kErrorPrefix) + "not the simulator's user");
  } else if (peers_.size() >= kMostClients) {
    Reply(*peer, std::string(kErrorPrefix) + "too many control connections");
  } else {
    peers_.push_back(std::move(peer));
  }
  return true;
}

void ControlChannel::Serve() {
  // A reader gone from a pipe or a socket ends its peer, not the program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    std::vector<pollfd> fds{{wake_, POLLIN, 0}};
    for (const auto& peer : peers_) fds.push_back({peer->in, POLLIN, 0});
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    for (std::size_t i = peers_.size(); i-- > 0;)
      if (fds[1 + i].revents != 0 && !ReadFrom(*peers_[i]))
        peers_.erase(peers_.begin() + std::ptrdiff_t(i));
    if (listener_ >= 0 && fds.back().revents != 0 && !Accept()) {
      ::close(listener_);
      listener_ = -1;
    }
  }
}

}  // namespace sim
