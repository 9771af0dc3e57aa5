#!/usr/bin/env bash
# Every C++ file of the tree as clang-format writes it (.clang-format): a
# difference fails the stage and shows where.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The sources of the tree (not what a build wrote): found by name, so that
# the stage needs no git.
mapfile -t files < <(find include src tools tests bench fuzz docs \
  -path '*/build' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) \
  -print | sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C++ files found" >&2
  exit 1
fi
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as clang-format writes them"
