#!/usr/bin/env bash
# The end-to-end tests ten times in a row, eight at a time: a test that
# passes only now and then, or only alone, fails here.
set -euo pipefail
cmake --preset native
cmake --build --preset native -j "${ZUMIK_JOBS:-2}" --target zumik_e2e_tests
ctest --preset native -L e2e -j 8 --repeat until-fail:10
