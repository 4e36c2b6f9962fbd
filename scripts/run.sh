#!/usr/bin/env bash
# The main job: builds everything, starts the driver service and runs the manager.
# Usage: scripts/run.sh [tollgate-cli arguments...]   (default: list)
# QUILLON_ROOT (default /) moves all system-wide state, e.g. QUILLON_ROOT=$(mktemp -d).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

keelson=build/tools/keelson/keelson
driver=$PWD/build/driver/quillon40
cli=build/manager/cli/tollgate-cli

if [ "$(id -u)" -ne 0 ]; then
  echo "The driver service needs root: run this again as root (sudo $0 $*)." >&2
  exit 1
fi

# Register the driver service once, then start it (already running is fine).
root=${QUILLON_ROOT:-/}
if [ ! -e "$root/var/lib/quillon/services/Quillon40" ]; then
  "$keelson" /REG Quillon40 "$driver"
fi
if [ ! -S "$root/run/quillon/Device/QXDiskControl40" ]; then
  "$keelson" /RUN Quillon40
fi

if [ -x build/manager/ui/tollgate ]; then
  exec build/manager/ui/tollgate "$@"
fi
echo "The windowed manager Tollgate is not there yet; running the manager in text mode." >&2
[ $# -gt 0 ] || set -- list
exec "$cli" "$@"
