#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang ccache
  # the fuzz build: clang's libFuzzer and sanitizer runtimes (only recommended by clang)
  libclang-rt-dev
  # product
  libboost-dev libboost-thread-dev libboost-filesystem-dev libtinyxml2-dev
  libfuse3-dev fuse3 libblkid-dev libwxgtk3.2-dev libx11-dev
  # the driver's dismounts before suspend and at logout: sd-bus to systemd-logind
  libsystemd-dev
  # tests and benchmarks; OpenSSL and libgcrypt are independent references only
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libgcrypt20-dev
  e2fsprogs dosfstools fusefat
  # a private system bus for the tests of the dismounts before suspend and at logout
  dbus-daemon
  # tollgate-cli's generated manual page is checked with man -l
  man-db
  # window tests: a private virtual display (scripts/with-xvfb.sh)
  xvfb xauth libxtst6
  # benchmarks only: disk-bench's random I/O phases
  fio
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
