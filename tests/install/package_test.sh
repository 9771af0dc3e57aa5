#!/usr/bin/env bash
# The Debian packages of this build: cpack makes them, their control data is
# checked, dpkg installs them into a scratch root against a copy of this
# machine's package database (so this machine's packages of the same
# architecture must meet their dependencies), a host project builds and
# runs against the installed files, the installed tools poll each other, man
# finds the pages, and a purge takes every file away again.
#   package_test.sh BUILD_DIR LIBDIR ARCH VERSION TOOLS MANPAGES [CMAKE_ARGS...]
# TOOLS and MANPAGES are ON or OFF as the build has them; CMAKE_ARGS go to
# the consumer's configuration.
set -euo pipefail
build=$1 libdir=$2 arch=$3 version=$4 tools=$5 manpages=$6 gateway=$7
shift 7
. "$(dirname "$0")/installed_tree.sh"

for program in cpack dpkg dpkg-deb dpkg-query dpkg-shlibdeps man; do
  command -v "$program" >/dev/null ||
    fail "$program is missing: the packages need dpkg-dev and man-db (scripts/install-prerequisites.sh)"
done
[[ $libdir == lib/*-linux-gnu ]] ||
  fail "the build installs its library into $libdir, not lib/<multiarch triplet>; configure a new build tree"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v fakeroot >/dev/null || fail "not root, and no fakeroot for dpkg"
  as_root=(fakeroot)
fi

work=$(mktemp -d)
trap 'if [ $? -eq 0 ]; then rm -rf "$work"; else echo "kept $work" >&2; fi' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" \
  >"$work/cpack.log" 2>&1 || fail_with_log "$work/cpack.log" "cpack failed"
library=$work/packages/libzumik1_${version}_$arch.deb
development=$work/packages/libzumik-dev_${version}_$arch.deb
programs=$work/packages/zumik-tools_${version}_$arch.deb
packages=("$library" "$development")
gatewaydeb=$work/packages/zumik-gateway_${version}_$arch.deb
[ "$tools" = ON ] && packages+=("$programs")
[ "$tools" = ON ] && [ "$gateway" = ON ] && packages+=("$gatewaydeb")
for deb in "${packages[@]}"; do
  [ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work/packages")"
done

# field PACKAGE FIELD EXPECTED: the control field holds EXPECTED.
field() {
  local value
  value=$(dpkg-deb -f "$1" "$2")
  [[ $value == *"$3"* ]] || fail "$(basename "$1") $2 is '$value', lacks '$3'"
}
# The rows: package, field, what it must hold.
while read -r deb name expected; do
  [ -f "$deb" ] || continue
  field "$deb" "$name" "$expected"
done <<EOF
$library Architecture $arch
$library Multi-Arch same
$library Depends libqt5core5a (>=
$library Depends libc6 (>=
$development Multi-Arch same
$development Depends libzumik1 (= $version)
$development Depends qtbase5-dev
$programs Depends libzumik1 (= $version)
$programs Depends libqt5core5a (>=
$gatewaydeb Depends libzumik1 (= $version)
$gatewaydeb Depends libmosquitto1
$gatewaydeb Depends libyaml-cpp
$gatewaydeb Depends libsystemd0
EOF

# The control members: ldconfig runs through a trigger, and no package has a
# maintainer script (there would be no shell to run it in a scratch root).
control() { dpkg-deb --ctrl-tarfile "$1" | tar -xO "./$2" 2>/dev/null || true; }
[ "$(control "$library" triggers)" = "activate-noawait ldconfig" ] ||
  fail "libzumik1 has no ldconfig trigger"
[ "$(control "$library" shlibs)" = "libzumik 1 libzumik1 (>= $version)" ] ||
  fail "libzumik1 shlibs: '$(control "$library" shlibs)'"
for deb in "${packages[@]}"; do
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'inst$|rm$' || true)
  [ -z "$scripts" ] || fail "$(basename "$deb") has maintainer scripts: $scripts"
done

# The scratch root and a copy of this machine's database. Triggers are only
# recorded (--no-triggers): libc-bin's would run ldconfig inside the root.
root=$work/root
admin=$work/admin
mkdir -p "$root"
cp -a /var/lib/dpkg/. "$admin"
dpkg_in_root=("${as_root[@]}" dpkg --admindir="$admin" --instdir="$root"
  --log="$work/dpkg.log" --no-triggers --path-include='/usr/share/man/*')
pending() { dpkg-query --admindir="$admin" -W -f '${Triggers-Pending}' libc-bin; }
[[ $(pending) != *ldconfig* ]] || fail "libc-bin has an ldconfig trigger pending already"

"${dpkg_in_root[@]}" -i "$library" >"$work/dpkg-install.log" 2>&1 ||
  fail_with_log "$work/dpkg-install.log" "dpkg cannot install libzumik1 alone"
[[ $(pending) == *ldconfig* ]] || fail "installing libzumik1 activated no ldconfig trigger"
"${dpkg_in_root[@]}" -i "${packages[@]:1}" >>"$work/dpkg-install.log" 2>&1 ||
  fail_with_log "$work/dpkg-install.log" "dpkg cannot install the other packages"

check_consumer "$root/usr" "$libdir" "$work" "$@"
if [ "$tools" = ON ]; then check_tools "$root/usr" "$libdir" "$work"; fi
if [ "$tools" = ON ] && [ "$gateway" = ON ]; then
  unit=$root/usr/lib/systemd/system/zumik-gateway@.service
  [ -f "$unit" ] || fail "zumik-gateway ships no $unit"
  grep -qx 'ExecStart=/usr/bin/zumik-gateway --config /etc/zumik/gateway/%i.yaml' "$unit" ||
    fail "the unit does not run /usr/bin/zumik-gateway"
  "$root/usr/bin/zumik-gateway" --check \
    "$root/usr/share/doc/zumik-gateway/examples/line1.yaml" >"$work/check.out" 2>&1 ||
    fail_with_log "$work/check.out" "the installed example configuration fails its check"
fi
if [ "$tools" = ON ] && [ "$manpages" = ON ]; then
  check_man_pages "$root/usr/share/man"
fi

names=()
for deb in "${packages[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
"${dpkg_in_root[@]}" --purge "${names[@]}" \
  >"$work/dpkg-purge.log" 2>&1 || fail_with_log "$work/dpkg-purge.log" "dpkg --purge failed"
left=$(find "$root" -type f -o -type l)
[ -z "$left" ] || fail "the purge left behind: $left"
echo "$(basename -a "${packages[@]}" | tr '\n' ' ')installed, used and purged"
