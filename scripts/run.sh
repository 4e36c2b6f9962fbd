#!/usr/bin/env bash
# The main job. Builds the programs' Debian package (scripts/package.sh: the programs only,
# incrementally) and installs it, both only when the tree changed since the last install; the
# package makes the group quillon, registers the driver service and starts it. Then it makes sure
# the driver runs, adds the invoking user (SUDO_USER) to the group quillon, and runs the installed
# manager as that user (SUDO_UID), not as root. Run by root itself (no sudo), the manager runs as
# root.
# Usage: scripts/run.sh [tollgate-cli arguments...]   (default: the window tollgate when there is
# a display, else tollgate-cli list)
# QUILLON_ROOT (default /) moves all system-wide state, e.g. QUILLON_ROOT=$(mktemp -d): the
# installed driver is then registered and started in that tree.
# Standard output is the manager's alone (run.sh list --json is JSON): the build, the package
# tools and this script write to standard error. Relative paths in the arguments are the caller's:
# the manager runs in the caller's folder.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "The driver service needs root: run this again as root (sudo $0 $*)." >&2
  exit 1
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
keelson=/usr/bin/keelson
driver=/usr/libexec/quillon/quillon40
cli=/usr/bin/tollgate-cli
gui=/usr/bin/tollgate

# What the installed package was built from: the tree (its commit, the changes to it, the files
# not yet added), and what dpkg installed. Empty outside a git checkout: the package is then built
# and installed every time (still incrementally).
stamp=$repo/build-package/installed
tree_state() {
  # root runs git in a checkout a user owns: the checkout is trusted for this command only.
  local git=(git -c safe.directory="$repo" -C "$repo")
  "${git[@]}" rev-parse --verify -q 'HEAD^{tree}' >/dev/null 2>&1 || return 0
  {
    "${git[@]}" rev-parse 'HEAD^{tree}'
    "${git[@]}" diff HEAD --binary
    (cd "$repo" && "${git[@]}" ls-files --others --exclude-standard -z | xargs -0 -r sha256sum --)
  } | sha256sum | cut -d' ' -f1
}
installed_state() {
  if dpkg-query -W -f='${Status}\n' quillon 2>/dev/null | grep -q '^install ok installed$'; then
    sha256sum < /var/lib/dpkg/info/quillon.md5sums | cut -d' ' -f1
  fi
}
tree=$(tree_state)
if [ -z "$tree" ] || [ ! -x "$cli" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$tree $(installed_state)" ]; then
  deb=$("$repo/scripts/package.sh" --no-debug-symbols)
  echo "Installing $deb" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$deb" >&2
  if [ -n "$tree" ]; then
    echo "$tree $(installed_state)" > "$stamp"
  fi
fi

# Whether the service runs, as keelson sees it (its pid file, with the process's start time).
root=${QUILLON_ROOT:-/}
driver_running() {
  "$keelson" /STATUS Quillon40 >/dev/null 2>&1
}

# The package registered the driver service under /. A private tree gets the installed driver
# registered once (again when the registration names a driver file that is gone).
if [ "$(realpath -m "$root")" != / ]; then
  record=$root/var/lib/quillon/services/Quillon40
  if [ -e "$record" ] && [ ! -f "$(sed -n 's/^ImagePath=//p' "$record")" ] && ! driver_running; then
    "$keelson" /UNREG Quillon40 >&2
  fi
  if [ ! -e "$record" ]; then
    "$keelson" /REG Quillon40 "$driver" >&2
  fi
fi

# Start the service (the manager run as a user cannot): through systemd where it runs the machine
# and has the driver's unit.
if [ "$(realpath -m "$root")" = / ] && [ -d /run/systemd/system ] &&
   systemctl cat quillon40.service >/dev/null 2>&1; then
  systemctl start quillon40.service >&2
elif ! driver_running; then
  "$keelson" /RUN Quillon40 >&2
fi

# Admit the invoking user: members of the group quillon (made by the package) may use the driver;
# the daemon reads the group at each connection, so no new login is needed.
run_as=()
if [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] && [ -n "${SUDO_USER:-}" ]; then
  if ! id -nG "$SUDO_USER" | tr ' ' '\n' | grep -qx quillon; then
    usermod -aG quillon "$SUDO_USER"
    echo "Added $SUDO_USER to the group quillon: from now on, run tollgate-cli or tollgate without sudo" >&2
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
