#!/usr/bin/env bash
# Builds the native preset and runs every benchmark; prints figures only.
#
#   scripts/bench.sh                     every benchmark program, then the
#                                        serial line comparison over ptys and
#                                        the line utilisation against a paced
#                                        simulator
#   scripts/bench.sh --baseline REV      also measures the library and the
#                                        reference host as they were at git
#                                        revision REV, in the same run, and
#                                        prints each figure before/after
#   scripts/bench.sh --only "exchange alloc"
#                                        only these programs (exchange, alloc,
#                                        rebuild, cache, pty, paced)
#   scripts/bench.sh -- ARGS             ARGS go to every Google Benchmark
#                                        program (--benchmark_filter=...,
#                                        --benchmark_repetitions=5, ...)
set -euo pipefail
cd "$(dirname "$0")/.."

baseline=""
programs="exchange alloc rebuild cache pty paced"
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baseline=$2; shift 2 ;;
    --only) programs=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [--baseline REV] [--only \"PROGRAMS\"] [-- ARGS]" >&2
       exit 2 ;;
  esac
done

jobs=${ZUMIK_JOBS:-$(nproc)}
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" >/dev/null

if [ -n "$baseline" ]; then
  # The library and the reference host, from the tree as it was at that
  # revision.
  root=build/bench-baseline
  rm -rf "$root"
  mkdir -p "$root/src"
  git archive "$baseline" | tar -x -C "$root/src"
  cmake -S "$root/src" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZUMIK_BUILD_TESTS=OFF -DZUMIK_BUILD_TOOLS=ON -DZUMIK_BUILD_BENCH=OFF \
    >/dev/null
  cmake --build "$root/build" --target zumik zumik-poll -j "$jobs" >/dev/null
  ZUMIK_BENCH_BASELINE=$(pwd)/$root/build/libzumik.so
  ZUMIK_BENCH_BASELINE_POLL=$(find "$(pwd)/$root/build" -type f \
    -name zumik-poll -perm -u+x | head -n 1)
  export ZUMIK_BENCH_BASELINE ZUMIK_BENCH_BASELINE_POLL
  echo "baseline: the library and zumik-poll at $(git rev-parse --short "$baseline")"
fi

for program in $programs; do
  echo
  echo "=== $program"
  if [ "$program" = pty ]; then
    bash bench/pty_pair.sh build/native
  elif [ "$program" = paced ]; then
    bash bench/paced_line.sh build/native
  else
    "build/native/bench/zumik_bench_$program" "${extra[@]}"
  fi
done
