#!/usr/bin/env bash
# The serial line comparison. Each master polls its slave through two
# pseudo-terminals joined by socat, two registers per exchange, as fast as
# the line lets it; printed are the exchanges per second and the CPU time
# per exchange of each master process, their ratios to the yardstick's, and
# (with strace) the system calls each master makes per exchange.
#
#   bench/pty_pair.sh [BUILD_DIR [EXCHANGES]]      (defaults build/native,
#                                                   20000)
#
# Yardstick: libmodbus's RTU master and slave (zumik_bench_modbus). The
# floor: the least a master can do (zumik_bench_line_floor: the same request
# written, the answer read, nothing judged). Ours: zumik-poll polling
# zumik-sim; with ZUMIK_BENCH_BASELINE_POLL (a zumik-poll built elsewhere,
# as scripts/bench.sh --baseline makes it) that one too, against the same
# simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/native}
exchanges=${2:-20000}
traced=${ZUMIK_BENCH_TRACED_EXCHANGES:-5000}
work=$(mktemp -d)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Stops the slaves and joins of the last pair, by their pids.
end_pair() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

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

# A fresh line to libmodbus's slave; its master end is $work/line.
modbus_line() {
  rm -f "$work/line" "$work/mb-slave"
  join "$work/mb-slave" "pty,raw,echo=0,link=$work/line"
  "$modbus" slave "$work/mb-slave" $((exchanges + 100)) >"$work/slave.out" 2>&1 &
  pids+=($!)
}

# A fresh line to zumik-sim; its master end is $work/line.
zumik_line() {
  rm -f "$work/line" "$work/sim.out"
  "$sim" --pty --stations 1 --quiet >"$work/sim.out" 2>"$work/sim.err" &
  pids+=($!)
  wait_for "$work/sim.out"
  join "$work/line" "$(head -n 1 "$work/sim.out"),raw,echo=0"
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
    printf "%-26s %10d %9.3f %13.0f %16.2f\n", n, x, s, x / s, 1e6 * c / x }'
}

ratio() {  # NAME SECONDS CPU_SECONDS (against libmodbus's)
  [ -n "$modbus_figures" ] || return 0
  set -- "$1" $modbus_figures "$2" "$3"
  awk -v n="$1" -v ms="$2" -v mc="$3" -v zs="$4" -v zc="$5" 'BEGIN {
    printf "%s / libmodbus: exchanges per second %.2f, CPU per exchange %.2f\n",
           n, ms / zs, zc / mc }'
}

# The system calls of a master's process per exchange: those made at least
# once every other exchange, by name, and all of them (the start included).
syscalls() {  # NAME EXCHANGES COMMAND...
  local name=$1 count=$2
  shift 2
  if ! strace -c -f -o "$work/strace" "$@" >"$work/master.out" 2>&1; then
    echo "$name: failed under strace" >&2
    return 0
  fi
  awk -v n="$name" -v x="$count" '
    $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {
      calls = $4; sc = $NF; total += calls
      if (calls >= x / 2) list = list sprintf(" %s %.2f", sc, calls / x)
    }
    END { printf "%-26s%s; %.2f in all\n", n, list, total / x }' \
    "$work/strace"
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

modbus=$build/bench/zumik_bench_modbus
floor=$build/bench/zumik_bench_line_floor
# Where the build puts them (an installed copy may lie elsewhere in the tree).
sim=$build/tools/sim/zumik-sim
poll=$build/tools/poll/zumik-poll
[ -x "$sim" ] || sim=""
[ -x "$poll" ] || poll=""
polls=()
names=()
if [ -n "$sim" ] && [ -n "$poll" ]; then
  polls+=("$poll")
  names+=("zumik")
  if [ -n "${ZUMIK_BENCH_BASELINE_POLL:-}" ]; then
    polls+=("$ZUMIK_BENCH_BASELINE_POLL")
    names+=("zumik (baseline)")
  fi
fi

echo "master                      exchanges   seconds   exchanges/s  CPU us/exchange"

modbus_figures=""
if [ -x "$modbus" ] && command -v socat >/dev/null; then
  modbus_line
  modbus_figures=$(timed "$modbus" master "$work/line" "$exchanges")
  row "libmodbus RTU" "$exchanges" $modbus_figures
  echo "  (its own timed loop: $(cat "$work/master.out"))"
  end_pair
else
  echo "libmodbus RTU              not measured: needs socat and libmodbus-dev"
fi
if [ ${#polls[@]} -eq 0 ]; then
  echo "zumik                      not measured: zumik-sim and zumik-poll are" \
       "not in $build"
  exit 0
fi

ratios=()
if [ -x "$floor" ]; then
  zumik_line
  figures=$(timed "$floor" "$work/line" "$exchanges")
  row "line floor" "$exchanges" $figures
  echo "  (its own timed loop: $(cat "$work/master.out"))"
  ratios+=("$(ratio "line floor" $figures)")
  end_pair
fi
for i in "${!polls[@]}"; do
  zumik_line
  args=$(zumik_poll_args "$work/line" "$exchanges")
  # shellcheck disable=SC2086  # the arguments are meant to split
  figures=$(timed "${polls[$i]}" $args)
  row "${names[$i]}" "$exchanges" $figures
  echo "  (its own statistics: $(tail -n 1 "$work/master.out"))"
  ratios+=("$(ratio "${names[$i]}" $figures)")
  end_pair
done
for r in "${ratios[@]}"; do [ -n "$r" ] && echo "$r"; done

if ! command -v strace >/dev/null; then
  echo "system calls: not counted, needs strace"
  exit 0
fi
echo
echo "system calls per exchange ($traced exchanges, strace -c -f)"
if [ -n "$modbus_figures" ]; then
  modbus_line
  syscalls "libmodbus RTU" "$traced" "$modbus" master "$work/line" "$traced"
  end_pair
fi
for i in "${!polls[@]}"; do
  zumik_line
  args=$(zumik_poll_args "$work/line" "$traced")
  # shellcheck disable=SC2086
  syscalls "${names[$i]}" "$traced" "${polls[$i]}" $args
  end_pair
done
