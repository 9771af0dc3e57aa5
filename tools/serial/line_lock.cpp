/*
 * Claims a serial line in two steps, flock on the open descriptor and then a lock file with this
 * process's pid, and words who is in the way when either is taken. LineLock::Take drops its
 * earlier lock file, tries flock, looks at the lock file of the name as given, and leaves the
 * device's own file to TakeFile, which replaces one whose process has gone. Release undoes only
 * the file. Apart from these, MarkServed and ServingProcess use a record lock to mark a
 * pseudo-terminal and to find the process serving it.
 */
#include "line_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace serial {

namespace {

constexpr const char* kDefaultLockDirectory = "/run/lock";
// Tries at a lock file whose owner has gone, before giving up on a race.
constexpr int kAttempts = 3;

bool Alive(pid_t pid) {
  // Signal 0 delivers nothing and only tests that the process exists; EPERM means it does, under
  // another user. The test for pid > 0 comes first because kill takes 0 and -1 as groups of
  // processes, and ReadLockPid returns -1 for no pid.
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The path with its symlinks resolved: the device a link names.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  // A path that cannot be resolved is used as it was given.
  return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// The lock file's text: the pid in ten characters and a newline.
std::string LockText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", int(pid));
  return text;
}

bool WriteFile(const std::string& path, const std::string& text) {
  // O_TRUNC clears a leftover of the same name, and O_NOFOLLOW makes the open fail if that name is
  // a symlink, so no file elsewhere is overwritten through it.
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  // The close stands first so that it runs after a short write too.
  return ::close(fd) == 0 && written;
}

}  // namespace

std::string LockDirectory() {
  const char* dir = std::getenv("ZUMIK_LOCK_DIR");
  return dir != nullptr && *dir != '\0' ? dir : kDefaultLockDirectory;
}

std::string LockFileName(const std::string& devicePath) {
  const std::size_t slash = devicePath.rfind('/');
  return "LCK.." + (slash == std::string::npos ? devicePath
                                               : devicePath.substr(slash + 1));
}

pid_t ReadLockPid(const std::string& lockPath) {
  std::ifstream in(lockPath, std::ios::binary);
  char buffer[64];
  in.read(buffer, sizeof buffer);
  const std::string text(buffer, std::size_t(in.gcount()));
  const bool isText =
      text.find_first_not_of(" \t\n0123456789") == std::string::npos;
  // Only content with a byte other than digits and blanks is taken as a raw int, in this machine's
  // byte order; the four characters "1234" stay text.
  if (!isText && text.size() == sizeof(int)) {
    int pid = 0;
    std::memcpy(&pid, text.data(), sizeof pid);
    return pid > 0 ? pid : -1;
  }
  char* end = nullptr;
  const long pid = std::strtol(text.c_str(), &end, 10);
  // Only blanks may follow the number: "      1234\n" gives 1234, while "12 34\n" gives -1. A file
  // that cannot be opened reads as empty text and gives -1 as well.
  const bool whole =
      isText && end != text.c_str() &&
      std::string(end).find_first_not_of(" \t\n") == std::string::npos;
  return whole && pid > 0 && pid <= INT_MAX ? pid_t(pid) : -1;
}

std::string ProcessText(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  const std::string number = "pid " + std::to_string(pid);
  return name.empty() ? number : name + " (" + number + ")";
}

// The kernel's table: "N: KIND ADVISORY WRITE PID MAJ:MIN:INODE START
// END", a waiter's line with "->" after N:.
pid_t LockHolder(int fd, const char* kind) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string id, type, mode, access, file;
    pid_t pid = -1;
    in >> id >> type;
    // On a waiter's line "->" lands in type, so it never matches and only holders are considered.
    if (type != kind) continue;
    in >> mode >> access >> pid >> file;
    unsigned major_ = 0, minor_ = 0;
    unsigned long inode = 0;
    // The device numbers are hexadecimal and the inode decimal. They are compared with st_dev, the
    // filesystem the device node lies on, not with the device the node stands for.
    if (std::sscanf(file.c_str(), "%x:%x:%lu", &major_, &minor_, &inode) == 3 &&
        major_ == major(st.st_dev) && minor_ == minor(st.st_dev) &&
        inode == st.st_ino)
      return pid;
  }
  return -1;
}

namespace {

struct flock WholeFile(short type) {
  // Start and length stay zero, and a length of zero reaches to the end of the file however far
  // that is.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

// A record lock of the process: the kernel tells its holder's pid. It
// holds while the process keeps the slave open, which a simulator does.
bool MarkServed(int slaveFd) {
  struct flock mark = WholeFile(F_WRLCK);
  // F_SETLK fails at once instead of waiting. A record lock belongs to the process, and closing
  // any of its descriptors for the file drops it, not only slaveFd.
  return ::fcntl(slaveFd, F_SETLK, &mark) == 0;
}

pid_t ServingProcess(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling one, and O_NONBLOCK keeps
  // the open from waiting for a carrier.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock probe = WholeFile(F_WRLCK);
  pid_t pid = -1;
  // F_GETLK takes no lock: it overwrites probe with a lock that would conflict, or sets l_type to
  // F_UNLCK. A write lock is asked about because it conflicts with read and write locks alike.
  if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
    pid = std::max<pid_t>(probe.l_pid, 0);
  ::close(fd);
  return pid;
}

LockResult LineLock::Take(int fd, const std::string& path) {
  Release();
  why_.clear();
  warnings_.clear();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      why_ = std::string("cannot lock it: ") + std::strerror(errno);
      return LockResult::kFailed;
    }
    const pid_t holder = LockHolder(fd, "FLOCK");
    why_ = (holder > 0 ? ProcessText(holder) : "another program") +
           " holds its lock (flock)";
    return LockResult::kHeld;
  }
  const std::string dir = LockDirectory() + "/";
  const std::string named = dir + LockFileName(path);
  const std::string device = dir + LockFileName(Resolved(path));
  // If /dev/meter links to ttyUSB0, named ends in LCK..meter and device in LCK..ttyUSB0. The first
  // is only read, never made or removed. When both are the same, -1 skips this check and TakeFile
  // does the reading.
  const pid_t other = named != device ? ReadLockPid(named) : -1;
  if (other != ::getpid() && Alive(other)) return Held(named, other);
  return TakeFile(device);
}

LockResult LineLock::Held(const std::string& lockPath, pid_t pid) {
  why_ = ProcessText(pid) + " holds " + lockPath;
  return LockResult::kHeld;
}

// Made whole under another name and linked into place, the lock file never
// shows a reader an empty file, and the link fails when one is there.
LockResult LineLock::TakeFile(const std::string& lockPath) {
  // The temporary file lies in the lock directory because a hard link cannot cross filesystems;
  // the pid in its name keeps processes apart.
  const std::string temp =
      Directory(lockPath) + "/LTMP." + std::to_string(::getpid());
  if (!WriteFile(temp, LockText(::getpid()))) {
    warnings_.push_back("cannot make a lock file in " + Directory(lockPath) +
                        ": " + std::strerror(errno) +
                        "; the line is locked with flock alone");
    ::unlink(temp.c_str());
    return LockResult::kLocked;
  }
  LockResult result = LockResult::kFailed;
  // This reason stands only if every attempt finds a dead owner's file; each way out of the loop
  // replaces or clears it.
  why_ = "cannot take " + lockPath + ": its owners keep changing";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The link is a second name for the same file, so the lock file stays when the temporary name
    // is removed at the end.
    if (::link(temp.c_str(), lockPath.c_str()) == 0) {
      // Set only here, so that Release never touches a lock file this object did not make.
      taken_ = lockPath;
      why_.clear();
      result = LockResult::kLocked;
      break;
    }
    if (errno != EEXIST) {
      warnings_.push_back("cannot make " + lockPath + ": " +
                          std::strerror(errno) +
                          "; the line is locked with flock alone");
      why_.clear();
      result = LockResult::kLocked;
      break;
    }
    const pid_t pid = ReadLockPid(lockPath);
    // Without a pid the owner cannot be tested, so the file stays and the line counts as held.
    if (pid < 0) {
      why_ = lockPath +
             " holds no process id (remove it if no program uses the line)";
      result = LockResult::kHeld;
      break;
    }
    // A file with this process's own pid is treated like a dead owner's: removed, then linked anew
    // on the next attempt.
    if (pid != ::getpid() && Alive(pid)) {
      result = Held(lockPath, pid);
      break;
    }
    // Its owner has gone without removing it.
    ::unlink(lockPath.c_str());
    warnings_.push_back("removed " + lockPath + " of pid " +
                        std::to_string(pid) + ", which has gone");
  }
  ::unlink(temp.c_str());
  return result;
}

void LineLock::Release() {
  if (!taken_.empty() && ReadLockPid(taken_) == ::getpid())
    ::unlink(taken_.c_str());
  // Forgetting the name makes a second Release do nothing, as when the destructor follows an
  // explicit call.
  taken_.clear();
}

}  // namespace serial
