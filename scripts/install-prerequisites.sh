#!/usr/bin/env bash
# Installs what ZUMIK needs on a Debian 12 machine. Runs without questions
# and does nothing when everything is there.
#   scripts/install-prerequisites.sh         what building and testing need:
#       compilers for x86-64 and i386, Qt 5 Core and libtelnet (the
#       rfc2217: port) for both, GoogleTest, Google Benchmark, clang with its
#       sanitizer and fuzzer runtimes, valgrind, socat, libmodbus (the
#       benchmark's yardstick), ser2net (the device server of the end-to-end
#       tests), strace (the benchmark counts system calls), pandoc and man
#       (the man pages), dpkg-dev, file, fakeroot and lintian (the Debian
#       packages and their test), and for zumik-gateway yaml-cpp, libmosquitto and
#       libsystemd, with the mosquitto broker and its clients, openssl (the
#       TLS test's certificates), systemd (systemd-analyze verify and
#       security), libseccomp and iproute2 (the test that runs it under its
#       unit's confinement, and shows a netlink socket refused there), and
#       for its web view libmicrohttpd, GnuTLS and libcrypt (its logins over
#       TLS), libjs-dygraphs, prometheus (promtool and the server), chromium
#       (the page's test), and whois (mkpasswd) with curl for the logins'
#       test; for its Sparkplug output protobuf (the library and protoc),
#       and Node.js with npm (the test's independent decoder, installed by
#       npm ci from the test's lock file); zlib for the checks of its store
#       of changes
#   scripts/install-prerequisites.sh --demo  what the demo builds with: the
#       compiler, CMake, pkg-config, Qt 5 Core and libtelnet, for x86-64 only
#   scripts/install-prerequisites.sh --demo-gateway  the same, and what
#       the demo of zumik-gateway builds and runs with: yaml-cpp,
#       libmosquitto, libsystemd, libmicrohttpd, GnuTLS, libcrypt,
#       libjs-dygraphs, protobuf, zlib and the mosquitto broker with its
#       clients
set -euo pipefail

demo=(cmake make g++ pkg-config qtbase5-dev libtelnet-dev)
demo_gateway=("${demo[@]}" libyaml-cpp-dev libmosquitto-dev
  libsystemd-dev libmicrohttpd-dev libgnutls28-dev libcrypt-dev libjs-dygraphs
  libprotobuf-dev protobuf-compiler zlib1g-dev mosquitto mosquitto-clients)
packages=(
  "${demo[@]}" g++-multilib pkg-config qtbase5-dev:i386
  libgtest-dev libgtest-dev:i386
  libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  valgrind socat libmodbus-dev
  pandoc man-db
  dpkg-dev file fakeroot lintian
  libtelnet-dev:i386 ser2net strace
  libyaml-cpp-dev libmosquitto-dev libsystemd-dev
  mosquitto mosquitto-clients openssl systemd libseccomp-dev iproute2
  libmicrohttpd-dev libgnutls28-dev libcrypt-dev libjs-dygraphs prometheus
  chromium whois curl
  libprotobuf-dev protobuf-compiler zlib1g-dev nodejs
)
case "${1:-}" in
  "")
    # Debian's nodejs leaves npm to a package of its own; a Node.js that
    # brings its own npm conflicts with that package.
    command -v npm >/dev/null || packages+=(npm)
    ;;
  --demo) packages=("${demo[@]}") ;;
  --demo-gateway) packages=("${demo_gateway[@]}") ;;
  *) echo "usage: $0 [--demo | --demo-gateway]" >&2; exit 2 ;;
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
