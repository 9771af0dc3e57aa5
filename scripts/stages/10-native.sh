#!/usr/bin/env bash
# x86-64 build with warnings as errors, and every test.
set -euo pipefail
cmake --preset native
cmake --build --preset native -j "${ZUMIK_JOBS:-2}"
ctest --preset native -j "${ZUMIK_TEST_JOBS:-4}"
