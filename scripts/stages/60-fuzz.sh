#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a minute
# (ZUMIK_FUZZ_SECONDS) from the committed seeds, as many at once as there
# are cores (each is one process on one core, and gets its full time). A
# crash, a leak, undefined behaviour, a broken invariant or a hang fails the
# stage and leaves the input in build/fuzz/artifacts (fuzz/README.md:
# replaying a finding).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/limited_jobs.sh
cmake --preset fuzz
cmake --build --preset fuzz -j "${ZUMIK_JOBS:-2}"

seconds=${ZUMIK_FUZZ_SECONDS:-60}
targets=(datacom read_list host_calls telnet_port)
mkdir -p build/fuzz/artifacts
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "--- fuzzing $target for $seconds s"
  start_limited "${ZUMIK_JOBS:-2}" "build/fuzz/$target.log" \
    build/fuzz/fuzz/zumik_fuzz_$target -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$target-" \
    "$corpus" "fuzz/corpus/$target"
done
wait_all

failed=()
for target in "${targets[@]}"; do
  log=build/fuzz/$target.log
  status=1  # no status: the run did not end by itself
  [ -f "$log.status" ] && read -r status _ <"$log.status"
  echo "--- $target"
  grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (see build/fuzz/artifacts)"
  exit 1
fi
