#!/usr/bin/env bash
# The simulator and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer: it takes whatever bytes come off a line.
set -euo pipefail
cmake --preset asan
cmake --build --preset asan -j "${ZUMIK_JOBS:-2}" --target zumik_sim_tests zumik-sim
ctest --preset asan -L sim -j "${ZUMIK_TEST_JOBS:-4}"
