// zumik-poll's exit codes, as its --help lists them: what the tests that
// run the program expect of it, written out here once.
#ifndef ZUMIK_TESTS_SUPPORT_POLL_EXIT_CODES_H
#define ZUMIK_TESTS_SUPPORT_POLL_EXIT_CODES_H

namespace testsupport {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOpen = 3;
constexpr int kExitLineLost = 4;
constexpr int kExitOutput = 5;
constexpr int kExitRefused = 6;

}  // namespace testsupport

#endif  // ZUMIK_TESTS_SUPPORT_POLL_EXIT_CODES_H
