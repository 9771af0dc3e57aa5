#!/usr/bin/env bash
# The serial line comparison. Each master polls its slave through two
# pseudo-terminals joined by socat, two registers per exchange, as fast as
# the line lets it; printed are the exchanges per second and the CPU time
# per exchange of each master process, and their ratios.
#
#   bench/pty_pair.sh [BUILD_DIR [EXCHANGES]]      (defaults build/native,
#                                                   20000)
#
# Yardstick: libmodbus's RTU master and slave (zumik_bench_modbus). Ours:
# zumik-poll polling zumik-sim, when both are in the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/native}
exchanges=${2:-20000}
work=$(mktemp -d)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 5 s for a file to exist and not be empty.
wait_for() {
  for _ in $(seq 50); do
    [ -s "$1" ] || [ -c "$1" ] && return 0
    sleep 0.1
  done
  echo "pty_pair: $1 did not appear" >&2
  return 1
}

# socat joining a new pty (link $1) to the far end $2 (another new pty, or
# the path of one that a slave made).
join() {
  socat "pty,raw,echo=0,link=$1" "$2" </dev/null >"$work/socat.$$.$RANDOM" 2>&1 &
  pids+=($!)
  wait_for "$1"
}

# Runs a master; prints "SECONDS CPU_SECONDS" of its process (user + system).
timed() {
  local TIMEFORMAT='%R %U %S' status=0
  { time "$@" >"$work/master.out" 2>&1; } 2>"$work/time" || status=$?
  if [ $status -ne 0 ]; then
    echo "pty_pair: $1 failed ($status):" >&2
    cat "$work/master.out" >&2
    return 1
  fi
  awk '{ printf "%s %.6f\n", $1, $2 + $3 }' "$work/time"
}

row() {  # NAME EXCHANGES SECONDS CPU_SECONDS
  awk -v n="$1" -v x="$2" -v s="$3" -v c="$4" 'BEGIN {
    printf "%-22s %10d %9.3f %13.0f %16.2f\n", n, x, s, x / s, 1e6 * c / x }'
}

# zumik-poll polls station 1 for two registers with binary frames (one
# variable: one exchange a pass), EXCHANGES passes with no pause, printing
# only errors and its statistics. ZUMIK_POLL_ARGS replaces the arguments for
# a trial, with {port} and {exchanges} in place of the two.
zumik_poll_args() {  # PORT EXCHANGES
  if [ -n "${ZUMIK_POLL_ARGS:-}" ]; then
    local args=${ZUMIK_POLL_ARGS//\{port\}/$1}
    echo "${args//\{exchanges\}/$2}"
    return 0
  fi
  echo "-B -q -i 0 -c $2 $1 1:0:0:2"
}

echo "master                  exchanges   seconds   exchanges/s  CPU us/exchange"

modbus=$build/bench/zumik_bench_modbus
modbus_figures=""
if [ -x "$modbus" ] && command -v socat >/dev/null; then
  join "$work/mb-slave" "pty,raw,echo=0,link=$work/mb-master"
  "$modbus" slave "$work/mb-slave" $((exchanges + 100)) >"$work/slave.out" 2>&1 &
  pids+=($!)
  modbus_figures=$(timed "$modbus" master "$work/mb-master" "$exchanges")
  row "libmodbus RTU" "$exchanges" $modbus_figures
  echo "  (its own timed loop: $(cat "$work/master.out"))"
else
  echo "libmodbus RTU          not measured: needs socat and libmodbus-dev"
fi

sim=$(find "$build" -type f -name zumik-sim -perm -u+x 2>/dev/null | head -n 1)
poll=$(find "$build" -type f -name zumik-poll -perm -u+x 2>/dev/null | head -n 1)
if [ -z "$sim" ] || [ -z "$poll" ]; then
  echo "zumik                  not measured: zumik-sim and zumik-poll are not" \
       "in $build"
  exit 0
fi
"$sim" --pty --stations 1 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
wait_for "$work/sim.out"
sim_pty=$(head -n 1 "$work/sim.out")
join "$work/zk-master" "$sim_pty,raw,echo=0"
args=$(zumik_poll_args "$work/zk-master" "$exchanges")
# shellcheck disable=SC2086  # the arguments are meant to split
zumik_figures=$(timed "$poll" $args)
row "zumik" "$exchanges" $zumik_figures
echo "  (its own statistics: $(tail -n 3 "$work/master.out" | tr '\n' ' '))"

if [ -n "$modbus_figures" ]; then
  set -- $modbus_figures $zumik_figures
  awk -v ms="$1" -v mc="$2" -v zs="$3" -v zc="$4" 'BEGIN {
    printf "zumik / libmodbus: exchanges per second %.2f, CPU per exchange %.2f\n",
           ms / zs, zc / mc }'
fi
