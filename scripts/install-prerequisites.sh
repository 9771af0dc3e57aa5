#!/usr/bin/env bash
# Installs what building and testing ZUMIK need on a Debian 12 machine:
# compilers for x86-64 and i386, Qt 5 Core for both, GoogleTest, Google
# Benchmark, clang with its sanitizer and fuzzer runtimes, valgrind, socat
# and libmodbus (the benchmark's yardstick), libtelnet for both (the
# rfc2217: port), ser2net (the device server of the end-to-end tests) and
# strace (the benchmark counts system calls). Runs without questions and
# does nothing when everything is there.
set -euo pipefail

packages=(
  cmake make g++ g++-multilib pkg-config
  qtbase5-dev qtbase5-dev:i386
  libgtest-dev libgtest-dev:i386
  libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  valgrind socat libmodbus-dev
  libtelnet-dev libtelnet-dev:i386 ser2net strace
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "prerequisites: all installed"
  exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "prerequisites: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
