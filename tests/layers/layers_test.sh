#!/usr/bin/env bash
# The library's layers, checked on the tree and on the objects built from it:
#
#   frames   the request frames                 includes frames only
#   decode   the answers                        also frames/wire.h
#   vars     the request lists' plans           also frames and decode
#   core     the driver class and its steps     any of them
#
# so no include runs from a lower layer back up; every member of the driver
# class is defined in src/core; and no two files of src/core call each other
# in a circle (a file calls another when its object needs a function the
# other's object defines).
#
#   layers_test.sh SOURCE_DIR NM OBJECT...
set -euo pipefail
export LC_ALL=C
src=$1/src
nm=$2
shift 2
failed=0

allowed() {
  case "$1" in
    frames) echo "frames/" ;;
    decode) echo "decode/ frames/wire.h" ;;
    vars) echo "vars/ frames/ decode/" ;;
    core) echo "core/ vars/ frames/ decode/" ;;
    *) echo "no layer named $1" >&2; exit 1 ;;
  esac
}

for file in "$src"/*/*; do
  layer=$(basename "$(dirname "$file")")
  prefixes=$(allowed "$layer")
  while read -r included; do
    ok=0
    for prefix in $prefixes; do
      [[ $included == "$prefix"* ]] && ok=1
    done
    if [ "$ok" = 0 ]; then
      echo "${file#"$src"/} includes $included, outside what $layer may use"
      failed=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file" | grep -vx 'zumik.h' || true)
done

# The calls between the files of src/core, as "caller callee" lines.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
core_objects=()
for object in "$@"; do
  if [[ $object == */src/core/* ]]; then
    core_objects+=("$object")
  elif "$nm" --defined-only -C "$object" | grep ' ZUMIK::' >/dev/null; then
    echo "${object##*/src/} defines members of ZUMIK outside src/core"
    failed=1
  fi
done
if [ ${#core_objects[@]} -lt 2 ]; then
  echo "no objects of src/core among the arguments"
  exit 1
fi
for object in "${core_objects[@]}"; do
  name=$(basename "$object" .cpp.o)
  "$nm" --defined-only "$object" | awk -v f="$name" '$2 == "T" {print $3, f}'
done | sort -u >"$work/defined"
for object in "${core_objects[@]}"; do
  name=$(basename "$object" .cpp.o)
  "$nm" -u "$object" | awk -v f="$name" '{print $2, f}'
done | sort -u >"$work/needed"
join "$work/needed" "$work/defined" | awk '$2 != $3 {print $2, $3}' |
  sort -u >"$work/calls"
echo "calls between the files of src/core:"
sed 's/^/  /' "$work/calls"
if ! tsort "$work/calls" >/dev/null 2>"$work/loop"; then
  echo "a call circle:"
  cat "$work/loop"
  failed=1
fi
exit "$failed"
