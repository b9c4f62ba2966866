#!/usr/bin/env bash
# Crash recovery of the real program on a virtual X server, worked like a user with xdotool and the
# clipboard (xclip). Its temporary folder is a tmpfs of its own, so that the disk can fill up.
#   1. A photo opens; a magenta picture is pasted (step 1), then a small yellow one (step 2); Ctrl+Z
#      undoes the yellow one. The tmpfs is then shrunk to what it holds and 256 KiB, and a large
#      noise picture is pasted: its step is written over the cut yellow step and runs out of space.
#      The paste stays on the photo and a message says, once, that it cannot be undone or recovered.
#      The program is killed with -9.
#   2. A second start asks "crashfound"; Yes brings the page back at a step that replays: the
#      magenta paste shows, the yellow one and the noise do not. The crashed run's history files and
#      folder are gone.
#   3. Closed from its tab, the recovered page asks to save ("onclosesave"): its edits exist nowhere
#      else. No closes it; the program then closes cleanly and leaves no temporary file.
# Mounting the tmpfs needs root (or CAP_SYS_ADMIN): without it the test exits 77 (skipped).
# Every wait polls its condition until a deadline.
#   xvfb_crash_recovery_test.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in xvfb-run import convert compare xdotool xclip python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (installed by scripts/install-deps.sh)"; exit 1; }
done
home="$out/home"
temp="$home/cache/Orvelle/tmp"
umount "$temp" 2>/dev/null || true
rm -rf "$home" "$out"/*.png "$out/result.txt"
mkdir -p "$home/config" "$home/data" "$temp" "$home/tmp" "$home/Pictures"
# The program starts only with 1 GiB free for temporary files; tmpfs takes pages only as they are
# written, and its size can be lowered while it is in use.
if ! mount -t tmpfs -o size=1100m,mode=0700 dv-crash-test "$temp" 2>/dev/null; then
  echo "SKIPPED: a tmpfs cannot be mounted here (needs root)"
  exit 77
fi
trap 'umount "$temp" 2>/dev/null || umount -l "$temp" 2>/dev/null || true' EXIT

# Colours that nothing else on screen has.
convert -size 480x320 xc:'rgb(40,200,90)' "$out/photo-under-test.png"
convert -size 120x90 xc:'rgb(200,40,180)' "$out/magenta.png"
convert -size 40x40 xc:'rgb(250,220,20)' "$out/yellow.png"
convert -size 400x300 xc: +noise Random "$out/noise.png"

export DV_XVFB_HELPERS="$(cd "$(dirname "$0")/../support" && pwd)/xvfb_helpers.sh"
"$(dirname "$0")/../support/xvfb_run.sh" -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  source "$DV_XVFB_HELPERS"
  program=$1 out=$2 home=$3 temp=$4
  run() {
    XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TMPDIR=$home/tmp \
      XDG_PICTURES_DIR=$home/Pictures QT_QPA_PLATFORM=xcb "$program" "$@" &
    pid=$!
  }
  pid=
  finish() { [ -n "$pid" ] && kill -9 $pid 2>/dev/null; wait 2>/dev/null; }
  trap finish EXIT
  # Pixels of one colour in a screenshot (the document keeps colour to a few levels).
  pixels_of() {
    convert "$1" -alpha off -fuzz 4% -fill black +opaque "$2" -fill white -opaque "$2" \
      -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0
  }
  green="rgb(40,200,90)" magenta="rgb(200,40,180)" yellow="rgb(250,220,20)"
  # Steps of the first page in the crash file of the instance folder given.
  listed_steps() {
    python3 - "$1/OVStatus.flg" <<PY 2>/dev/null || echo 0
import struct, sys
data = open(sys.argv[1], "rb").read()
# Checked sections after the marker: u16 tag, u32 length, the bytes, a CRC-32. A page section (tag
# 2) begins with its place, flags, shown step and step count.
assert data[:4] == b"OVL2"
at, steps = 4, 0
while at + 10 <= len(data):
    tag, length = struct.unpack_from("<HI", data, at)
    if tag == 2:
        steps = struct.unpack_from("<H", data, at + 6 + 6)[0]
        break
    at += 10 + length
print(steps)
PY
  }
  steps_are() { [ "$(listed_steps "$folder")" = "$1" ]; }
  colour_count() { shot "$out/now.png" && [ "$(pixels_of "$out/now.png" "$1")" "$2" "$3" ]; }
  paste() {
    xclip -selection clipboard -t image/png -i "$1"
    xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) key ctrl+v
  }

  # ---- 1. Edit, undo, fill the disk, a step that cannot be written, kill -9.
  run "$out/photo-under-test.png"
  # A first start opens the photo-fix wizard over the photo: thousands of colours in the middle.
  wizard_shown() {
    shot "$out/wizard.png" || return 1
    local colours
    colours=$(convert "$out/wizard.png" -gravity center -crop 600x400+0+0 +repage -format %k info: \
      2>/dev/null || echo 0)
    [ "$colours" -ge 1000 ]
  }
  wait_for 60 wizard_shown || fail "the photo-fix wizard did not open over the photo"
  window=$(xdotool search --onlyvisible --name "Dorvantis Pro" | head -n 1)
  [ -n "$window" ] || fail "no window titled Dorvantis Pro"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) key Escape
  wait_for 60 colour_count "$green" -ge 100000 || fail "the photo never showed"
  folder=$(find "$temp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$folder" ] || fail "no instance folder in the temporary folder"
  wait_for 30 steps_are 1 || fail "the crash file does not list the opened page"
  paste "$out/magenta.png"
  wait_for 30 steps_are 2 || fail "the magenta paste was not recorded"
  paste "$out/yellow.png"
  wait_for 30 steps_are 3 || fail "the yellow paste was not recorded"
  wait_for 30 colour_count "$yellow" -ge 1000 || fail "the yellow paste does not show"
  xdotool key ctrl+z
  wait_for 30 colour_count "$yellow" -lt 50 || fail "Ctrl+Z did not undo the yellow paste"
  cp "$out/now.png" "$out/1_after_undo.png"
  # The disk fills up: the tmpfs keeps 256 KiB free, while the next step, a whole document with a
  # 400 x 300 noise layer, needs several times that beyond the end of the history file.
  used=$(df --output=used -B1 "$temp" | tail -n 1)
  mount -o remount,size=$((used + 262144)) "$temp" || fail "the tmpfs could not be made smaller"
  echo "tmpfs full: $(df --output=avail -B1 "$temp" | tail -n 1) bytes left"
  history=$(ls "$folder"/his*.ovtmp)
  size_before=$(stat -c %s $history)
  paste "$out/noise.png"
  # The paste redraws after its step write returned: many colours where the noise lies.
  noise_shown() { shot "$out/1_noise.png" && [ "$(convert "$out/1_noise.png" -format %k info:)" -ge 20000 ]; }
  wait_for 30 noise_shown || fail "the noise paste does not show"
  # Told once, with the warning icon, and the paste stays when the message is answered.
  warning="rgb(224,160,48)"
  warned() { shot "$out/1_warned.png" && [ "$(pixels_of "$out/1_warned.png" "$warning")" -ge 500 ]; }
  wait_for 30 warned || fail "no message said that the paste cannot be undone"
  xdotool key Return
  answered() {
    shot "$out/1_answered.png" && [ "$(pixels_of "$out/1_answered.png" "$warning")" -lt 300 ] &&
      [ "$(convert "$out/1_answered.png" -format %k info:)" -ge 20000 ]
  }
  wait_for 30 answered || fail "the message stayed, or the noise paste went with it"
  sleep 1
  warned && fail "the step that could not be written was told twice"
  echo "history file: $size_before bytes before the failed step, $(stat -c %s $history) after"
  echo "the crash file lists $(listed_steps "$folder") steps"
  kill -9 $pid
  wait $pid 2>/dev/null
  mount -o remount,size=1100m "$temp" || fail "the tmpfs could not be made larger again"
  [ -f "$folder/OVStatus.flg" ] || fail "the kill left no crash file"

  # ---- 2. Recovery: Yes to "crashfound"; the page comes back at a step that replays.
  run
  recovered() {
    xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) key y
    shot "$out/2_recovered.png" && [ "$(pixels_of "$out/2_recovered.png" "$green")" -ge 100000 ]
  }
  window_shown() { window=$(xdotool search --onlyvisible --name "Dorvantis Pro" | head -n 1); [ -n "$window" ]; }
  wait_for 60 window_shown || fail "the second start shows no window"
  wait_for 90 recovered || fail "the crashed page did not come back"
  magenta_px=$(pixels_of "$out/2_recovered.png" "$magenta")
  yellow_px=$(pixels_of "$out/2_recovered.png" "$yellow")
  colours=$(convert "$out/2_recovered.png" -format %k info:)
  echo "recovered page: magenta $magenta_px, yellow $yellow_px pixels, $colours colours on screen"
  [ "$magenta_px" -ge 9000 ] || fail "the recovered page lacks the magenta paste (step 1)"
  [ "$yellow_px" -lt 50 ] || fail "the recovered page shows the undone yellow paste"
  [ "$colours" -lt 20000 ] || fail "the recovered page shows the noise whose step was never written"
  [ ! -e "$folder" ] || { ls -la "$folder"; fail "the crashed run folder is still there"; }

  # ---- 3. Closed from its tab, the recovered page asks to save it.
  # The close button shows on the hovered editor tab at its right end: the strip band differs there
  # between hovering the page tab and hovering the album tab.
  xdotool mousemove --window "$window" 173 56
  shot "$out/3_album_hover.png"
  band_right() {
    xdotool mousemove --window "$window" 330 56
    shot "$out/3_tab_hover.png" || return 1
    compare -metric AE -fuzz 2% "$out/3_album_hover.png" "$out/3_tab_hover.png" -compose src -highlight-color white \
      -lowlight-color black "$out/3_diff.png" 2>/dev/null
    right=$(convert "$out/3_diff.png" -crop 700x16+250+48 +repage -trim -format "%[fx:page.x+w+250]" info: \
      2>/dev/null || echo 0)
    [ "$right" -gt 330 ]
  }
  wait_for 20 band_right || fail "no close button showed on the page tab"
  echo "page tab close button ends at x = $right"
  shot "$out/3_before_close.png"
  # The question box opens over the middle of the window.
  centre() { convert "$1" -crop 60x60+$((WIDTH / 2 - 30))+$((HEIGHT / 2 - 30)) +repage "$2"; }
  centre "$out/3_before_close.png" "$out/3_centre_before.png"
  centre_changed() {
    shot "$out/3_question.png" && centre "$out/3_question.png" "$out/3_centre_now.png" || return 1
    local changed
    changed=$(compare -metric AE -fuzz 4% "$out/3_centre_before.png" "$out/3_centre_now.png" null: 2>&1 || true)
    changed=${changed%% *}
    [[ "$changed" =~ ^[0-9]+$ ]] && [ "$changed" -gt 1000 ]
  }
  xdotool mousemove --window "$window" $((right - 9)) 56 click 1
  wait_for 30 centre_changed || fail "closing the recovered page from its tab asked nothing"
  page_gone() { shot "$out/3_closed.png" && [ "$(pixels_of "$out/3_closed.png" "$green")" -lt 100 ]; }
  page_gone && fail "the recovered page closed without asking to save it"
  xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) key n
  wait_for 30 page_gone || fail "No to the save question did not close the page"

  # The frame close button (21 x 15 at width - 29, 8), Yes: a clean end.
  xdotool mousemove --window "$window" $((WIDTH - 19)) 15 click 1
  closed=0
  for _ in $(seq 1 150); do
    kill -0 $pid 2>/dev/null || { closed=1; break; }
    xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) key y 2>/dev/null || true
    sleep 0.4
  done
  [ $closed -eq 1 ] || fail "the program did not end after the close question"
  wait $pid
  code=$?
  pid=
  [ $code -eq 0 ] || fail "the program exited with $code"
  echo ok > "$out/result.txt"
' bash "$program" "$out" "$home" "$temp"

[ -f "$out/result.txt" ] || exit 1
left=$(find "$temp" -name '*.ovtmp' -o -name 'OVStatus.flg' | wc -l)
[ "$left" -eq 0 ] || { echo "files left in the temporary folder:"; find "$temp"; exit 1; }
echo "screenshots in $out"
echo "1 passed, 0 failed"
