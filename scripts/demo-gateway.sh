#!/usr/bin/env bash
# zumik-gateway from a fresh clone (scripts/demo.sh --gateway): installs
# what is missing (the demo's compiler, CMake and Qt 5 Core, and the
# gateway's yaml-cpp, libmosquitto, libsystemd, libmicrohttpd, GnuTLS,
# libcrypt, libjs-dygraphs and the mosquitto broker with its clients),
# builds the library, the tools and the gateway (the demo-gateway preset, in
# build/demo-gateway), starts the instrument simulator on a
# pseudo-terminal, a local broker on loopback and the gateway polling
# stations 1 and 2 with its web view on loopback, and prints the page's
# address and a mosquitto_sub line to watch the topics. Ctrl-C stops all
# of it.
#   scripts/demo.sh --gateway                 until Ctrl-C
#   scripts/demo.sh --gateway --duration 10   ten seconds, then the values
#                                             the web view has, as JSON
# The broker and the page take the first free ports from 1883 and 8080.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=
case "${1:-}" in
  "") ;;
  --duration) duration=${2:?--duration needs seconds} ;;
  *) echo "usage: $0 [--duration SECONDS]" >&2; exit 2 ;;
esac

{
  bash scripts/install-prerequisites.sh --demo-gateway
  cmake --preset demo-gateway
  cmake --build --preset demo-gateway -j "${ZUMIK_JOBS:-$(nproc)}"
} </dev/null >&2

sim=build/demo-gateway/tools/sim/zumik-sim
gateway=build/demo-gateway/tools/gateway/zumik-gateway
broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
for program in "$sim" "$gateway" "$broker"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing" >&2
    exit 1
  fi
done

. scripts/local-parts.sh
trap 'exit 0' INT TERM

start_simulator "$sim" --stations 1,2 --quiet || exit 1
start_broker "$broker" 1883 || exit 1

http_port=$(free_port 8080)
cat >"$work/gateway.yaml" <<YAML
line: $pty
baud: 9600
frames: ascii
broker:
  host: 127.0.0.1
  port: $mqtt_port
prefix: demo/line1
http:
  listen: 127.0.0.1:$http_port
groups:
  - period_ms: 500
    variables:
      - {name: reactor_temp, station: 1, parameter: PV, unit: degC}
      - {name: reactor_out, station: 1, parameter: OP, unit: "%"}
      - {name: reactor_sp, station: 1, parameter: SP, unit: degC, writable: true, min: 0, max: 200}
  - period_ms: 1000
    variables:
      - {name: jacket_temp, station: 2, parameter: PV, unit: degC}
      - {name: jacket_out, station: 2, parameter: OP, unit: "%"}
YAML
"$gateway" --config "$work/gateway.yaml" </dev/null 2>"$work/gateway.log" &
gateway_pid=$!
started_pids+=("$gateway_pid")
for _ in $(seq 50); do
  grep -q "web view on" "$work/gateway.log" 2>/dev/null && break
  kill -0 "$gateway_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "web view on" "$work/gateway.log"; then
  echo "demo: the gateway did not start" >&2
  cat "$work/gateway.log" >&2
  exit 1
fi

cat >&2 <<TEXT
demo: simulator on $pty, broker on 127.0.0.1:$mqtt_port, gateway (pid $gateway_pid)
demo: the live page:      http://127.0.0.1:$http_port/
demo: the metrics:        http://127.0.0.1:$http_port/metrics
demo: watch the topics:   mosquitto_sub -h 127.0.0.1 -p $mqtt_port -t 'demo/line1/#' -v
demo: write a set point:  mosquitto_pub -h 127.0.0.1 -p $mqtt_port -t demo/line1/reactor_sp/set -m 42.5
demo: Ctrl-C stops the gateway, the broker and the simulator
TEXT

if [ -n "$duration" ]; then
  sleep "$duration"
  exec 3<>"/dev/tcp/127.0.0.1/$http_port"
  printf 'GET /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
  # The body is the last line of the answer.
  tail -n 1 <&3
  echo
  exec 3>&-
  exit 0
fi
# Until Ctrl-C, or until the gateway ends by itself.
while kill -0 "$gateway_pid" 2>/dev/null; do
  sleep 1 &
  wait $! || true
done
echo "demo: the gateway ended:" >&2
tail -5 "$work/gateway.log" >&2
