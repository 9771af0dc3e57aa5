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
# other's object defines). And the tools' layers, by the headers each folder
# of tools/ includes:
#
#   instrument, serial        themselves only
#   host                      serial and instrument below it
#   sim                       serial and instrument
#   poll                      host below it
#   gateway                   the core and the core's interface over host
#   gateway/http, gateway/outputs/NAME
#                             outputs: their own folder and the core's
#                             interface only, never the core or the host's
#                             loop (the values' text, the variables and the
#                             lent line's messages aside)
#   gateway/outputs           where the outputs are made: any of them
#
# where the core (polling_core, line_budget, service) does not include the
# MQTT transport either: only outputs and the program's main talk MQTT; and
# of src/ the tools include the lock attributes (core/thread_annotations.h)
# only.
#
#   layers_test.sh SOURCE_DIR NM OBJECT...
set -euo pipefail
export LC_ALL=C
src=$1/src
tools=$1/tools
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

# The tools: each include by the folder of tools/ its header lies in, or by
# its path there for the single headers a layer may take from a folder.
interface="gateway/output.h gateway/payload.h gateway/config.h gateway/log.h
  gateway/log_summary.h gateway/bounded_file.h gateway/queued_output.h
  gateway/mqtt.h gateway/backoff.h gateway/left_behind.h gateway/given_up.h
  gateway/mutex.h gateway/value_types.h gateway/change_store.h
  gateway/change_log.h"
tools_allowed() {
  case "$1" in
    instrument) echo "instrument/" ;;
    serial) echo "serial/" ;;
    host) echo "host/ serial/ instrument/" ;;
    sim) echo "sim/ serial/ instrument/" ;;
    poll) echo "poll/ host/ serial/ instrument/" ;;
    gateway) echo "gateway/*.h host/ serial/ instrument/" ;;
    gateway/main) echo "gateway/ host/ serial/ instrument/" ;;
    gateway/outputs) echo "gateway/outputs/ gateway/http/ $interface serial/" ;;
    gateway/http | gateway/outputs/*)
      echo "$1/ $interface serial/ instrument/ host/values.h host/variables.h
        host/lend_protocol.h" ;;
    *) echo "no layer named $1" >&2; exit 1 ;;
  esac
}
declare -A home
while read -r header; do
  home[$(basename "$header")]=${header#"$tools"/}
done < <(find "$tools" -name '*.h')
while read -r file; do
  relative=${file#"$tools"/}
  layer=$(dirname "$relative")
  [ "$relative" = gateway/main.cpp ] && layer=gateway/main
  prefixes=$(tools_allowed "$layer")
  while read -r included; do
    # A quoted include looks beside the file first.
    if [ -f "$(dirname "$file")/$included" ]; then
      path=$layer/$included
      [ "$layer" = gateway/main ] && path=gateway/$included
    else
      path=${home[$included]:-}
    fi
    if [[ $included == */* && -f $src/$included ]]; then
      # Of the library's sources, the tools take its lock attributes only.
      if [ "$included" != core/thread_annotations.h ]; then
        echo "tools/$relative includes src/$included: the tools reach the library through its exports"
        failed=1
      fi
      continue
    fi
    [ -n "$path" ] || continue  # the library's header, Qt, a system one
    ok=0
    for prefix in $prefixes; do
      # gateway/*.h: the folder's own headers, not those of its subfolders
      if [[ $prefix == *'*.h' ]]; then
        [[ $path == "${prefix%'*.h'}"* && ${path#"${prefix%'*.h'}"} != */* ]] && ok=1
      elif [[ $prefix == */ ]]; then
        [[ $path == "$prefix"* ]] && ok=1
      else
        [[ $path == "$prefix" ]] && ok=1
      fi
    done
    case "$relative" in
      gateway/polling_core.* | gateway/line_budget.* | gateway/service.*)
        [[ $path == gateway/mqtt.h || $path == gateway/backoff.h ||
           $path == gateway/outbox.h || $path == gateway/left_behind.h ||
           $path == gateway/given_up.h ]] && ok=0 ;;
    esac
    if [ "$ok" = 0 ]; then
      echo "tools/$relative includes $path, outside what $layer may use"
      failed=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find "$tools" -name '*.cpp' -o -name '*.h')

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
