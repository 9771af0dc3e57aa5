#!/usr/bin/env bash
# Every test of the project, from a fresh clone: installs what is missing,
# builds both architectures and runs each stage of scripts/stages in order.
#   scripts/test.sh            all stages
#   scripts/test.sh asan tsan  only the stages whose names contain a word
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh

# Builds use every core; tests mostly wait (for answers, time-outs,
# programs they start), so twice as many run at once as there are cores.
export ZUMIK_JOBS=${ZUMIK_JOBS:-$(nproc)}
export ZUMIK_TEST_JOBS=${ZUMIK_TEST_JOBS:-$((2 * ZUMIK_JOBS))}
failed=()
for stage in scripts/stages/*.sh; do
  name=$(basename "$stage" .sh)
  if [ $# -gt 0 ]; then
    wanted=0
    for word in "$@"; do [[ $name == *"$word"* ]] && wanted=1; done
    [ $wanted -eq 1 ] || continue
  fi
  echo "=== stage $name"
  start=$SECONDS
  if bash "$stage"; then
    echo "=== stage $name passed in $((SECONDS - start)) s"
  else
    echo "=== stage $name FAILED after $((SECONDS - start)) s"
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
