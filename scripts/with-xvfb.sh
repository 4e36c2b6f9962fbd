#!/usr/bin/env bash
# Runs a command on a private virtual display: starts Xvfb on a free display number with an
# authority file of its own, runs the command with DISPLAY and XAUTHORITY set to it, stops the
# server and returns the command's exit status.
# Usage: scripts/with-xvfb.sh [--screen WxHxD] command [args...]
set -euo pipefail

screen=1280x1024x24
if [ "${1:-}" = "--screen" ]; then
  screen=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [--screen WxHxD] command [args...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/quillon-xvfb.XXXXXX")
server=
watcher=
cleanup() {
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
display=
for attempt in $(seq 1 20); do
  n=$(( 100 + (RANDOM % 800) ))
  [ -e "/tmp/.X$n-lock" ] && continue
  [ -e "/tmp/.X11-unix/X$n" ] && continue
  : > "$dir/auth"
  xauth -q -f "$dir/auth" add ":$n" MIT-MAGIC-COOKIE-1 "$cookie"
  : > "$dir/ready"
  Xvfb ":$n" -nolisten tcp -auth "$dir/auth" -screen 0 "$screen" -displayfd 3 3>"$dir/ready" \
    >"$dir/log" 2>&1 &
  server=$!
  # The server writes its display number once it accepts clients, or exits (display taken).
  while kill -0 "$server" 2>/dev/null && [ ! -s "$dir/ready" ]; do sleep 0.05; done
  if [ -s "$dir/ready" ]; then
    display=":$n"
    break
  fi
  wait "$server" 2>/dev/null || true
  server=
done
if [ -z "$display" ]; then
  echo "with-xvfb: cannot start Xvfb" >&2
  cat "$dir/log" >&2 || true
  exit 1
fi

# Should this script be killed outright (a test timeout), the server goes with it.
script=$$
( while kill -0 "$script" 2>/dev/null; do sleep 1; done; kill "$server" 2>/dev/null ) </dev/null >/dev/null 2>&1 &
watcher=$!

status=0
# X11 even where the session is Wayland; no accessibility bus on a private display; the desktop's
# data of the programs (their recent documents) in a folder of their own.
mkdir "$dir/data"
DISPLAY=$display XAUTHORITY=$dir/auth GDK_BACKEND=x11 NO_AT_BRIDGE=1 XDG_DATA_HOME=$dir/data \
  QUILLON_PRIVATE_DISPLAY=1 "$@" || status=$?
exit "$status"
