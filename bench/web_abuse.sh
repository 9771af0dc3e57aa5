#!/usr/bin/env bash
# The gateway's exchange rate with and without abuse of its web view: a
# simulator of four stations on a pseudo-terminal, a local mosquitto and
# zumik-gateway polling 20 variables as fast as the line answers (a poll
# group of 10 ms, which every pass overruns); the exchanges counted by its
# /metrics over each phase: quiet, under zumik_bench_web_abuse, quiet
# again. Prints figures only.
#   bench/web_abuse.sh [BUILD_DIR [SECONDS]]   defaults: build/native, 10
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
seconds=${2:-10}
sim=$build/tools/sim/zumik-sim
gateway=$build/tools/gateway/zumik-gateway
abuse=$build/bench/zumik_bench_web_abuse
broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
for program in "$sim" "$gateway" "$abuse" "$broker"; do
  [ -x "$program" ] || { echo "web_abuse: $program is missing" >&2; exit 1; }
done

. scripts/local-parts.sh

start_simulator "$sim" --stations 1,2,3,4 --quiet
start_broker "$broker" 21883

http_port=$(free_port 28080)
{
  echo "line: $pty"
  echo "broker: {host: 127.0.0.1, port: $mqtt_port}"
  echo "prefix: bench/line1"
  echo "http: {listen: 127.0.0.1:$http_port}"
  echo "groups:"
  echo "  - period_ms: 10"
  echo "    variables:"
  n=0
  for station in 1 2 3 4; do
    for parameter in PV OP SP SL HA; do
      n=$((n + 1))
      echo "      - {name: v$n, station: $station, parameter: $parameter}"
    done
  done
} >"$work/gateway.yaml"
"$gateway" --config "$work/gateway.yaml" </dev/null 2>"$work/gateway.log" &
gateway_pid=$!
started_pids+=("$gateway_pid")
for _ in $(seq 50); do
  grep -q "web view on" "$work/gateway.log" && break
  sleep 0.1
done

# One sample of the gateway's metrics. Under abuse the server may be busy
# or over its connection limit: the sample is tried again until it comes.
metric() {
  local value=
  for _ in $(seq 200); do
    value=$( (exec 3<>"/dev/tcp/127.0.0.1/$http_port" &&
      printf 'GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' >&3 &&
      awk -v name="$1" '$1 == name { print $2 }' <&3) 2>/dev/null || true)
    [ -n "$value" ] && break
    sleep 0.02
  done
  echo "${value:?no metrics from the gateway}"
}
# CPU seconds of the gateway so far (user and system).
cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' \
    "/proc/$gateway_pid/stat"
}
phase() {
  local name=$1 e0 p0 c0 e1 p1 c1
  e0=$(metric zumik_gateway_exchanges_total)
  p0=$(metric zumik_gateway_values_published_total)
  c0=$(cpu)
  sleep "$seconds"
  e1=$(metric zumik_gateway_exchanges_total)
  p1=$(metric zumik_gateway_values_published_total)
  c1=$(cpu)
  awk -v n="$name" -v e="$((e1 - e0))" -v p="$((p1 - p0))" -v s="$seconds" \
    -v c="$(awk -v a="$c0" -v b="$c1" 'BEGIN { print b - a }')" \
    'BEGIN { printf "%-18s %8.1f exchanges/s  %8.1f values published/s  gateway CPU %.2f s\n", n, e / s, p / s, c }'
}

sleep 2  # the first passes
phase "quiet"
# The abuse comes from another address than the measuring, as an abusive
# host on the network would beside the monitoring system.
"$abuse" "$http_port" "$((seconds + 2))" 127.0.0.2 >"$work/abuse.out" &
abuse_pid=$!
started_pids+=("$abuse_pid")
sleep 1
phase "under abuse"
wait "$abuse_pid" || true
cat "$work/abuse.out"
sleep 1
phase "quiet again"
