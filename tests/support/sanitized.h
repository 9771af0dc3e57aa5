// Whether the test was built with AddressSanitizer or ThreadSanitizer
// (g++ or clang): bounds on a process's growth take their caches and
// shadow into account there.
#ifndef ZUMIK_TESTS_SUPPORT_SANITIZED_H
#define ZUMIK_TESTS_SUPPORT_SANITIZED_H

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUMIK_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUMIK_TEST_SANITIZED 1
#endif

#endif  // ZUMIK_TESTS_SUPPORT_SANITIZED_H
