#!/usr/bin/env bash
# Installs what ZUMIK needs on a Debian 12 machine. Runs without questions
# and does nothing when everything is there.
#   scripts/install-prerequisites.sh         what building and testing need:
#       compilers for x86-64 and i386, Qt 5 Core and libtelnet (the
#       rfc2217: port) for both, GoogleTest, Google Benchmark, clang with its
#       sanitizer and fuzzer runtimes, valgrind, socat, libmodbus (the
#       benchmark's yardstick), ser2net (the device server of the end-to-end
#       tests), strace (the benchmark counts system calls), pandoc and man
#       (the man pages), dpkg-dev, file and fakeroot (the Debian packages and
#       their test), libmicrohttpd, libjs-dygraphs, prometheus (its
#       promtool and server) and chromium (the gateway's web view and its
#       tests), and for zumik-gateway yaml-cpp, libmosquitto and
#       libsystemd, with the mosquitto broker and its clients, openssl (the
#       TLS test's certificates) and systemd (systemd-analyze verify)
#   scripts/install-prerequisites.sh --demo  what the demo builds with: the
#       compiler, CMake, Qt 5 Core and libtelnet, for x86-64 only
set -euo pipefail

demo=(cmake make g++ qtbase5-dev libtelnet-dev)
packages=(
  "${demo[@]}" g++-multilib pkg-config qtbase5-dev:i386
  libgtest-dev libgtest-dev:i386
  libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  valgrind socat libmodbus-dev
  pandoc man-db
  dpkg-dev file fakeroot
  libtelnet-dev:i386 ser2net strace
  libyaml-cpp-dev libmosquitto-dev libsystemd-dev
  mosquitto mosquitto-clients openssl systemd
  libmicrohttpd-dev libmicrohttpd-dev:i386 libjs-dygraphs prometheus chromium
)
case "${1:-}" in
  "") ;;
  --demo) packages=("${demo[@]}") ;;
  *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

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
if [[ " ${missing[*]}" == *:i386* ]] &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
