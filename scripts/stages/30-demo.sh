#!/usr/bin/env bash
# The demo, bounded: the simulator and zumik-poll for a few seconds with no
# standard input and no terminal, and a value of every variable checked in
# the JSON lines.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -f tools/sim/CMakeLists.txt ]; then
  echo "demo: the simulator is not part of this tree yet; skipped"
  exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash scripts/demo.sh --duration 3 </dev/null >"$out"
missing=0
for v in 1:PV 1:OP 1:SP 2:PV 2:OP 2:SP; do
  if ! grep -q "\"var\":\"$v\".*\"status\":\"ok\",\"code\":1,\"values\":\[" "$out"; then
    echo "demo: no value of $v"
    missing=1
  fi
done
[ $missing -eq 0 ] || { head -20 "$out"; exit 1; }
echo "demo: $(wc -l <"$out") JSON lines, a value of every variable"
