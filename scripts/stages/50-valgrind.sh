#!/usr/bin/env bash
# Every test program that loads the library as a host does (with dlopen),
# from the native build, under valgrind's memcheck: any memory error, or any
# byte definitely or indirectly lost, fails the stage. The stress and soak
# runs are shortened; valgrind runs threads one at a time.
set -euo pipefail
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

failed=()
for program in "${programs[@]}"; do
  echo "--- valgrind $program"
  start=$SECONDS
  if valgrind --tool=memcheck --leak-check=full \
      --errors-for-leak-kinds=definite,indirect \
      --show-leak-kinds=definite,indirect --error-exitcode=1 \
      --fair-sched=yes --quiet "$program" --gtest_brief=1; then
    echo "--- $program clean in $((SECONDS - start)) s"
  else
    echo "--- $program FAILED under valgrind"
    failed+=("$program")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "valgrind found errors in: ${failed[*]}"
  exit 1
fi
