#!/usr/bin/env bash
# The systemd template unit as systemd reads it: systemd-analyze verify
# accepts an instance of it without a word (an unknown key is only a
# warning to it, so any output fails here), and it keeps the service's
# promises: notify with a watchdog, hardened, its own user in dialout.
#   unit_test.sh DIR   (DIR holds zumik-gateway@.service naming the built
#                       program)
set -euo pipefail
dir=$1
unit=$dir/zumik-gateway@.service
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v systemd-analyze >/dev/null ||
  fail "systemd-analyze is missing: install systemd (scripts/install-prerequisites.sh)"
[ -f "$unit" ] || fail "no $unit"

out=$(SYSTEMD_UNIT_PATH="$dir:" systemd-analyze verify --man=no \
  "$dir/zumik-gateway@line1.service" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify says: $out"

for line in Type=notify WatchdogSec=30 NotifyAccess=main \
  'ExecReload=/bin/kill -HUP $MAINPID' \
  'ExecStart=* --config /etc/zumik/gateway/%i.yaml' \
  DynamicUser=yes User=zumik-gateway SupplementaryGroups=dialout \
  NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
  RestartPreventExitStatus=2; do
  found=no
  while IFS= read -r have; do
    # shellcheck disable=SC2053
    [[ $have == $line ]] && found=yes
  done <"$unit"
  [ $found = yes ] || fail "the unit lacks $line"
done
echo "zumik-gateway@.service verified"
