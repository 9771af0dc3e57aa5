#!/usr/bin/env bash
# Every test program that loads the library as a host does (with dlopen),
# from the native build, under valgrind's memcheck: any memory error, or any
# byte definitely or indirectly lost, fails the stage. The stress and soak
# runs are shortened; valgrind runs threads one at a time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/limited_jobs.sh
cmake --preset native
cmake --build --preset native -j "${ZUMIK_JOBS:-2}"

library=$(readlink -f build/native/libzumik.so)
export ZUMIK_STRESS_SECONDS=${ZUMIK_STRESS_SECONDS:-1}
export ZUMIK_STRESS_WATCHDOG_SECONDS=${ZUMIK_STRESS_WATCHDOG_SECONDS:-120}
export ZUMIK_SOAK_EXCHANGES=${ZUMIK_SOAK_EXCHANGES:-20000}
export ZUMIK_TIME_LIMIT_SCALE=${ZUMIK_TIME_LIMIT_SCALE:-30}
# The programs run here without CTest: the tools they start take their lock
# files in the build tree, as under CTest, not in the machine's /run/lock.
export ZUMIK_LOCK_DIR=${ZUMIK_LOCK_DIR:-$PWD/build/native/test-locks}
mkdir -p "$ZUMIK_LOCK_DIR"

# The programs that dlopen the library carry its path.
mapfile -t programs < <(find build/native/tests -type f -executable \
  -name '*_tests' -exec grep -lF "$library" {} + | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "no host-style test programs found" >&2
  exit 1
fi

# The programs run ZUMIK_TEST_JOBS at a time: valgrind runs each one's
# threads one at a time, and most of their time is spent waiting for the
# programs they start.
mkdir -p build/native/valgrind
for program in "${programs[@]}"; do
  start_limited "${ZUMIK_TEST_JOBS:-4}" "build/native/valgrind/$(basename "$program").log" \
    valgrind --tool=memcheck --leak-check=full \
    --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --error-exitcode=1 \
    --fair-sched=yes --quiet "$program" --gtest_brief=1
done
wait_all

failed=()
for program in "${programs[@]}"; do
  log=build/native/valgrind/$(basename "$program").log
  status=1 took=?  # no status: the run did not end by itself
  [ -f "$log.status" ] && read -r status took <"$log.status"
  echo "--- valgrind $program"
  cat "$log"
  if [ "$status" -eq 0 ]; then
    echo "--- $program clean in $took s"
  else
    echo "--- $program FAILED under valgrind"
    failed+=("$program")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "valgrind found errors in: ${failed[*]}"
  exit 1
fi
