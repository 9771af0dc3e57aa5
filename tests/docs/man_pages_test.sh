#!/usr/bin/env bash
# The built man pages render without a single warning, zumik(3) has an
# entry for every export in the library's export map, and each tool's page
# and its --help name the same long options, so neither drifts from the
# program.
#   man_pages_test.sh MANDIR EXPORT_MAP [PROGRAM...]
set -euo pipefail
mandir=$1 map=$2
shift 2
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

render() {
  MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -E UTF-8 -l "$1"
}

for page in "$mandir"/*.[0-9]; do
  errors=$(render "$page" 2>&1 >/dev/null) || fail "man -l $page failed: $errors"
  [ -z "$errors" ] || fail "$(basename "$page") warns: $errors"
done

# The exports: the C names and the C++ symbol of the export map.
mapfile -t exports < <(sed -n 's/^ *"\{0,1\}\([A-Za-z:()]*\)"\{0,1\};$/\1/p' "$map")
[ ${#exports[@]} -ge 13 ] || fail "read only ${#exports[@]} exports from $map"
for name in "${exports[@]}"; do
  grep -qxF ".SS $name" "$mandir/zumik.3" || fail "zumik(3) has no entry for $name"
done

long_options() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }
# The OPTIONS section of a rendered page: from its heading to the next one.
options_section() { sed -n '/^OPTIONS$/,/^[A-Z]/p'; }
for program in "$@"; do
  name=$(basename "$program")
  page=$mandir/$name.1
  [ -f "$page" ] || { fail "no man page $page"; continue; }
  from_help=$("$program" --help | long_options)
  from_page=$(render "$page" 2>/dev/null | options_section | long_options)
  missing=$(comm -23 <(echo "$from_help") <(echo "$from_page"))
  unknown=$(comm -13 <(echo "$from_help") <(echo "$from_page"))
  [ -z "$missing" ] || fail "$name(1) lacks" $missing
  [ -z "$unknown" ] || fail "$name(1) names options $name does not have:" $unknown
done

[ $failed -eq 0 ] || exit 1
echo "man pages: $(ls "$mandir"/*.[0-9] | wc -l) rendered clean, ${#exports[@]} exports documented"
