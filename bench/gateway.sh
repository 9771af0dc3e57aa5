#!/usr/bin/env bash
# zumik-gateway's figures, each against the real parts (a mosquitto broker
# on a free loopback port, zumik-sim on its own pseudo-terminal):
#   latency  from the gateway's receipt of an answer (the value's "time",
#            taken as DataCom returns) to a subscriber's receipt, p50 and
#            p99, with 1,000 variables on a line paced at 115,200 baud
#   cpu      CPU per exchange of the gateway (1 and 50 values an exchange,
#            every value published at QoS 1 and 0, and none; 1,000
#            variables), of zumik-poll and of the line floor
#            (zumik_bench_line_floor), binary reads on the same line
#   stall    the exchange rate and the gateway's memory while a broker that
#            stopped reading is sent every value, against a healthy one
#   rss      the gateway's resident memory while the broker is restarted
#            every 10 s
#   plant    the plant-scale tests run for minutes (8 gateways, 8 lines):
#            on one broker, and through an edge broker bridged to a central
#            one that is restarted every minute
#   storm    the set-storm test with 300,000 sets: the results by reason
#            and the gateway's resident memory before and after
#   silent   the overruns of the example's 500 ms group with a variable of
#            an absent station beside it, asked on every pass
#            (probe_max_s: 0) and probed (the default), and the frames the
#            absent station got
#   reconnect  the broker stopped for 10, 30 and 60 s (ZUMIK_BENCH_OUTAGES)
#            and started again: how long after its return the gateway is
#            connected again
#   outage   the store-and-forward tests with a 60 s broker outage
#            (ZUMIK_OUTAGE_SECONDS): the changes kept and sent as
#            historical, none lost, none twice; and what the store's file
#            costs on the disk of the build directory (appends, fdatasync,
#            the read back on a restart)
#
#   bench/gateway.sh [BUILD_DIR] [latency cpu stall rss plant storm silent
#                    reconnect outage]
# ZUMIK_BENCH_SECONDS sets the length of the cpu, stall, latency and silent
# runs (10, 10, 10, 12), the rss run (600) and the plant run (300) alike
# when given.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/native}
shift || true
parts=${*:-latency cpu stall rss plant storm silent reconnect outage}
sim=$build/tools/sim/zumik-sim
poll=$build/tools/poll/zumik-poll
gateway=$build/tools/gateway/zumik-gateway
floor=$build/bench/zumik_bench_line_floor
tests=$build/tests/gateway/zumik_gateway_tests
for p in "$sim" "$poll" "$gateway"; do
  [ -x "$p" ] || { echo "gateway bench: $p is not built" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
broker_pid=""
start_broker() {
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n' \
    "$port" "$(id -un)" >"$work/mosquitto.conf"
  /usr/sbin/mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
  broker_pid=$!
  pids+=("$broker_pid")
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "gateway bench: no broker" >&2
  exit 1
}
stop_pid() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# Starts zumik-sim on a pty with the options; sets sim_pid and device.
start_sim() {
  "$sim" --pty "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  pids+=("$sim_pid")
  for _ in $(seq 100); do
    device=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
    [ -n "$device" ] && return 0
    sleep 0.05
  done
  echo "gateway bench: no simulator line" >&2
  exit 1
}
seconds=${ZUMIK_BENCH_SECONDS:-}
cpu_ticks() {  # PID: user and system time so far, in clock ticks
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

loop_ticks() {  # PID: the same of its main thread alone (the exchange loop)
  awk '{ print $14 + $15 }' "/proc/$1/task/$1/stat"
}

latency() {
  local run=${seconds:-10}
  start_broker
  start_sim --pace-baud 115200
  {
    printf 'line: %s\nbaud: 115200\nbroker: {host: 127.0.0.1, port: %s}\n' "$device" "$port"
    printf 'prefix: bench\ngroups:\n  - period_ms: 3000\n    variables:\n'
    for i in $(seq 0 999); do
      printf '      - {name: v%d, station: 1, parameter: %s}\n' "$i" PV
    done
  } >"$work/latency.yaml"
  mosquitto_sub -p "$port" -t 'bench/+' -F '%U %p' >"$work/latency.sub" &
  local sub=$!
  pids+=("$sub")
  sleep 0.3
  "$gateway" --config "$work/latency.yaml" 2>"$work/latency.err" &
  local gw=$!
  pids+=("$gw")
  sleep "$run"
  stop_pid "$gw"
  sleep 0.3
  stop_pid "$sub"
  stop_pid "$sim_pid"
  stop_pid "$broker_pid"
  # Receipt (unix seconds) minus the value's time (ms resolution). The last
  # word after SIGTERM (every value stale, "gateway stopped", with its last
  # read's time) is no answer passed on and is left out.
  awk '{
      if (index($0, "gateway stopped") > 0) next
      if (match($0, /"time":"[^"]*"/) == 0) next
      t = substr($0, RSTART + 8, RLENGTH - 9)
      cmd = "date -u -d " t " +%s.%N"
      cmd | getline sent; close(cmd)
      printf "%.3f\n", ($1 - sent) * 1000
    }' "$work/latency.sub" | sort -n >"$work/latency.ms"
  local n p50 p99
  n=$(wc -l <"$work/latency.ms")
  p50=$(awk -v n="$n" 'NR == int(n * 0.50) + 1 { print; exit }' "$work/latency.ms")
  p99=$(awk -v n="$n" 'NR == int(n * 0.99) + 1 { print; exit }' "$work/latency.ms")
  echo "latency: 1000 variables at 115200 baud (paced), $n values in ${run} s:" \
    "answer to subscriber p50 ${p50} ms, p99 ${p99} ms"
}

# Starts the gateway on the simulator's line with the YAML of its groups
# (after the line, broker and prefix) and a QoS; sets gw.
start_gateway() {  # NAME QOS GROUPS_YAML [TOP_KEYS]
  http=$(free_port)
  printf 'line: %s\nframes: binary\n%sbroker: {host: 127.0.0.1, port: %s, qos: %s}\nhttp: {listen: "127.0.0.1:%s"}\nprefix: %s\ngroups:\n%s' \
    "$device" "${4:-}" "$port" "$2" "$http" "$1" "$3" >"$work/$1.yaml"
  "$gateway" --config "$work/$1.yaml" 2>"$work/$1.err" &
  gw=$!
  pids+=("$gw")
}

# The sum of the gateway's counters of these names in its /metrics.
metric() {  # NAME...
  python3 -c 'import sys, urllib.request
text = urllib.request.urlopen("http://127.0.0.1:%s/metrics" % sys.argv[1]).read().decode()
print(sum(int(float(l.split()[-1])) for l in text.splitlines() if l.split()[0] in sys.argv[2:]))' "$http" "$@"
}

# A group of 1 ms (or PERIOD) with PAIRS variables on each of stations 1
# and 2 at the ADDRESS, or at ADDRESS, ADDRESS + 1, ... with "spread".
group_yaml() {  # PAIRS DEADBAND [PERIOD [ADDRESS [spread]]]
  local i address=${4:-0}
  printf '  - period_ms: %d\n    variables:\n' "${3:-1}"
  for i in $(seq 1 "$1"); do
    printf '      - {name: a%d, station: 1, register: "0:%d:2", deadband: %s}\n' "$i" "$address" "$2"
    printf '      - {name: b%d, station: 2, register: "0:%d:2", deadband: %s}\n' "$i" "$address" "$2"
    if [ "${5:-}" = spread ]; then address=$((address + 1)); fi
  done
}

# CPU seconds per exchange of a program that polls stations 1 and 2 with
# binary reads for a while; exchanges as the simulator's log counts them.
cpu() {
  local run=${seconds:-10}
  start_broker
  local label
  # "20": 20 variables in a 1 ms group, a read of 2 registers each, every
  # value changing at every read: passes follow each other without a
  # pause, as zumik-poll -i 0 polls. "50 a read": 50 neighbouring variables
  # a station read together (max_registers: 100, binary reads of 100
  # registers; the simulator's moving registers change at every read), a
  # pass every 5 ms: as many values as the broker here takes (unpaced, the
  # outbox gives up most of them), beside zumik-poll reading the same every
  # 5 ms. "1000": a thousand variables in a 10 ms group, whose passes
  # overrun (a thousand reads queued at each). "quiet": a deadband no change
  # passes, so that hardly a value is published: the loop's share without
  # the broker's. "sparkplug": the 20 at QoS 1 with the Sparkplug B output
  # beside the JSON one. A value's figure is the CPU per value sent to the
  # broker (handed to it and not given up), of zumik-poll per value read.
  for label in "gateway 20, QoS 1" "gateway 20, QoS 0" "gateway 20, quiet" \
    "gateway 20, sparkplug" \
    "gateway 50 a read, QoS 1" "gateway 50 a read, QoS 0" \
    "gateway 50 a read, quiet" "gateway 1000 overrun, QoS 1" \
    "gateway 1000 overrun, quiet" zumik-poll "zumik-poll 50 a read"; do
    local band=0 qos=1 values=1 top="" groups
    [[ $label == *quiet ]] && band=1e30
    [[ $label == *"QoS 0" ]] && qos=0
    start_sim --verbose --stations 1,2 --moving-registers
    case $label in
      "gateway 20"*) groups=$(group_yaml 10 "$band") ;;&
      *sparkplug) top=$'sparkplug: {group_id: cpu, edge_node_id: bench}\n' ;;
      "gateway 50 a read"*)
        groups=$(group_yaml 50 "$band" 5 46 spread)
        top=$'max_registers: 100\n' ;;
      "gateway 1000"*) groups=$(group_yaml 500 "$band" 10) ;;
    esac
    case $label in
      gateway*) start_gateway cpu "$qos" "$groups" "$top" ;;
      zumik-poll) "$poll" -B -q -i 0 "$device" 1:0:0:2 2:0:0:2 >/dev/null 2>"$work/cpu.err" & ;;
      *) "$poll" -B -q -i 5 -R 100 "$device" 1:0:46:100 2:0:46:100 >/dev/null 2>"$work/cpu.err" & ;;
    esac
    local pid=$!
    pids+=("$pid")
    # The whole run counts: start-up is a few milliseconds of it.
    sleep "$run"
    local t1 x1 loop sent=0 givenUp=0
    t1=$(cpu_ticks "$pid")
    loop=$(loop_ticks "$pid")
    if [[ $label == gateway* ]]; then
      sent=$(metric zumik_gateway_values_published_total)
      givenUp=$(metric zumik_gateway_broker_messages_dropped_total)
    fi
    stop_pid "$pid"
    stop_pid "$sim_pid"
    x1=$(grep -c '^rx #' "$work/sim.err" || true)
    if [ "$label" = "zumik-poll 50 a read" ]; then sent=$((x1 * 50)); fi
    if [ "$label" = zumik-poll ]; then sent=$x1; fi
    # Of that, the exchange loop's thread: what the outputs on it cost the
    # polling, beside the broker's network thread.
    awk -v t="$t1" -v x="$x1" -v hz="$(getconf CLK_TCK)" -v l="$label" \
      -v loop="$loop" -v sent="$sent" -v up="$givenUp" \
      'BEGIN { printf "cpu: %-28s %7d exchanges, %.2f us CPU each, %.2f us of it the loop thread", l, x, t / hz / x * 1e6, loop / hz / x * 1e6
               if (sent - up > 0 && l !~ /quiet/) printf "; %d values sent, %d given up, %.2f us a value", sent - up, up, t / hz / (sent - up) * 1e6
               printf "\n" }'
  done
  stop_pid "$broker_pid"
  if [ -x "$floor" ]; then
    local registers
    for registers in 2 100; do
      start_sim
      "$floor" "$device" 20000 "$registers" >"$work/floor.out"
      stop_pid "$sim_pid"
      awk -v l="line floor $registers" '{ printf "cpu: %-28s %7d exchanges, %.2f us CPU each\n", l, $2, $8 / $2 * 1e6 }' \
        "$work/floor.out"
    done
  fi
}

# The exchange rate and the gateway's memory with every value published
# to a healthy mosquitto and to a broker that takes the connection and
# then reads nothing (a hung broker): each for the run.
stall() {
  local run=${seconds:-10} broker
  for broker in healthy stalled; do
    start_sim --verbose --stations 1,2
    if [ "$broker" = healthy ]; then
      start_broker
    else
      port=$(free_port)
      python3 - "$port" "$((run + 5))" >"$work/stall.log" 2>&1 <<'PY' &
import socket, sys, time
# Answers each CONNECT with a CONNACK, then reads nothing more.
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
s.settimeout(0.2)
end, held = time.time() + float(sys.argv[2]), []
while time.time() < end:
    try:
        c, _ = s.accept()
    except socket.timeout:
        continue
    c.settimeout(5)
    try:
        c.recv(4096)
        c.sendall(b"\x20\x02\x00\x00")
    except OSError:
        pass
    held.append(c)
PY
      broker_pid=$!
      pids+=("$broker_pid")
      sleep 0.3
    fi
    start_gateway stall 1 "$(group_yaml 10 0)"
    sleep 1
    local x0 rss0 x1 rss1
    x0=$(grep -c '^rx #' "$work/sim.err" || true)
    rss0=$(awk '/VmRSS/ { print $2 }' "/proc/$gw/status")
    sleep "$run"
    x1=$(grep -c '^rx #' "$work/sim.err" || true)
    rss1=$(awk '/VmRSS/ { print $2 }' "/proc/$gw/status")
    stop_pid "$gw"
    stop_pid "$sim_pid"
    stop_pid "$broker_pid"
    awk -v b="$broker" -v x=$((x1 - x0)) -v s="$run" -v r0="$rss0" -v r1="$rss1" \
      'BEGIN { printf "stall: %-8s broker: %.0f exchanges/s over %d s, resident %d kB to %d kB\n", b, x / s, s, r0, r1 }'
  done
}

rss() {
  local run=${seconds:-600}
  start_broker
  start_sim
  printf 'line: %s\nbroker: {host: 127.0.0.1, port: %s}\nprefix: rss\ngroups:\n  - period_ms: 100\n    variables:\n      - {name: pv, station: 1, parameter: PV}\n      - {name: sp, station: 1, parameter: SP}\n' \
    "$device" "$port" >"$work/rss.yaml"
  "$gateway" --config "$work/rss.yaml" 2>"$work/rss.err" &
  local gw=$! samples=()
  pids+=("$gw")
  local elapsed=0
  while [ "$elapsed" -lt "$run" ]; do
    sleep 10
    elapsed=$((elapsed + 10))
    samples+=("$(awk '/VmRSS/ { print $2 }' "/proc/$gw/status")")
    stop_pid "$broker_pid"
    start_broker
  done
  stop_pid "$gw"
  stop_pid "$sim_pid"
  stop_pid "$broker_pid"
  printf '%s\n' "${samples[@]}" | awk -v run="$run" '
    NR == 1 { first = $1; min = $1; max = $1 }
    { last = $1; if ($1 < min) min = $1; if ($1 > max) max = $1 }
    END { printf "rss: %d s, broker restarted every 10 s: first %d kB, last %d kB, min %d kB, max %d kB\n", run, first, last, min, max }'
}

plant() {
  [ -x "$tests" ] || { echo "gateway bench: $tests is not built" >&2; return 1; }
  ZUMIK_PLANT_SECONDS=${seconds:-300} "$tests" --gtest_filter='PlantScale.*' |
    grep -E '^plant:|FAILED|Failure' || true
}

storm() {
  [ -x "$tests" ] || { echo "gateway bench: $tests is not built" >&2; return 1; }
  ZUMIK_SET_STORM_SETS=${ZUMIK_SET_STORM_SETS:-300000} "$tests" \
    --gtest_filter='GatewayTest.EverySetOfAStorm*' |
    grep -E '^storm:|FAILED|Failure' || true
}

silent() {
  local run=${seconds:-12} probe
  for probe in 0 30; do
    start_sim --verbose --stations 1
    local http
    http=$(free_port)
    printf 'line: %s\ntimeout_ms: 200\nretries: 2\nprobe_max_s: %s\nbroker: {host: 127.0.0.1, port: %s}\nprefix: silent\nhttp: {listen: "127.0.0.1:%s"}\ngroups:\n  - period_ms: 500\n    variables:\n      - {name: pv, station: 1, parameter: PV}\n      - {name: sp, station: 1, parameter: SP}\n      - {name: absent, station: 9, parameter: PV}\n' \
      "$device" "$probe" "$port" "$http" >"$work/silent.yaml"
    "$gateway" --config "$work/silent.yaml" 2>"$work/silent.err" &
    local gw=$!
    pids+=("$gw")
    sleep "$run"
    local overruns
    overruns=$(python3 -c 'import sys, urllib.request
text = urllib.request.urlopen("http://127.0.0.1:%s/metrics" % sys.argv[1]).read().decode()
print(sum(int(float(l.split()[-1])) for l in text.splitlines() if l.startswith("zumik_gateway_poll_group_overruns_total")))' "$http")
    stop_pid "$gw"
    stop_pid "$sim_pid"
    local frames
    frames=$(grep -c '^rx #[0-9]* poll station 9 ' "$work/sim.err" || true)
    echo "silent: probe_max_s $probe, ${run} s: $overruns overruns of the 500 ms group, $frames frames to the absent station"
  done
}

# Waits until the gateway's log FILE holds N "broker connected" lines.
wait_for_connects() {
  for _ in $(seq 1200); do
    [ "$(grep -c 'broker connected' "$1" || true)" -ge "$2" ] && return 0
    sleep 0.05
  done
  echo "gateway bench: no connection to the broker" >&2
  exit 1
}

reconnect() {
  local outages=${ZUMIK_BENCH_OUTAGES:-10 30 60}
  start_broker
  start_sim
  printf 'line: %s\nbroker: {host: 127.0.0.1, port: %s}\nprefix: reconnect\ngroups:\n  - period_ms: 500\n    variables:\n      - {name: pv, station: 1, parameter: PV}\n' \
    "$device" "$port" >"$work/reconnect.yaml"
  "$gateway" --config "$work/reconnect.yaml" 2>"$work/reconnect.err" &
  local gw=$! connects=1 outage back
  pids+=("$gw")
  wait_for_connects "$work/reconnect.err" 1
  for outage in $outages; do
    # A connection that lasted (12 s): the pauses start afresh.
    sleep 12
    stop_pid "$broker_pid"
    sleep "$outage"
    start_broker
    back=$(date +%s.%N)
    connects=$((connects + 1))
    wait_for_connects "$work/reconnect.err" "$connects"
    awk -v back="$back" -v now="$(date +%s.%N)" -v outage="$outage" \
      'BEGIN { printf "reconnect: broker away %d s: connected again %.1f s after its return\n", outage, now - back }'
  done
  stop_pid "$gw"
  stop_pid "$sim_pid"
  stop_pid "$broker_pid"
}

outage() {
  [ -x "$tests" ] || { echo "gateway bench: $tests is not built" >&2; return 1; }
  ZUMIK_OUTAGE_SECONDS=${ZUMIK_OUTAGE_SECONDS:-60} "$tests" \
    --gtest_filter='StoreAndForward.*' |
    grep -E '^outage:|FAILED|Failure' || true
  "$build/bench/zumik_bench_change_log" "$build"
}

for part in $parts; do
  "$part"
done
