# Checks of an installed tree, shared by the two install routes (cmake
# --install and the Debian packages); sourced by their tests. Each check
# ends the test with the reason on the first fault.
#
#   check_consumer PREFIX LIBDIR WORK CMAKE_ARGS...
#   check_tools PREFIX LIBDIR WORK
#   check_man_pages MANDIR

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Prints a log and fails.
fail_with_log() {
  local log=$1
  shift
  tail -n 40 "$log" >&2
  fail "$@"
}

# A host project finds the library both documented ways (find_package and
# pkg-config), builds against the installed header and runs.
check_consumer() {
  local prefix=$1 libdir=$2 work=$3
  shift 3
  local source
  source=$(dirname "${BASH_SOURCE[0]}")/consumer
  # CMake adds the multiarch pkg-config directory of a prefix by itself only
  # when it builds for the machine's own architecture, not with a toolchain
  # file such as the i386 one: the host project names it, as ours would.
  PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" \
    cmake -S "$source" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" "$@" \
    >"$work/consumer.log" 2>&1 ||
    fail_with_log "$work/consumer.log" "the consumer does not configure"
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    fail_with_log "$work/consumer.log" "the consumer does not build"
  local program
  for program in consumer consumer_pc; do
    LD_LIBRARY_PATH="$prefix/$libdir" "$work/consumer/$program" ||
      fail "$program does not run against $prefix/$libdir"
  done
}

# The installed zumik-poll finds the installed library by itself (no
# LD_LIBRARY_PATH) and polls the installed zumik-sim.
check_tools() {
  local prefix=$1 libdir=$2 work=$3
  local sim=$prefix/bin/zumik-sim poll=$prefix/bin/zumik-poll
  [ -x "$sim" ] && [ -x "$poll" ] || fail "zumik-sim or zumik-poll not in $prefix/bin"

  "$sim" --pty --link "$work/tty" --quiet </dev/null >"$work/sim.out" \
    2>"$work/sim.err" &
  local sim_pid=$! tries=0 status=0
  while [ ! -e "$work/tty" ] && [ $tries -lt 100 ] && kill -0 "$sim_pid" 2>/dev/null; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if [ -e "$work/tty" ]; then
    env -u LD_LIBRARY_PATH timeout 30 "$poll" -T -j -c 1 "$work/tty" 1:PV \
      </dev/null >"$work/poll.out" 2>"$work/poll.err" || status=$?
  fi
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" || true

  [ -s "$work/poll.err" ] || fail_with_log "$work/sim.err" "zumik-sim made no pty"
  [ $status -eq 0 ] || fail_with_log "$work/poll.err" "zumik-poll exited with $status"
  grep -q '"var":"1:PV".*"status":"ok"' "$work/poll.out" ||
    fail_with_log "$work/poll.out" "zumik-poll read no value of 1:PV"
  local loaded
  # The trace's lines begin with a timestamp: "TIME library PATH".
  loaded=$(sed -n 's/^[^ ]* library //p' "$work/poll.err")
  [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$prefix/$libdir/libzumik.so.1")" ] ||
    fail "zumik-poll loaded '$loaded', not the library in $prefix/$libdir"
}

# man finds each page by name and renders it without a warning.
check_man_pages() {
  local mandir=$1 page errors
  for page in "1 zumik-poll" "1 zumik-sim" "3 zumik"; do
    # shellcheck disable=SC2086 # the section and the name are two words
    errors=$(MANPATH=$mandir MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w \
      -E UTF-8 $page 2>&1 >/dev/null) || fail "man $page: $errors"
    [ -z "$errors" ] || fail "man $page warns: $errors"
  done
}
