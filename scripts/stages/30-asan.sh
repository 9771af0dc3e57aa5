#!/usr/bin/env bash
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer (g++):
# the whole suite. Any report ends the test that made it.
set -euo pipefail
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# The sanitizers slow every call down: the extreme-call test's limits with
# them.
export ZUMIK_TIME_LIMIT_SCALE=${ZUMIK_TIME_LIMIT_SCALE:-5}
cmake --preset asan
cmake --build --preset asan -j "${ZUMIK_JOBS:-2}"
ctest --preset asan -j "${ZUMIK_TEST_JOBS:-4}"
