#!/usr/bin/env bash
# ThreadSanitizer (clang): the whole suite. The driver annotates its locks
# for the tool; tsan.supp says why calls made from inside QtCore are not
# judged. A race, or an inversion of the lock order, fails the test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$here/tsan.supp:second_deadlock_stack=1}
# The sanitizers slow every call down: the extreme-call test's limits with
# them.
export ZUMIK_TIME_LIMIT_SCALE=${ZUMIK_TIME_LIMIT_SCALE:-5}
cmake --preset tsan
cmake --build --preset tsan -j "${ZUMIK_JOBS:-2}"
ctest --preset tsan -j "${ZUMIK_TEST_JOBS:-4}"
