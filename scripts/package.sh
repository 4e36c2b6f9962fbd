#!/usr/bin/env bash
# Builds the Debian package quillon from the tree (dpkg-buildpackage -b -us -uc) into
# build-package/: quillon_VERSION_amd64.deb, its debug symbols, .buildinfo and .changes.
# The package's CMake build folder, build-package/cmake, is kept from one run to the next, so a
# build after a small change compiles only what changed (and a compiler cache, where installed,
# serves a new folder). Missing build dependencies (debian/control) are installed first, as root
# or through sudo.
# Usage: scripts/package.sh [--clean] [--no-debug-symbols]
#   --clean: from an empty build folder; --no-debug-symbols: no quillon-dbgsym package (quicker:
#   scripts/run.sh installs the package for use, not for debugging).
# The build's output goes to standard error; standard output gets the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build-package
for option in "$@"; do
  case $option in
  --clean) rm -rf "$out" ;;
  --no-debug-symbols) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }noautodbgsym" ;;
  *)
    echo "Usage: $0 [--clean] [--no-debug-symbols]" >&2
    exit 2
    ;;
  esac
done

scripts/install-deps.sh package >&2

mkdir -p "$out"
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.buildinfo "$out"/*.changes
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
QUILLON_KEEP_BUILD=1 QUILLON_DEB_DIR=$out dpkg-buildpackage -b -us -uc -j"$(nproc)" \
  --buildinfo-option=-u"$out" --changes-option=-u"$out" \
  --buildinfo-file="$out/quillon_${version}_$arch.buildinfo" \
  --changes-file="$out/quillon_${version}_$arch.changes" >&2
echo "$out/quillon_${version}_$arch.deb"
