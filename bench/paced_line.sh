#!/usr/bin/env bash
# Line utilisation: zumik-poll polls a zumik-sim that sends its answers no
# faster than a real line would (--pace-baud, 10 bits a byte), on the
# simulator's own pseudo-terminal. Printed are the exchanges per second and
# their share of what the answer bytes' wire time allows (baud / 10 / answer
# bytes): what the host loses between the end of one answer and the start
# of the next.
#
#   bench/paced_line.sh [BUILD_DIR]            (default build/native)
#
# Each figure comes from the difference of two runs, N and 2N passes, so
# that neither start-up nor the first exchange counts. The line floor
# (zumik_bench_line_floor: the binary request written, the answer read,
# nothing judged) shows what the line and the simulator leave for any
# host. With
# ZUMIK_BENCH_BASELINE_POLL (a zumik-poll built elsewhere, as
# scripts/bench.sh --baseline makes it) that one is measured too, against
# the same simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/native}
work=$(mktemp -d)
sim_pid=""

cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Where the build puts them (an installed copy may lie elsewhere in the tree).
sim=$build/tools/sim/zumik-sim
poll=$build/tools/poll/zumik-poll
[ -x "$sim" ] || sim=""
[ -x "$poll" ] || poll=""
if [ -z "$sim" ] || [ -z "$poll" ]; then
  echo "not measured: zumik-sim and zumik-poll are not in $build"
  exit 0
fi
floor=$build/bench/zumik_bench_line_floor
polls=("$poll")
names=("zumik")
if [ -n "${ZUMIK_BENCH_BASELINE_POLL:-}" ]; then
  polls+=("$ZUMIK_BENCH_BASELINE_POLL")
  names+=("zumik (baseline)")
fi

# The answers: an ASCII poll answer is 10 bytes, a binary read of two
# registers 9.
cases=("ASCII poll|10|1:PV" "binary read|9|-B 1:0:0:2")

start_sim() {  # BAUD
  rm -f "$work/sim.out"
  "$sim" --pty --stations 1 --quiet --pace-baud "$1" >"$work/sim.out" \
    2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 50); do
    [ -s "$work/sim.out" ] && return 0
    sleep 0.1
  done
  echo "paced_line: the simulator did not start" >&2
  return 1
}

stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}

# Seconds of a run of PASSES exchanges.
run_seconds() {  # POLL PASSES ARGS...
  local program=$1 passes=$2 start end
  shift 2
  start=$(date +%s.%N)
  # shellcheck disable=SC2068
  "$program" -q -i 0 -c "$passes" "$(head -n 1 "$work/sim.out")" $@ \
    >/dev/null 2>"$work/poll.err" || {
    echo "paced_line: $program failed:" >&2
    cat "$work/poll.err" >&2
    return 1
  }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

# One row: the rate from the two runs' difference, and its share.
share() {  # HOST ANSWER BAUD PASSES SHORT_S LONG_S ANSWER_BYTES
  awk -v h="$1" -v l="$2" -v b="$3" -v n="$4" -v s="$5" -v t="$6" -v a="$7" \
    'BEGIN {
      rate = n / (t - s); allows = b / 10 / a
      printf "%-18s %-12s %7d %10d %13.1f %13.1f %11.1f%%\n",
             h, l, b, n, rate, allows, 100 * rate / allows }'
}

# Seconds of the floor's own timed loop of PASSES exchanges.
floor_seconds() {  # PASSES
  "$floor" "$(head -n 1 "$work/sim.out")" "$1" >"$work/floor.out" 2>&1 || {
    echo "paced_line: $floor failed:" >&2
    cat "$work/floor.out" >&2
    return 1
  }
  awk '{ print $6 }' "$work/floor.out"
}

printf "%-18s %-12s %7s %10s %13s %13s %12s\n" host answer baud passes \
  exchanges/s "wire allows" utilisation
for baud in 9600 115200; do
  # About four seconds of the longer run at each rate.
  passes=$((baud / 50))
  start_sim "$baud"
  for c in "${cases[@]}"; do
    IFS='|' read -r label bytes args <<<"$c"
    for i in "${!polls[@]}"; do
      # shellcheck disable=SC2086
      short=$(run_seconds "${polls[$i]}" "$passes" $args)
      # shellcheck disable=SC2086
      long=$(run_seconds "${polls[$i]}" $((2 * passes)) $args)
      share "${names[$i]}" "$label" "$baud" "$passes" "$short" "$long" "$bytes"
    done
    if [ -x "$floor" ] && [ "$label" = "binary read" ]; then
      short=$(floor_seconds "$passes")
      long=$(floor_seconds $((2 * passes)))
      share "line floor" "$label" "$baud" "$passes" "$short" "$long" "$bytes"
    fi
  done
  stop_sim
done
