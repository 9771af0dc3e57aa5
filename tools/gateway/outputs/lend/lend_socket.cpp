/*
 * Makes the Unix socket that tools connect to, and tells who is at the other end of a connection.
 * ListenOn opens the descriptor, and Make clears the path, binds, sets the group, checks the file
 * and listens last, so that no tool can connect before mode and group are in place. The inode
 * found on the way goes back to the caller, who passes it to RemoveSocket at the end. PeerOf fills
 * a Peer from what the kernel says, and PeerAllowed decides on that alone.
 */
#include "lend_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace gateway {

namespace {

// Connections the kernel holds until the owner of the listener next accepts.
constexpr int kBacklog = 8;

std::string Errno(int err) { return std::strerror(err); }

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copies the terminating null too, so the path must be shorter than sun_path: at most 107
  // characters on Linux, where it has 108 bytes.
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symlink";
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a directory";
  return "no socket";
}

// Whether a program listens on the socket file.
bool Listened(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_un a = AddressOf(path);
  // A socket file left by a program that has ended refuses the connection. Another error, such as
  // a missing permission, counts as listened on, so that the file is kept.
  const bool up =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ||
      errno != ECONNREFUSED;
  ::close(fd);
  return up;
}

// What is at the path may go: nothing, or a socket of ours that nobody
// listens on any more.
bool ClearPath(const std::string& path, std::string* error) {
  struct stat st {};
  // lstat looks at the entry itself, so a symlink is reported as one and not followed to a socket
  // elsewhere.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = "cannot look at " + path + ": " + Errno(errno);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    *error = path + " is " + KindOf(st.st_mode) +
             ", not the lent line's socket: remove it, or name another path";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = path + " is a socket of uid " + std::to_string(st.st_uid) +
             ", not of the gateway's user";
    return false;
  }
  if (Listened(path)) {
    *error = "another program listens on " + path +
             " (another gateway with this lend path?)";
    return false;
  }
  // A file that went away since the look above is as good as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot remove the old socket " + path + ": " + Errno(errno);
    return false;
  }
  return true;
}

// The umask is the process's: the gateway makes its socket at the start,
// on its loop's thread, while no other thread makes a file.
bool BindWithMode(int fd, const std::string& path, int mode,
                  std::string* error) {
  const sockaddr_un a = AddressOf(path);
  // The umask holds the bits to leave out: for mode 0660 it is 0117, and bind makes the file with
  // 0777 less 0117, which is 0660. The file has its mode from the first moment, without a later
  // chmod.
  const mode_t before = ::umask(mode_t(~mode & 0777));
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  const int err = errno;
  ::umask(before);
  if (bound != 0) *error = "cannot make the socket " + path + ": " + Errno(err);
  return bound == 0;
}

// The file at the path is the one just bound, as it should be.
bool CheckMade(const LendConfig& l, ino_t* inode, std::string* error) {
  struct stat st {};
  // The mode is compared with the set-id and sticky bits included; the group only if one is
  // configured.
  if (::lstat(l.path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != ::geteuid() || int(st.st_mode & 07777) != l.mode ||
      (l.gid >= 0 && st.st_gid != gid_t(l.gid))) {
    *error = "the socket " + l.path +
             " is not as it was made (another program changed it)";
    return false;
  }
  *inode = st.st_ino;
  return true;
}

bool Make(int fd, const LendConfig& l, ino_t* inode, std::string* error) {
  if (!ClearPath(l.path, error) || !BindWithMode(fd, l.path, l.mode, error))
    return false;
  // An owner of -1 leaves the owner as it is, and a symlink put at the path meanwhile is not
  // followed.
  if (l.gid >= 0 && ::fchownat(AT_FDCWD, l.path.c_str(), uid_t(-1),
                               gid_t(l.gid), AT_SYMLINK_NOFOLLOW) != 0) {
    *error = "cannot give the socket " + l.path + " to group " + l.group +
             ": " + Errno(errno) +
             " (the gateway's user must be a member of it)";
    ::unlink(l.path.c_str());
    return false;
  }
  // Unlike the other failures, this one leaves the file in place: it may belong to another
  // program.
  if (!CheckMade(l, inode, error)) return false;
  if (::listen(fd, kBacklog) != 0) {
    *error = "cannot listen on " + l.path + ": " + Errno(errno);
    ::unlink(l.path.c_str());
    return false;
  }
  return true;
}

bool InGroup(int fd, gid_t primary, int wanted) {
  if (wanted < 0) return false;
  if (primary == gid_t(wanted)) return true;
#ifdef SO_PEERGROUPS
  // Room for 64 groups at first. If that is too little, the kernel answers ERANGE and puts the
  // needed bytes in size: 100 groups of 4 bytes make 400, and the second try has 101 entries.
  std::vector<gid_t> groups(64);
  socklen_t size = socklen_t(groups.size() * sizeof(gid_t));
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) {
    if (errno != ERANGE) return false;
    groups.resize(size / sizeof(gid_t) + 1);
    size = socklen_t(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0)
      return false;
  }
  // size now holds the bytes the kernel filled in, which may be fewer than the vector has.
  for (std::size_t i = 0; i < size / sizeof(gid_t); ++i)
    if (groups[i] == gid_t(wanted)) return true;
#endif
  // Without SO_PEERGROUPS on the platform, only the primary group counts.
  return false;
}

}  // namespace

bool ListenOn(const LendConfig& l, int* fd, ino_t* inode, std::string* error) {
  *fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (*fd < 0) {
    *error = "cannot make a Unix socket: " + Errno(errno);
    return false;
  }
  // On failure the descriptor is closed and set to -1, so the caller has nothing to close.
  if (Make(*fd, l, inode, error)) return true;
  ::close(*fd);
  *fd = -1;
  return false;
}

void RemoveSocket(const std::string& path, ino_t inode) {
  struct stat st {};
  // The inode tells our socket from one that another program has since made at the same path,
  // which stays.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_ino == inode)
    ::unlink(path.c_str());
}

// The kernel recorded these credentials when the peer connected. On failure peer is left unfilled,
// so the result must be checked before PeerAllowed is asked.
bool PeerOf(int fd, const LendConfig& lend, Peer* peer) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
    return false;
  peer->uid = cred.uid;
  peer->gid = cred.gid;
  peer->pid = cred.pid;
  peer->inGroup = InGroup(fd, cred.gid, lend.gid);
  return true;
}

bool PeerAllowed(const Peer& peer) {
  return peer.uid == 0 || peer.uid == ::geteuid() || peer.inGroup;
}

}  // namespace gateway
