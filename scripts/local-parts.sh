# The parts of a local run, for the scripts that start them (sourced, not
# run): the simulator on a pseudo-terminal, a mosquitto broker on loopback,
# free ports, and the stop of every process started, each by its own pid.
# Sourcing makes the scratch directory `work` and the EXIT trap that stops
# what was started (stop_started) and removes the directory; a script that
# keeps its own trap calls both.

started_pids=()
work=$(mktemp -d)
trap 'stop_started; rm -rf "$work"' EXIT

# Stops the processes started, the last first (the gateway before the
# broker it says offline to).
stop_started() {
  local i
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${started_pids[i]}" 2>/dev/null || true
    wait "${started_pids[i]}" 2>/dev/null || true
  done
  started_pids=()
}

# The first port from $1 that nothing on loopback listens on.
free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((port + 1))
  done
  echo "$port"
}

# Starts SIMULATOR ARGS... on a pseudo-terminal of its own; sets sim_pid
# and pty (the simulator's first line), or returns 1 with its errors.
start_simulator() {
  "$@" --pty </dev/null >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  started_pids+=("$sim_pid")
  pty=
  local line
  for _ in $(seq 100); do
    if IFS= read -r line <"$work/sim.out" && [ -n "$line" ]; then
      pty=$line
      break
    fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$pty" ] || [ ! -e "$pty" ]; then
    echo "the simulator gave no pseudo-terminal" >&2
    cat "$work/sim.err" >&2
    return 1
  fi
}

# Starts BROKER (mosquitto) on 127.0.0.1, the first free port from $2;
# sets mqtt_port once it listens.
start_broker() {
  mqtt_port=$(free_port "$2")
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$mqtt_port" \
    >"$work/mosquitto.conf"
  "$1" -c "$work/mosquitto.conf" </dev/null >"$work/broker.log" 2>&1 &
  started_pids+=($!)
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$mqtt_port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the broker did not start" >&2
  cat "$work/broker.log" >&2
  return 1
}
