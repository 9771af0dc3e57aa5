#!/usr/bin/env bash
# The main job, from a fresh clone: installs what is missing (the compiler,
# CMake and Qt 5 Core, nothing more), builds the library and the two tools
# (the demo preset, in build/demo), starts the instrument simulator on a
# pseudo-terminal and shows PV, OP and SP of stations 1 and 2 live with
# zumik-poll, until Ctrl-C; then the simulator's summary.
#   scripts/demo.sh                  until Ctrl-C
#   scripts/demo.sh --duration 10    ten seconds; every zumik-poll option
#                                    passes through (--json, --trace, -c 5)
# On a terminal the values are a live table, otherwise JSON lines. Standard
# output carries only zumik-poll's output; the build and the simulator's
# summary go to standard error.
#   scripts/demo.sh --gateway        zumik-gateway instead, with a local
#                                    MQTT broker and its web view (see
#                                    scripts/demo-gateway.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --gateway ]; then
  shift
  exec bash scripts/demo-gateway.sh "$@"
fi

{
  bash scripts/install-prerequisites.sh --demo
  cmake --preset demo
  cmake --build --preset demo -j "${ZUMIK_JOBS:-$(nproc)}"
} </dev/null >&2

sim=build/demo/tools/sim/zumik-sim
poll=build/demo/tools/poll/zumik-poll
for program in "$sim" "$poll"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program was not built" >&2
    exit 1
  fi
done

. scripts/local-parts.sh
poll_pid=
# The simulator prints its summary as it stops.
stop_simulator() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=
}

# The simulator's first line is the path of its pseudo-terminal.
start_simulator "$sim" --stations 1,2 --quiet || exit 1
echo "demo: simulator (pid $sim_pid) on $pty" >&2

# zumik-poll runs in the background so that a signal to this script reaches
# it at once; it stops cleanly on SIGTERM as on Ctrl-C.
"$poll" "$@" "$pty" 1:PV 1:OP 1:SP 2:PV 2:OP 2:SP </dev/null &
poll_pid=$!
trap 'kill -TERM "$poll_pid" 2>/dev/null || true' INT TERM
status=0
wait "$poll_pid" || status=$?
# A trapped signal ends the wait early; the program's own status follows.
while kill -0 "$poll_pid" 2>/dev/null; do
  status=0
  wait "$poll_pid" || status=$?
done
stop_simulator
summary=$(grep -F '{"summary":' "$work/sim.err" || true)
echo "demo: the simulator's summary: ${summary:-none (see its errors)}" >&2
[ -n "$summary" ] || cat "$work/sim.err" >&2
exit "$status"
