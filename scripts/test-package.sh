#!/usr/bin/env bash
# Checks the Debian package: builds it (scripts/package.sh) and checks its programs' hardening,
# runs lintian (no error, no warning), desktop-file-validate, appstreamcli validate,
# systemd-analyze verify on its unit and man -l on its manual pages; then installs it with its
# dependencies, and as a throwaway member of the group quillon creates an image with the
# installed tollgate-cli, mounts it, writes a file, dismounts, mounts again, reads the file back
# and dismounts; then purges the package and checks that nothing is left: no file of the package,
# no service entry, no driver process, no mount, no loop device, no state. Whatever fails, the
# user, the disks, the package and the driver are removed on exit.
# Without root only the build and the checks of the files run. Installing replaces nothing: where
# the package is installed or a driver service is registered already, the install-use-purge part
# is skipped with the reason (under CI=true they are removed first, the machine being CI's).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
started=$SECONDS

step() { echo "== $*"; }
fail() {
  echo "test-package: FAILED: $*" >&2
  exit 1
}

step "building the package"
build_started=$SECONDS
mkdir -p build-package
log=build-package/package.log
deb=$(scripts/package.sh 2>"$log") || {
  tail -40 "$log" >&2
  fail "the package did not build ($log)"
}
out=$(dirname "$deb")
echo "built $deb in $((SECONDS - build_started)) s"
scripts/check-hardening.sh build-package/cmake || fail "the package's programs are not all hardened"

step "lintian"
lintian --fail-on error,warning --info "$out"/quillon_*.changes || fail "lintian reports an error or a warning"

# The shipped files, from the package itself.
contents=$(mktemp -d /tmp/quillon-package.XXXXXX)
work=
user=
image=
installed_here=false
cleanup() {
  local status=$?
  set +e
  if $installed_here && [ -n "$image" ] && [ -x /usr/bin/tollgate-cli ]; then
    /usr/bin/tollgate-cli dismount --all --force >/dev/null 2>&1
  fi
  if $installed_here; then
    if dpkg-query -W -f='${Status}\n' quillon 2>/dev/null | grep -q 'ok installed'; then
      echo "test-package: purging the package" >&2
      DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quillon >/dev/null 2>&1
    fi
    # The driver this run installed never outlives it.
    for pid in $(pgrep -x quillon40); do
      case $(readlink "/proc/$pid/exe") in
      /usr/libexec/quillon/quillon40*)
        echo "test-package: stopping the driver $pid left running" >&2
        kill -TERM "$pid"
        ;;
      esac
    done
  fi
  if [ -n "$user" ] && getent passwd "$user" >/dev/null; then
    userdel "$user"
  fi
  rm -rf "$contents" ${work:+"$work"}
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
dpkg-deb -x "$deb" "$contents"

step "desktop-file-validate, appstreamcli validate"
for entry in "$contents"/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "desktop-file-validate: $(basename "$entry")"
  echo "$(basename "$entry"): valid"
done
for metainfo in "$contents"/usr/share/metainfo/*.xml; do
  # --no-net: the checks of the file alone, no fetching of the URLs it names.
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate: $(basename "$metainfo")"
done

step "manual pages"
pages=(man1/tollgate.1 man1/tollgate-cli.1 man8/keelson.8 man8/quillon40.8)
for page in "${pages[@]}"; do
  file=$contents/usr/share/man/$page.gz
  [ -f "$file" ] || fail "the package has no manual page $page"
  warnings=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $page: $warnings"
  echo "$page: renders without warnings"
done

# The install-use-purge check takes the machine's package and driver service: never someone's.
taken=
if [ "$(id -u)" -ne 0 ]; then
  echo "test-package: skipped installing, using and purging the package: that needs root"
  echo "test-package: the package's checks passed in $((SECONDS - started)) s"
  exit 0
elif dpkg-query -W -f='${Status}\n' quillon 2>/dev/null | grep -q 'ok installed'; then
  taken="the package quillon is installed"
elif [ -e /var/lib/quillon/services/Quillon40 ]; then
  taken="a driver service Quillon40 is registered"
fi
if [ -n "$taken" ]; then
  if [ "${CI:-}" != true ]; then
    echo "test-package: skipped installing, using and purging the package: $taken on this machine" \
      "(remove it first: sudo apt purge quillon, or keelson /STOP and /UNREG Quillon40)"
    echo "test-package: the package's checks passed in $((SECONDS - started)) s"
    exit 0
  fi
  echo "CI: $taken: removing it first"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quillon >/dev/null 2>&1 || true
  if [ -e /var/lib/quillon/services/Quillon40 ]; then
    keelson=$repo/build/tools/keelson/keelson
    "$keelson" /STOP Quillon40 >/dev/null 2>&1 || true
    "$keelson" /UNREG Quillon40 || fail "could not unregister the driver service Quillon40 found here"
  fi
fi

step "installing $deb"
installed_here=true
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null ||
  fail "apt-get install $deb"
files=$(dpkg -L quillon)
getent group quillon >/dev/null || fail "the package made no group quillon"
grep -qx 'ImagePath=/usr/libexec/quillon/quillon40' /var/lib/quillon/services/Quillon40 ||
  fail "the driver service Quillon40 is not registered with the installed driver"

unit=/lib/systemd/system/quillon40.service
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze verify: skipped, systemd-analyze is not installed"
elif [ ! -f "$unit" ]; then
  echo "systemd-analyze verify: skipped, the package has no unit $unit"
else
  systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
  echo "$unit: verified"
fi

step "a member of the group quillon uses the installed programs"
user=qxpkg$$
useradd --system --no-create-home --shell /usr/sbin/nologin --groups quillon "$user"
work=$(mktemp -d /tmp/quillon-package-use.XXXXXX)
chmod 755 "$work"
install -d -o "$user" -g "$user" -m 700 "$work/home"
image=$work/home/vault.img
password="package check password"
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups --reset-env \
    env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$@"
}
# A letter nobody uses here, from the end of the alphabet.
letter=
for candidate in Q R S T U V W X Y; do
  if [ ! -e "/run/quillon/DosDevices/$candidate:" ]; then
    letter=$candidate
    break
  fi
done
[ -n "$letter" ] || fail "no free drive letter"
folder=/media/quillon/$letter

echo "$password" | as_user /usr/bin/tollgate-cli create "$image" --size 16M --password-stdin --quiet ||
  fail "create"
echo "$password" | as_user /usr/bin/tollgate-cli mount "$image" "$letter" --password-stdin || fail "mount"
mountpoint -q "$folder" || fail "nothing is mounted on $folder"
as_user sh -c 'echo "written through the package" > "$1/note.txt"' sh "$folder" || fail "write to $folder"
as_user /usr/bin/tollgate-cli list
as_user /usr/bin/tollgate-cli dismount "$letter" || fail "dismount"
! mountpoint -q "$folder" || fail "$folder is still mounted after the dismount"
echo "$password" | as_user /usr/bin/tollgate-cli mount "$image" "$letter" --password-stdin ||
  fail "mount again"
[ "$(as_user cat "$folder/note.txt")" = "written through the package" ] || fail "the file did not come back"
echo "read back: $(as_user cat "$folder/note.txt")"
as_user /usr/bin/tollgate-cli dismount "$letter" || fail "dismount again"

step "purging the package"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quillon >/dev/null || fail "apt-get purge quillon"
left=()
while IFS= read -r path; do
  # The package's own files and folders; the system's folders it shared stay.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [[ $path == */quillon || $path == */quillon/* ]]; }; then
    left+=("$path")
  fi
done <<<"$files"
for path in /var/lib/quillon /var/log/quillon /run/quillon /media/quillon; do
  [ ! -e "$path" ] || left+=("$path")
done
for pid in $(pgrep -x quillon40); do
  case $(readlink "/proc/$pid/exe") in
  /usr/libexec/quillon/quillon40*) left+=("the driver process $pid") ;;
  esac
done
while IFS= read -r target; do
  left+=("the mount $target")
done < <(findmnt -rn -o TARGET | grep -e '^/media/quillon' -e '^/run/quillon' || true)
while IFS= read -r device; do
  left+=("the loop device $device")
done < <(losetup -a | grep -e "$image" -e '(/run/quillon/' || true)
case $(dpkg-query -W -f='${Status}' quillon 2>/dev/null || true) in
"" | *not-installed) ;;
*) left+=("the package's dpkg record") ;;
esac
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "nothing left: no file of the package, no service entry, no driver, no mount, no loop device"
image=

echo "test-package: passed in $((SECONDS - started)) s"
