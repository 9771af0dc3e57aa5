// The driver's two locks: a QMutex the thread-safety analysis knows as a
// capability, and the scoped lock that takes it. Under ThreadSanitizer the
// scoped lock also tells
// the tool about the lock: a contended QMutex waits on a futex inside
// QtCore, where the tool sees no acquire or release, so without the
// annotations every wait that ends a contention looks like a race, and lock
// order is not checked at all.
#ifndef ZUMIK_CORE_SCOPED_LOCK_H
#define ZUMIK_CORE_SCOPED_LOCK_H

#include <QtCore/QMutex>

#include "core/thread_annotations.h"

#if defined(__SANITIZE_THREAD__)
#define ZUMIK_ANNOTATE_LOCKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZUMIK_ANNOTATE_LOCKS 1
#endif
#endif

#if defined(ZUMIK_ANNOTATE_LOCKS)
#include <sanitizer/tsan_interface.h>
#endif

// A non-recursive QMutex, the same size, that the analysis can name in
// GUARDED_BY and REQUIRES. Only ScopedLock takes it.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
  bool tryLock() TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS {
    return mutex_.tryLock();
  }
  void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }

 private:
  QMutex mutex_;
};
static_assert(sizeof(Mutex) == sizeof(QMutex), "Mutex is a QMutex");

class SCOPED_CAPABILITY ScopedLock {
 public:
  // The analysis takes the lock as held from here on; the tries below are
  // the lock's own business.
  explicit ScopedLock(Mutex* mutex) ACQUIRE(mutex) NO_THREAD_SAFETY_ANALYSIS
      : mutex_(mutex) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (TryLock()) return;
      Pause();
    }
    Lock();
  }

  ~ScopedLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
#if defined(ZUMIK_ANNOTATE_LOCKS)
    __tsan_mutex_pre_unlock(mutex_, 0);
#endif
    mutex_->unlock();
#if defined(ZUMIK_ANNOTATE_LOCKS)
    __tsan_mutex_post_unlock(mutex_, 0);
#endif
  }

  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  // Both locks are held for well under a microsecond on the usual paths (a
  // frame built, a request settled, a few values stored or read). A thread
  // that finds one taken tries again for about that long before it sleeps:
  // a QMutex waiter sleeps in the kernel at once, and its wake-up costs the
  // holder a system call on unlock and the waiter microseconds. Longer
  // holds (a rebuild of the cyclic list, a host callback) still end in the
  // sleep.
  static constexpr int kTries = 32;

  bool TryLock() NO_THREAD_SAFETY_ANALYSIS {
#if defined(ZUMIK_ANNOTATE_LOCKS)
    __tsan_mutex_pre_lock(mutex_, __tsan_mutex_try_lock);
#endif
    const bool locked = mutex_->tryLock();
#if defined(ZUMIK_ANNOTATE_LOCKS)
    __tsan_mutex_post_lock(
        mutex_,
        __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
#endif
    return locked;
  }

  void Lock() NO_THREAD_SAFETY_ANALYSIS {
#if defined(ZUMIK_ANNOTATE_LOCKS)
    __tsan_mutex_pre_lock(mutex_, 0);
#endif
    mutex_->lock();
#if defined(ZUMIK_ANNOTATE_LOCKS)
    __tsan_mutex_post_lock(mutex_, 0, 0);
#endif
  }

  // Lets the other thread of the core run, and keeps this one off the
  // mutex's cache line for a moment.
  static void Pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }

  Mutex* mutex_;
};

#endif  // ZUMIK_CORE_SCOPED_LOCK_H
