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
#if defined(ZUMIK_ANNOTATE_LOCKS)
    __tsan_mutex_pre_lock(mutex_, 0);
#endif
    mutex_->lock();
#if defined(ZUMIK_ANNOTATE_LOCKS)
    __tsan_mutex_post_lock(mutex_, 0, 0);
#endif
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
  QMutex* mutex_;
};

#endif  // ZUMIK_CORE_SCOPED_LOCK_H
