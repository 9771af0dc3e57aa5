#!/usr/bin/env bash
# cmake --install into a scratch prefix: a host project builds and runs
# against it, the installed tools work, their man pages render, and the
# uninstall target takes every file away again.
#   cmake_install_test.sh BUILD_DIR LIBDIR TOOLS MANPAGES [CMAKE_ARGS...]
# TOOLS and MANPAGES are ON or OFF as the build has them; CMAKE_ARGS go to
# the consumer's configuration (toolchain, compiler, sanitizer flags).
set -euo pipefail
build=$1 libdir=$2 tools=$3 manpages=$4
shift 4
. "$(dirname "$0")/installed_tree.sh"

work=$(mktemp -d)
# The uninstall target removes what the build tree's manifest lists: a
# developer's own installation from this tree must survive the test.
manifest=$build/install_manifest.txt
saved=
if [ -f "$manifest" ]; then
  saved=$work/install_manifest.saved
  cp "$manifest" "$saved"
fi
finish() {
  local status=$?
  if [ -n "$saved" ]; then cp "$saved" "$manifest"; else rm -f "$manifest"; fi
  if [ $status -eq 0 ]; then rm -rf "$work"; else echo "kept $work" >&2; fi
}
trap finish EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail_with_log "$work/install.log" "cmake --install failed"
[ -e "$prefix/$libdir/libzumik.so.1" ] || fail "no libzumik.so.1 in $prefix/$libdir"

check_consumer "$prefix" "$libdir" "$work" "$@"
if [ "$tools" = ON ]; then check_tools "$prefix" "$libdir" "$work"; fi
if [ "$manpages" = ON ]; then check_man_pages "$prefix/share/man"; fi

cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 ||
  fail_with_log "$work/uninstall.log" "the uninstall target failed"
left=$(find "$prefix" -type f -o -type l)
[ -z "$left" ] || fail "uninstall left behind: $left"
echo "installed, consumed and uninstalled under $prefix"
