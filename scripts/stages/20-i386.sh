#!/usr/bin/env bash
# The 32-bit build, where the record layouts are checked at compile time,
# and every test again.
set -euo pipefail
cmake --preset i386
cmake --build --preset i386 -j "${ZUMIK_JOBS:-2}"
ctest --preset i386 -j "${ZUMIK_TEST_JOBS:-4}"
