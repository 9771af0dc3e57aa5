#!/usr/bin/env bash
# The systemd template unit as systemd reads it: systemd-analyze verify
# accepts an instance of it without a word (an unknown key is only a
# warning to it, so any output fails here), and it keeps the service's
# promises: notify with a watchdog, hardened, its own user in dialout;
# and systemd-analyze security rates it as the manual says.
#   unit_test.sh DIR MANUAL   (DIR holds zumik-gateway@.service naming the
#                              built program; MANUAL is docs/gateway.md)
set -euo pipefail
dir=$1 manual=$2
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
  NoNewPrivileges=yes ProtectSystem=strict ReadWritePaths=-/run/lock \
  ProtectHome=yes PrivateTmp=yes \
  RestartPreventExitStatus=2 \
  SystemCallFilter=@system-service 'SystemCallFilter=~@privileged @resources' \
  SystemCallErrorNumber=EPERM ProtectProc=invisible ProcSubset=pid \
  DevicePolicy=closed 'DeviceAllow=char-ttyS rw' 'DeviceAllow=char-ttyUSB rw' \
  'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6'; do
  found=no
  while IFS= read -r have; do
    # shellcheck disable=SC2053
    [[ $have == $line ]] && found=yes
  done <"$unit"
  [ $found = yes ] || fail "the unit lacks $line"
done

# The exposure level, as the manual records it ("an exposure level of
# 1.5").
rating=$(SYSTEMD_UNIT_PATH="$dir:" systemd-analyze security --offline=yes \
  --no-pager "$dir/zumik-gateway@line1.service" 2>&1) ||
  fail "systemd-analyze security: $rating"
level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$rating")
[ -n "$level" ] || fail "no exposure level in: $rating"
recorded=$(sed -n 's/.*an exposure level of \([0-9.]*\).*/\1/p' "$manual" | head -1)
[ "$level" = "$recorded" ] ||
  fail "systemd-analyze security rates the unit $level, $manual says ${recorded:-nothing}"
echo "zumik-gateway@.service verified, exposure level $level"
