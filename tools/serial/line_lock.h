// The locks that tell other programs a serial line is in use, as the
// programs of the field take them: flock on the open device, and the UUCP
// lock file (LCK..NAME in the lock directory, holding the pid of its owner
// as ten characters and a newline) that ser2net, minicom, picocom and
// others take. A line is ours only when both are.
#ifndef ZUMIK_TOOLS_SERIAL_LINE_LOCK_H
#define ZUMIK_TOOLS_SERIAL_LINE_LOCK_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace serial {

// The lock directory: $ZUMIK_LOCK_DIR when set and not empty, else
// /run/lock.
std::string LockDirectory();

// "LCK..ttyUSB0": the name of a device's lock file, from the last part of
// its path.
std::string LockFileName(const std::string& devicePath);

// The pid a lock file holds (the ten-character text form, or the four
// bytes of the old binary form); -1 when it holds none.
pid_t ReadLockPid(const std::string& lockPath);

// "ser2net (pid 1234)", or "pid 1234" when the program cannot be named.
std::string ProcessText(pid_t pid);

// The pid that holds a lock of a kind ("FLOCK", "POSIX": the kernel's
// names) on the file open on fd, from the kernel's lock table; -1 when
// none is found.
pid_t LockHolder(int fd, const char* kind);

// The mark of a pseudo-terminal that a simulator serves, set on its slave:
// a record lock (fcntl), which a host's flock on the line does not meet.
// False when it cannot be set.
bool MarkServed(int slaveFd);
// The process that serves the pseudo-terminal at path (the target of a
// link, say): its pid, 0 when it is marked but the holder cannot be
// found, -1 when no process serves it.
pid_t ServingProcess(const std::string& path);

enum class LockResult { kLocked, kHeld, kFailed };

class LineLock {
 public:
  LineLock() = default;
  ~LineLock() { Release(); }
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;

  // Locks the device open on fd at path: flock, then the lock file of the
  // device (and, when path is a symlink, the one a program that named the
  // link would take is honoured too). A lock file of a pid that has gone
  // is removed. kHeld: another program has the line, and why() names it
  // ("ser2net (pid 1234) holds /run/lock/LCK..ttyUSB0"); kFailed: why()
  // tells what failed. A lock directory that cannot be written is no
  // failure: the line is locked with flock alone, and warnings() says so.
  LockResult Take(int fd, const std::string& path);
  // Removes the lock file, when it still holds this process's pid. The
  // flock goes when the descriptor is closed.
  void Release();

  const std::string& why() const { return why_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  LockResult TakeFile(const std::string& lockPath);
  LockResult Held(const std::string& lockPath, pid_t pid);

  std::string taken_;  // the lock file made, or empty
  std::string why_;
  std::vector<std::string> warnings_;
};

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_LINE_LOCK_H
