#!/usr/bin/env bash
# Builds and runs every test: the optimised build with debug info (warnings are errors, its
# programs are checked for hardening), then the same tests under ASan and UBSan, then each fuzz
# target for a short while (clang; only the targets and what they link are built), then the Debian
# package: built, checked, installed, used by a member of the group quillon and purged.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
scripts/check-hardening.sh build

ctest --test-dir build --output-on-failure --timeout 300 -j "$jobs"

scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure --timeout 600 -j "$jobs"

scripts/fuzz.sh 30

scripts/test-package.sh
