#!/usr/bin/env bash
# The demo, bounded: the simulator and zumik-poll for a few seconds with no
# standard input and no terminal, a value of every variable checked in the
# JSON lines, and the simulator's summary at the end; then the gateway's demo
# for a few seconds, its web view's values checked.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
if ! bash scripts/demo.sh --duration 3 </dev/null >"$out" 2>"$err"; then
  tail -20 "$err"
  exit 1
fi
missing=0
for v in 1:PV 1:OP 1:SP 2:PV 2:OP 2:SP; do
  if ! grep -q "\"var\":\"$v\".*\"status\":\"ok\",\"code\":1,\"values\":\[" "$out"; then
    echo "demo: no value of $v"
    missing=1
  fi
done
[ $missing -eq 0 ] || { head -20 "$out"; exit 1; }
summary=$(tail -n 1 "$err")
if ! [[ $summary == "demo: the simulator's summary: "*'"requests":{"poll":'[1-9]* ]]; then
  echo "demo: the last line is not the simulator's summary: $summary"
  exit 1
fi
echo "demo: $(wc -l <"$out") JSON lines, a value of every variable, the summary"

# The gateway's demo, bounded: the web view's values after a few seconds,
# each good.
if ! bash scripts/demo.sh --gateway --duration 3 </dev/null >"$out" 2>"$err"; then
  tail -20 "$err"
  exit 1
fi
for v in reactor_temp reactor_out reactor_sp jacket_temp jacket_out; do
  if ! grep -q "\"$v\":{\"value\":[-0-9.]*,[^}]*\"quality\":\"good\"}" "$out"; then
    echo "demo --gateway: no good value of $v"
    cat "$out"
    exit 1
  fi
done
grep -q '^demo: the live page: *http://127.0.0.1:[0-9]*/$' "$err" || {
  echo "demo --gateway: no page address"; tail -5 "$err"; exit 1; }
grep -q '^demo: watch the topics: *mosquitto_sub ' "$err" || {
  echo "demo --gateway: no mosquitto_sub line"; tail -5 "$err"; exit 1; }
echo "demo --gateway: a good value of every variable from the web view"
