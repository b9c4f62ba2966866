#!/usr/bin/env bash
# Safety on a full disk: a photo on a small tmpfs that a filler file has all but filled is edited,
# then saved over itself and as a PNG beside it. Each save says it failed in a message; the folder
# stays byte-identical (no partial file left). Mounting needs root: elsewhere the road is skipped.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"

folder="$out/mnt-full-disk"
make_photo "$photos/photo.jpg" 480 360 32
umount "$folder" 2>/dev/null || true
mkdir -p "$folder"
mount -t tmpfs -o size=2m dv-road-full "$folder" 2>/dev/null ||
  skip "a tmpfs cannot be mounted here (needs root or CAP_SYS_ADMIN)"
road_cleanups+=("umount '$folder' || umount -l '$folder'")
cp "$photos/photo.jpg" "$folder/"
# Leaves 16 KiB: less than the turned photo needs as a JPEG or a PNG.
free=$(df --output=avail -B1 "$folder" | tail -n 1)
fallocate -l $((free - 16384)) "$folder/filler" 2>/dev/null ||
  dd if=/dev/zero of="$folder/filler" bs=4096 count=$(((free - 16384) / 4096)) status=none
echo "free on the full disk: $(df --output=avail -B1 "$folder" | tail -n 1) bytes"
refused_saves "$folder"
