#!/usr/bin/env bash
# Safety on a read-only folder: a photo in a folder mounted read-only (for root, who may write
# anywhere else; others get a folder without write permission) is edited, then saved over itself
# and as a PNG beside it. Each save says it failed in a message; the folder stays byte-identical.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"

folder="$out/mnt-read-only"
make_photo "$photos/photo.jpg" 480 360 31
rmdir "$folder" 2>/dev/null || umount "$folder" 2>/dev/null || true
mkdir -p "$folder"
cp "$photos/photo.jpg" "$folder/"
if [[ $(id -u) -eq 0 ]]; then
  mount --bind "$folder" "$folder" && mount -o remount,bind,ro "$folder" ||
    skip "the folder cannot be mounted read-only here ($(uname -r))"
  road_cleanups+=("umount '$folder' || umount -l '$folder'")
else
  chmod a-w "$folder"
  road_cleanups+=("chmod u+w '$folder'")
fi
touch "$folder/probe" 2>/dev/null && fail "the folder is writable after all"
refused_saves "$folder"
