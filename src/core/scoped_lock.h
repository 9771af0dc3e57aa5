// The driver's scoped lock on a QMutex. Under ThreadSanitizer it also tells
// the tool about the lock: a contended QMutex waits on a futex inside
// QtCore, where the tool sees no acquire or release, so without the
// annotations every wait that ends a contention looks like a race, and lock
// order is not checked at all.
#ifndef ZUMIK_CORE_SCOPED_LOCK_H
#define ZUMIK_CORE_SCOPED_LOCK_H

#include <QtCore/QMutex>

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

class ScopedLock {
 public:
  explicit ScopedLock(QMutex* mutex) : mutex_(mutex) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (TryLock()) return;
      Pause();
    }
    Lock();
  }

  ~ScopedLock() {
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

  bool TryLock() {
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

  void Lock() {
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

  QMutex* mutex_;
};

#endif  // ZUMIK_CORE_SCOPED_LOCK_H
