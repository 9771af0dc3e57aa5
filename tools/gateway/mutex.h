// The gateway's locks, as the thread-safety analysis knows them: a
// std::mutex that is a capability, and the scoped lock that takes it, so
// that GUARDED_BY and REQUIRES are rules the clang builds check
// (-Wthread-safety) with the attributes the library's own locks use. A
// condition variable (std::condition_variable_any) waits on the scoped
// lock; its predicate names the mutex it runs under (REQUIRES).
#ifndef ZUMIK_TOOLS_GATEWAY_MUTEX_H
#define ZUMIK_TOOLS_GATEWAY_MUTEX_H

#include <mutex>

#include "core/thread_annotations.h"

namespace gateway {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY Lock {
 public:
  explicit Lock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~Lock() RELEASE() { mutex_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // For a condition variable's wait only, which lets the mutex go and
  // takes it again before it returns.
  void lock() NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
  void unlock() NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }

 private:
  Mutex& mutex_;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_MUTEX_H
