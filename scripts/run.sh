#!/usr/bin/env bash
# The main job: builds everything and does the root part once (registers and starts the driver
# service, makes the group quillon whose members may use it and adds the invoking user to it),
# then runs the manager as the invoking user (SUDO_UID), not as root. Run by root itself (no
# sudo), the manager runs as root.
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

# Start the service (the manager run as a user cannot), and admit the invoking user: members of the
# group quillon may use the driver; the daemon reads the group at each connection, so no new login
# is needed.
if ! { [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }; then
  "$keelson" /RUN Quillon40 >&2
fi
if ! getent group quillon >/dev/null; then
  groupadd --system quillon
  echo "Made the group quillon: its members may use Quillon without sudo" >&2
fi
run_as=()
if [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] && [ -n "${SUDO_USER:-}" ]; then
  if ! id -nG "$SUDO_USER" | tr ' ' '\n' | grep -qx quillon; then
    usermod -aG quillon "$SUDO_USER"
    echo "Added $SUDO_USER to the group quillon: from now on, run build/manager/cli/tollgate-cli or" \
         "build/manager/ui/tollgate without sudo" >&2
  fi
  # The user's own identity with the groups of the user database (quillon among them).
  run_as=(setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups --reset-env)
  # A system root the user cannot reach (QUILLON_ROOT=$(mktemp -d) is root's alone) leaves the
  # manager to root.
  if ! "${run_as[@]}" test -x "$root/run/quillon/DosDevices" 2>/dev/null; then
    echo "$SUDO_USER cannot reach $root/run/quillon: running the manager as root" >&2
    run_as=()
  fi
fi

# The manager to run: without arguments, the window when there is a display to open it on.
program=$cli
gui=$repo/build/manager/ui/tollgate
if [ $# -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$gui" ]; then
  # Started with sudo from a desktop session, the display and its authority are the invoking
  # user's, as whom the window runs: it reaches X through that user's authority file and Wayland
  # through that user's socket.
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
if [ ${#run_as[@]} -eq 0 ]; then
  exec "$program" "$@"
fi
# --reset-env clears the environment but for HOME, SHELL, USER, LOGNAME and PATH: what the manager
# needs besides is passed on.
keep=(TERM LANG LC_ALL DISPLAY WAYLAND_DISPLAY XAUTHORITY QUILLON_ROOT XDG_CONFIG_HOME)
environment=(XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/run/user/$SUDO_UID}")
for name in "${keep[@]}"; do
  if [ -n "${!name:-}" ]; then
    environment+=("$name=${!name}")
  fi
done
exec "${run_as[@]}" env "${environment[@]}" "$program" "$@"
