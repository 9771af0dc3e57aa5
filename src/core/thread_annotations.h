// Clang's thread-safety attributes, so that "the caller holds queueMutex"
// is a rule the compiler checks (-Wthread-safety, in the clang builds)
// rather than a comment. Other compilers see nothing.
#ifndef ZUMIK_CORE_THREAD_ANNOTATIONS_H
#define ZUMIK_CORE_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define ZUMIK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ZUMIK_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(name) ZUMIK_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY ZUMIK_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(m) ZUMIK_THREAD_ATTRIBUTE(guarded_by(m))
#define REQUIRES(...) ZUMIK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZUMIK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZUMIK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZUMIK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) \
  ZUMIK_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS \
  ZUMIK_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#endif  // ZUMIK_CORE_THREAD_ANNOTATIONS_H
