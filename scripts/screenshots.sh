#!/usr/bin/env bash
# Pictures of the windowed manager for the README, taken from the running program on a private
# virtual display: the main window on both tabs with an image mounted, the about box, the wizards
# and dialogs, and message boxes as the toolkit shows them. The
# driver runs under a private QUILLON_ROOT and the favourites come from a private configuration
# folder, so nothing of the machine's own state is touched or shown.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (as root; the pictures go to docs/screenshots/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ "$(id -u)" -ne 0 ]; then
  echo "The driver service needs root: run this again as root (sudo $0 $*)." >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja >/dev/null
ninja -C "$build" quillon40 keelson tollgate-cli tollgate-screenshots tollgate-mount-screenshots \
  tollgate-create-screenshots tollgate-message-screenshots

keelson=$PWD/$build/tools/keelson/keelson
driver=$PWD/$build/driver/quillon40
cli=$PWD/$build/manager/cli/tollgate-cli
shots=$PWD/$build/manager/ui/screenshots/tollgate-screenshots
mountShots=$PWD/$build/manager/ui/screenshots/tollgate-mount-screenshots
createShots=$PWD/$build/manager/ui/screenshots/tollgate-create-screenshots
messageShots=$PWD/$build/manager/ui/screenshots/tollgate-message-screenshots
out=$PWD/docs/screenshots

work=$(mktemp -d /tmp/quillon-shots.XXXXXX)
export QUILLON_ROOT=$work/root XDG_CONFIG_HOME=$work/config HOME=$work/home
holder=
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  "$cli" dismount --all --force >/dev/null 2>&1 || true
  "$keelson" /STOP Quillon40 >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$QUILLON_ROOT" "$XDG_CONFIG_HOME/Quillon" "$HOME/Documents" "$out"

"$keelson" /REG Quillon40 "$driver" >/dev/null
"$keelson" /RUN Quillon40 >/dev/null
image=$HOME/Documents/vault.img
echo "screenshot password" | "$cli" create "$image" --size 64M --quick --password-stdin >/dev/null
echo "screenshot password" | "$cli" mount "$image" S --password-stdin >/dev/null

# One favourite, so that its page shows a row.
printf '%s\r\n' '<?xml version="1.0" encoding="UTF-8"?>' '<Favorites>' $'\t<Favorite>' \
  $'\t\t<ImagePath>'"$image"'</ImagePath>' $'\t\t<DriveLetter>S</DriveLetter>' \
  $'\t\t<ReadOnly>false</ReadOnly>' $'\t\t<Removable>false</Removable>' \
  $'\t\t<MountManager>false</MountManager>' $'\t\t<PreserveTimestamp>false</PreserveTimestamp>' \
  $'\t</Favorite>' '</Favorites>' >"$XDG_CONFIG_HOME/Quillon/Favorites.xml"

scripts/with-xvfb.sh --screen 1024x768x24 "$shots" "$out"
# The window at scale 2 on a 1280x1024 screen, and a long path cut in the middle in the list.
GDK_SCALE=2 scripts/with-xvfb.sh --screen 1280x1024x24 "$shots" "$out" main-scale2.png
deep=$HOME/Documents/projects/archive/2026/quarterly-reports/finance/backups/encrypted
mkdir -p "$deep"
echo "screenshot password" | "$cli" create "$deep/vault-of-records.img" --size 16M --quick --password-stdin >/dev/null
echo "screenshot password" | "$cli" mount "$deep/vault-of-records.img" T --password-stdin >/dev/null
scripts/with-xvfb.sh --screen 1024x768x24 "$shots" "$out" main-long-path.png
# The mount wizard and its dialogs, on an image that is not mounted (a mounted one cannot be opened).
archive=$HOME/Documents/archive.img
echo "screenshot password" | "$cli" create "$archive" --size 16M --quick --password-stdin >/dev/null
echo "screenshot password" | scripts/with-xvfb.sh --screen 1024x768x24 "$mountShots" "$out" "$archive"
# Message boxes: a program keeps the mounted disk busy (a file open in its folder), so that its
# dismount is refused naming it; the header restore's question is asked for the archive image.
folder=$QUILLON_ROOT/media/quillon/S
if [ -d "$folder" ] && mountpoint -q "$folder"; then
  echo "a note kept on the disk" >"$folder/notes.txt"
  tail -f "$folder/notes.txt" >/dev/null &
  holder=$!
fi
scripts/with-xvfb.sh --screen 1024x768x24 "$messageShots" "$out" "$archive"
[ -z "$holder" ] || kill "$holder"
holder=
# The create wizard's steps, the format progress dialog (its creation cancelled) and the generator.
scripts/with-xvfb.sh --screen 1024x768x24 "$createShots" "$out" "$HOME/Documents"
ls -l "$out"
