# Sourced by stages whose steps are independent programs (the fuzz
# targets, the test programs under valgrind): runs them a few at a time,
# each with its output in a file of its own, and keeps how each ended.
#   start_limited JOBS LOG COMMAND...  starts COMMAND once fewer than JOBS
#       started so run, its output in LOG; "STATUS SECONDS" in LOG.status
#       when it has ended
#   wait_all                           waits until all have ended
start_limited() {
  local jobs=$1 log=$2
  shift 2
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  rm -f "$log.status"
  (
    start=$SECONDS
    if "$@" >"$log" 2>&1; then status=0; else status=$?; fi
    echo "$status $((SECONDS - start))" >"$log.status"
  ) &
}

wait_all() {
  wait || true
}
