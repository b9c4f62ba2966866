#!/usr/bin/env bash
# Starts the program with a photo on a virtual X server and fresh user folders, then works it like
# a user: the photo-fix wizard of a first start closed with Escape, screenshots of the photo tab and
# the album tab, clicks on both tabs, the frame's close button and "Yes" to the close question. The
# program must exit 0 after writing config.dat and the settings file of a first start and deleting
# its temporary files. Every wait polls its condition until a deadline, so a slow machine only makes
# the test longer.
#   xvfb_main_window_test.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)  # the XDG folders below it must be absolute
for tool in xvfb-run import convert compare xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool (installed by scripts/install-deps.sh)"; exit 1; }
done
rm -rf "$out/home" "$out"/*.png "$out/result.txt"
home="$out/home"
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/tmp" "$home/Pictures"
# A photo of one colour that nothing else on screen has.
convert -size 480x320 xc:'rgb(40,200,90)' "$out/photo-under-test.png"

export DV_XVFB_HELPERS="$(cd "$(dirname "$0")/../support" && pwd)/xvfb_helpers.sh"
"$(dirname "$0")/../support/xvfb_run.sh" -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  source "$DV_XVFB_HELPERS"
  program=$1 out=$2 home=$3
  colour="rgb(40,200,90)"
  XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TMPDIR=$home/tmp \
    XDG_PICTURES_DIR=$home/Pictures QT_QPA_PLATFORM=xcb "$program" "$out/photo-under-test.png" &
  pid=$!
  finish() { kill $pid 2>/dev/null; wait $pid 2>/dev/null; }
  trap finish EXIT
  # Pixels of the photo colour in a screenshot (the document keeps colour to a few levels).
  photo_pixels() {
    convert "$1" -alpha off -fuzz 4% -fill black +opaque "$colour" -fill white -opaque "$colour" \
      -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0
  }
  # The 480 x 320 photo is shown at 100 % (a fitted view never enlarges); while a tab switch plays
  # its transition only part of it shows, so "shown" means whole.
  photo_shown() { shot "$1" && [ "$(photo_pixels "$1")" -ge 150000 ]; }
  photo_gone() { shot "$1" && [ "$(photo_pixels "$1")" -lt 100 ]; }

  # A first start opens the photo-fix wizard over the photo: its picture cards bring thousands of
  # colours to the middle of the screen, where the photo has one. Escape closes it.
  wizard_shown() {
    shot "$out/wizard.png" &&
      [ "$(convert "$out/wizard.png" -gravity center -crop 600x400+0+0 +repage -format %k info: 2>/dev/null || echo 0)" -ge 1000 ]
  }
  wait_for 60 wizard_shown || fail "the photo-fix wizard did not open over the photo"
  window=$(xdotool search --onlyvisible --name "Dorvantis Pro" | head -n 1)
  [ -n "$window" ] || fail "no window titled Dorvantis Pro"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) key Escape
  wait_for 60 photo_shown "$out/photo_tab.png" || fail "the photo tab never showed the photo"
  echo "window $WIDTH x $HEIGHT at $X,$Y; photo pixels: $(photo_pixels "$out/photo_tab.png")"
  click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
  # The tab strip runs 150 px into the tab frame (at 3, 40), 32 px high; the album tab comes first
  # and the photo tab right after it, each its title plus 65 px wide.
  click 173 56
  wait_for 30 photo_gone "$out/album_tab.png" || fail "the album tab click did not show the album"
  changed=$(compare -metric AE "$out/photo_tab.png" "$out/album_tab.png" null: 2>&1 || true)
  changed=${changed%% *}
  echo "pixels that differ between the tabs: $changed"
  [[ "$changed" =~ ^[0-9]+$ ]] && [ "$changed" -gt 20000 ] || fail "the two tabs look alike"
  click 330 56
  wait_for 30 photo_shown "$out/photo_again.png" || fail "the photo tab click did not show the photo"
  # The question box opens over the middle of the window, where the photo is.
  centre_pixels() {
    convert "$1" -crop 40x40+$((WIDTH / 2 - 20))+$((HEIGHT / 2 - 20)) +repage "$out/centre.png" 2>/dev/null &&
      photo_pixels "$out/centre.png"
  }
  photo_centred() { shot "$out/before_close.png" && [ "$(centre_pixels "$out/before_close.png")" -eq 1600 ]; }
  wait_for 30 photo_centred || fail "the photo is not in the middle of the window"
  # The close button of the window frame: 21 x 15 at (width - 29, 8).
  click $((WIDTH - 19)) 15
  box_shown() { shot "$out/close_question.png" && [ "$(centre_pixels "$out/close_question.png")" -lt 100 ]; }
  wait_for 30 box_shown || fail "no close question appeared"
  xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) key y
  ended_within 60 || fail "the program did not end after Yes"
  trap - EXIT
  wait $pid
  code=$?
  echo "exit code: $code"
  [ $code -eq 0 ] || fail "the program exited with $code"
  echo ok > "$out/result.txt"
' bash "$program" "$out" "$home"

[ -f "$out/result.txt" ] || exit 1
config="$home/data/Orvelle/config.dat"
[ -f "$config" ] || { echo "no config.dat in $home/data/Orvelle"; exit 1; }
# A first start writes version 1, no favourites, the pictures folder as root, no indexed folders.
python3 - "$config" "$home/Pictures" <<'PY' || exit 1
import struct, sys
data = open(sys.argv[1], "rb").read()
root = sys.argv[2].encode("utf-16-le")
version, favourites = data[0], struct.unpack_from("<H", data, 1)[0]
length = struct.unpack_from("<H", data, 3)[0]
stored = data[5:5 + 2 * length]
indexed = struct.unpack_from("<H", data, 5 + 2 * length)[0]
ok = version == 1 and favourites == 0 and stored == root and indexed == 0 and len(data) == 7 + 2 * length
print("config.dat:", len(data), "bytes, version", version, "favourites", favourites, "indexed", indexed,
      "root", stored.decode("utf-16-le"))
sys.exit(0 if ok else 1)
PY
settings="$home/config/Orvelle/settings"
grep -q '^\[Program\]' "$settings" && grep -q "^Path=string:.*$(basename "$program")\$" "$settings" ||
  { echo "the settings file has no Program Path:"; cat "$settings" 2>/dev/null; exit 1; }
left=$(find "$home" -name '*.ovtmp' | wc -l)
[ "$left" -eq 0 ] || { echo "temporary files left:"; find "$home" -name '*.ovtmp'; exit 1; }
echo "screenshots in $out"
echo "1 passed, 0 failed"
