#!/usr/bin/env bash
# What the start finds wrong is told over the shown window. A first run with a photo open is killed,
# which leaves a crash file; then config.dat, the place names file and the catalog file get a few
# hundred random bytes each. The second start must show its window drawn (not black) with the
# message about config.dat over it, then the one about the place names, then the one about the
# catalogs, then the crash question, each answered from the keyboard. The damaged place names and
# catalogs stay byte for byte as they were; config.dat is kept beside, byte for byte, and a fresh
# one written. Every wait polls its condition until a deadline, so a slow machine only makes the
# test longer.
#   xvfb_startup_messages_test.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)  # the XDG folders below it must be absolute
for tool in xvfb-run import convert compare xdotool python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (installed by scripts/install-deps.sh)"; exit 1; }
done
rm -rf "$out/home" "$out"/*.png "$out/result.txt"
home="$out/home"
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/tmp" "$home/Pictures"
convert -size 480x320 xc:'rgb(40,200,90)' "$out/photo-under-test.png"

export DV_XVFB_HELPERS="$(cd "$(dirname "$0")/../support" && pwd)/xvfb_helpers.sh"
"$(dirname "$0")/../support/xvfb_run.sh" -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  source "$DV_XVFB_HELPERS"
  program=$1 out=$2 home=$3
  # Pixels of a colour in a screenshot, within a few levels.
  pixels_of() {
    convert "$1" -alpha off -fuzz 3% -fill black +opaque "$2" -fill white -opaque "$2" \
      -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0
  }
  start() {
    XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TMPDIR=$home/tmp \
      XDG_PICTURES_DIR=$home/Pictures QT_QPA_PLATFORM=xcb "$program" "$@" &
    pid=$!
  }
  finish() { kill $pid 2>/dev/null; wait $pid 2>/dev/null; }
  trap finish EXIT

  # ---- 1. A run with the photo open, killed: its crash file lists the page.
  start "$out/photo-under-test.png"
  wizard_shown() {
    shot "$out/now.png" &&
      [ "$(convert "$out/now.png" -gravity center -crop 600x400+0+0 +repage -format %k info: 2>/dev/null || echo 0)" -ge 1000 ]
  }
  wait_for 60 wizard_shown || fail "the first run showed no photo-fix wizard over the photo"
  window=$(xdotool search --onlyvisible --name "Dorvantis Pro" | head -n 1)
  [ -n "$window" ] || fail "no window titled Dorvantis Pro"
  xdotool mousemove --window "$window" 200 200 key Escape
  photo_shown() { shot "$out/now.png" && [ "$(pixels_of "$out/now.png" "rgb(40,200,90)")" -ge 150000 ]; }
  wait_for 60 photo_shown || fail "the first run never showed the photo"
  crash_file() { [ -n "$(find "$home/cache" -name OVStatus.flg -size +0 2>/dev/null)" ]; }
  wait_for 30 crash_file || fail "the first run wrote no crash file"
  kill -9 $pid
  wait $pid 2>/dev/null || true

  # ---- 2. The damaged files: a record size no reader takes (for config.dat a count of favourites
  # far over its 256), then noise.
  mkdir -p "$home/data/Quorvane Softwares" "$home/data/Orvelle"
  places="$home/data/Quorvane Softwares/gpsname.set"
  catalogs="$home/data/Orvelle/UserSearchTree.db"
  config="$home/data/Orvelle/config.dat"
  python3 -c "
import random, sys
for seed, path in enumerate(sys.argv[1:]):
    noise = random.Random(seed + 1)
    open(path, \"wb\").write(bytes([0xA7, 0xF3, 0xA7]) + bytes(noise.randrange(256) for _ in range(297)))
" "$places" "$catalogs" "$config"
  sums=$(sha256sum "$places" "$catalogs")
  config_sum=$(sha256sum < "$config")

  # ---- 3. The second start: each message over a drawn window.
  started=$SECONDS
  start
  # Percent of the screen that is black. The album leaves its photo list black (about half of the
  # screen here); a window not drawn yet is black all over, but for a box on it.
  black_share() {
    convert "$1" -alpha off -fuzz 1% -fill white -opaque "rgb(0,0,0)" -fill black +opaque white \
      -format "%[fx:round(100*mean)]" info: 2>/dev/null || echo 100
  }
  drawn() { [ "$(black_share "$1")" -lt 75 ]; }
  error_icon() { [ "$(pixels_of "$1" "rgb(217,83,79)")" -ge 1000 ]; }
  question_icon() { [ "$(pixels_of "$1" "rgb(75,163,107)")" -ge 1000 ]; }
  # The error box (its red icon) over the drawn window.
  told_over_window() { shot "$1" && error_icon "$1" && drawn "$1"; }
  wait_for 60 told_over_window "$out/1_config.png" ||
    fail "no message over a drawn window: $(black_share "$out/1_config.png") % black, $(pixels_of "$out/1_config.png" "rgb(217,83,79)") pixels of the error icon"
  echo "first message over the drawn window $((SECONDS - started)) s after the start"
  window=$(xdotool search --onlyvisible --name "Dorvantis Pro" | head -n 1)
  [ -n "$window" ] || fail "no window titled Dorvantis Pro"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" 20 $((HEIGHT - 20)) key Return
  # Each next message: another error box, with other words than the one before. The tolerance keeps
  # the box before, fading out while its icon still counts, from passing for the next.
  other_message() {
    told_over_window "$2" || return 1
    local changed
    changed=$(compare -fuzz 10% -metric AE "$1" "$2" null: 2>&1 || true)
    changed=${changed%% *}
    [[ "$changed" =~ ^[0-9]+$ ]] && [ "$changed" -gt 200 ]
  }
  wait_for 60 other_message "$out/1_config.png" "$out/2_places.png" ||
    fail "the message about the place names did not show over the window"
  xdotool key Return
  wait_for 60 other_message "$out/2_places.png" "$out/2_catalogs.png" ||
    fail "the message about the catalogs did not show over the window"
  xdotool key Return
  asked() { shot "$out/3_crash_question.png" && question_icon "$out/3_crash_question.png" && drawn "$out/3_crash_question.png"; }
  wait_for 60 asked || fail "the crash question did not show over the window"
  xdotool key n
  settled() { shot "$out/4_album.png" && ! error_icon "$out/4_album.png" && ! question_icon "$out/4_album.png" && drawn "$out/4_album.png"; }
  wait_for 60 settled || fail "a message stayed after the answers"

  # ---- 4. Closed through the frame: the close question, Yes.
  xdotool mousemove --window "$window" $((WIDTH - 19)) 15 click 1
  close_asked() { shot "$out/5_close.png" && [ "$(pixels_of "$out/5_close.png" "rgb(224,160,48)")" -ge 500 ]; }
  wait_for 30 close_asked || fail "no close question appeared"
  xdotool key y
  ended_within 60 || fail "the program did not end after Yes"
  trap - EXIT
  wait $pid || fail "the program exited with $?"
  [[ "$(sha256sum "$places" "$catalogs")" == "$sums" ]] || fail "a damaged file was changed"
  [[ "$(sha256sum < "$config.damaged")" == "$config_sum" ]] || fail "the damaged config.dat was not kept as it was"
  python3 -c "
import struct, sys
data = open(sys.argv[1], \"rb\").read()
assert data[0] == 1 and struct.unpack_from(\"<H\", data, 1)[0] == 0, data[:8]
" "$config" || fail "no fresh config.dat was written"
  echo ok > "$out/result.txt"
' bash "$program" "$out" "$home"

[ -f "$out/result.txt" ] || exit 1
echo "screenshots in $out"
echo "1 passed, 0 failed"
