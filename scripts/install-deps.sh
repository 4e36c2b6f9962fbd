#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need.
# Usage: scripts/install-deps.sh [package]
#   package: only what building the programs' package needs (scripts/package.sh, scripts/run.sh):
#            the Build-Depends of debian/control, the package tools and a compiler cache.
#   nothing: all of it, and what the tests, benchmarks, fuzzing and the package checks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # the package build (the programs' own build dependencies are in debian/control)
  build-essential dpkg-dev ccache
)
if [ "${1:-}" != package ]; then
  packages+=(
    # the fuzz build: clang's libFuzzer and sanitizer runtimes (only recommended by clang)
    clang libclang-rt-dev
    # tests and benchmarks; OpenSSL and libgcrypt are independent references only
    libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libgcrypt20-dev
    fuse3 e2fsprogs dosfstools fusefat
    # a private system bus for the tests of the dismounts before suspend and at logout
    dbus-daemon
    # the manual pages are checked with man -l
    man-db
    # window tests: a private virtual display (scripts/with-xvfb.sh), key events through XInput
    xvfb xauth libxtst6 libx11-dev
    # benchmarks only: disk-bench's random I/O phases
    fio
    # the package's checks (scripts/test-package.sh)
    lintian desktop-file-utils appstream
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
build_deps=true
if command -v dpkg-checkbuilddeps >/dev/null && dpkg-checkbuilddeps >/dev/null 2>&1; then
  build_deps=false
fi
[ ${#missing[@]} -eq 0 ] && ! $build_deps && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if $build_deps; then
  echo "installing the build dependencies of debian/control"
  "${sudo_cmd[@]}" apt-get build-dep -y -qq --no-install-recommends ./
fi
