// A lock directory of the test's own for the UUCP lock files the tools
// take: ZUMIK_LOCK_DIR names a scratch directory while the object lives,
// for the test and for every program it starts, and is put back after.
#ifndef ZUMIK_TESTS_SUPPORT_LOCK_DIR_H
#define ZUMIK_TESTS_SUPPORT_LOCK_DIR_H

#include <cstdlib>
#include <string>

#include "child_process.h"

namespace testsupport {

class ScopedLockDir {
 public:
  ScopedLockDir() : dir_("zumik-locks") {
    const char* before = std::getenv("ZUMIK_LOCK_DIR");
    had_ = before != nullptr;
    if (had_) saved_ = before;
    ::setenv("ZUMIK_LOCK_DIR", dir_.path().c_str(), 1);
  }
  ~ScopedLockDir() {
    if (had_)
      ::setenv("ZUMIK_LOCK_DIR", saved_.c_str(), 1);
    else
      ::unsetenv("ZUMIK_LOCK_DIR");
  }
  ScopedLockDir(const ScopedLockDir&) = delete;
  ScopedLockDir& operator=(const ScopedLockDir&) = delete;

  // The path of a file in it: File("LCK..ttyUSB0").
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  ScratchDir dir_;
  bool had_ = false;
  std::string saved_;
};

}  // namespace testsupport

#endif  // ZUMIK_TESTS_SUPPORT_LOCK_DIR_H
