#!/usr/bin/env bash
# The main job: builds everything, registers the driver service and runs the manager, which
# starts the service when it is not running.
# Usage: scripts/run.sh [tollgate-cli arguments...]   (default: the window tollgate when there is
# a display, else tollgate-cli list)
# QUILLON_ROOT (default /) moves all system-wide state, e.g. QUILLON_ROOT=$(mktemp -d).
# Standard output is the manager's alone (run.sh list --json is JSON): the build, the service tool
# and this script write to standard error. Relative paths in the arguments are the caller's: the
# manager runs in the caller's folder.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "The driver service needs root: run this again as root (sudo $0 $*)." >&2
  exit 1
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
(cd "$repo" && scripts/install-deps.sh && scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo) >&2

keelson=$repo/build/tools/keelson/keelson
driver=$repo/build/driver/quillon40
cli=$repo/build/manager/cli/tollgate-cli

# Register the driver service once. A registration whose driver file is gone (a checkout moved or
# removed since) is made again with this checkout's driver, unless that service still runs.
root=${QUILLON_ROOT:-/}
record=$root/var/lib/quillon/services/Quillon40
pidfile=$root/var/log/quillon/Quillon40.pid
if [ -e "$record" ]; then
  registered=$(sed -n 's/^ImagePath=//p' "$record")
  if [ ! -f "$registered" ] && ! { [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }; then
    echo "The registered driver $registered is gone: registering $driver" >&2
    "$keelson" /UNREG Quillon40 >&2
  fi
fi
if [ ! -e "$record" ]; then
  "$keelson" /REG Quillon40 "$driver" >&2
fi

# The manager to run: without arguments, the window when there is a display to open it on.
program=$cli
gui=$repo/build/manager/ui/tollgate
if [ $# -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$gui" ]; then
  # Started with sudo from a desktop session, the display and its authority are the invoking
  # user's: root reaches X through that user's authority file and Wayland through that user's socket.
  if [ -n "${SUDO_USER:-}" ] && [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ]; then
    home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
    if [ -n "$home" ] && [ -r "$home/.Xauthority" ]; then
      export XAUTHORITY=$home/.Xauthority
    fi
  fi
  if [ -n "${SUDO_UID:-}" ] && [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
    export WAYLAND_DISPLAY=${XDG_RUNTIME_DIR:-/run/user/$SUDO_UID}/$WAYLAND_DISPLAY
  fi
  program=$gui
elif [ $# -eq 0 ]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): running the manager in text mode." >&2
fi
if [ "$program" = "$cli" ] && [ $# -eq 0 ]; then
  set -- list
fi
exec "$program" "$@"
