#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a minute
# (ZUMIK_FUZZ_SECONDS) from the committed seeds. A crash, a leak, undefined
# behaviour, a broken invariant or a hang fails the stage and leaves the
# input in build/fuzz/artifacts (fuzz/README.md: replaying a finding).
set -euo pipefail
cmake --preset fuzz
cmake --build --preset fuzz -j "${ZUMIK_JOBS:-2}"

seconds=${ZUMIK_FUZZ_SECONDS:-60}
mkdir -p build/fuzz/artifacts
failed=()
for target in datacom read_list host_calls telnet_port; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "--- fuzzing $target for $seconds s"
  log=build/fuzz/$target.log
  status=0
  build/fuzz/fuzz/zumik_fuzz_$target -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$target-" \
    "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss' "$log" || true
  if [ $status -ne 0 ]; then
    tail -n 80 "$log"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (see build/fuzz/artifacts)"
  exit 1
fi
