#!/usr/bin/env bash
# A user brightens a photo's mid-tones with the curves dialog in the real program on a virtual X
# server: the program is started as a host's editor on a grey ramp (the host hands the picture
# over in an exchange file), the Exposure button and the menu's "p" open Curves, a click on the
# middle of the curve adds a point there, the point is dragged up with a real pointer, OK, then
# "Apply and return". Screenshots of each stage are kept; the mid-tones must come back brighter in
# the exchange file and on screen, white staying white. Every wait polls its condition
# until a deadline.
#   xvfb_curves_drag_test.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in xvfb-run import convert xdotool python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (installed by scripts/install-deps.sh)"; exit 1; }
done
rm -rf "$out/home" "$out/host" "$out"/*.png "$out/result.txt" "$out/original.raw"
mkdir -p "$out/home/config" "$out/home/data" "$out/home/cache" "$out/home/tmp" "$out/host"

# Exchange file: int32 width, int32 height, uint8 channels, then R, G, B uint16 per pixel, all
# little-endian. A grey ramp from a dark grey at the left to white at the right: its left edge
# stands out from the black around it on screen.
python3 - "$out/host/ramp.raw" <<'PY'
import struct, sys
width, height = 480, 320
row = []
for x in range(width):
    v = 6000 + x * (65535 - 6000) // (width - 1)
    row += [v, v, v]
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<iiB", width, height, 3))
    f.write(struct.pack("<%dH" % len(row), *row) * height)
PY
cp "$out/host/ramp.raw" "$out/original.raw"

export DV_XVFB_HELPERS="$(cd "$(dirname "$0")/../support" && pwd)/xvfb_helpers.sh"
"$(dirname "$0")/../support/xvfb_run.sh" -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  program=$1 out=$2
  home=$out/home
  XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TMPDIR=$home/tmp \
    HOME=$home QT_QPA_PLATFORM=xcb "$program" i0 "$out/host/ramp.raw" &
  pid=$!
  finish() { kill $pid 2>/dev/null; wait $pid 2>/dev/null; }
  trap finish EXIT
  source "$DV_XVFB_HELPERS"
  # Finds things in a screenshot: "ramp" prints the ramp'"'"'s box (left top right bottom: the
  # widest run of grey pixels rising from a dark grey to white in one row, and the rows below and
  # above that begin and end alike); "ends" prints
  # the centres of the curve'"'"'s two end points (their markers are the only solid 8 x 8 squares
  # of grey 128), lower left first.
  find_in() {
    convert "$2" -depth 8 ppm:- | python3 -c "
import sys
data = sys.stdin.buffer.read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    start = pos
    while not data[pos:pos + 1].isspace():
        pos += 1
    fields.append(data[start:pos])
w, h = int(fields[1]), int(fields[2])
px = data[pos + 1:]
def grey(x, y):
    i = 3 * (y * w + x)
    r, g, b = px[i], px[i + 1], px[i + 2]
    return r if r == g == b else -1
if sys.argv[1] == \"ramp\":
    best = None
    for y in range(0, h, 4):
        x = 1
        while x < w:
            if not 12 <= grey(x, y) <= 100 or grey(x - 1, y) > 0:
                x += 1
                continue
            s = x
            while x + 1 < w and grey(x + 1, y) >= grey(x, y) >= 0:
                x += 1
            if grey(x, y) > 245 and (best is None or x - s > best[2] - best[0]):
                best = [s, y, x, y]
            x += 1
    if best:
        top, bottom = best[1], best[1]
        same = lambda y: grey(best[2], y) > 245 and 12 <= grey(best[0], y) <= 100
        while top > 0 and same(top - 1):
            top -= 1
        while bottom + 1 < h and same(bottom + 1):
            bottom += 1
        print(best[0], top, best[2], bottom)
else:
    found = []
    for y in range(h - 8):
        for x in range(w - 8):
            if grey(x, y) == 128 and all(grey(x + i, y + j) == 128 for j in range(8) for i in range(8)):
                found.append((x + 4, y + 4))
    found.sort(key=lambda p: (-p[1], p[0]))
    if len(found) >= 2:
        print(found[0][0], found[0][1], found[-1][0], found[-1][1])
" "$1"
  }
  # Mean grey (0..255) of a strip of the ramp'"'"'s columns [from, to) in percent of its width.
  strip_mean() {
    local shot=$1 from=$2 to=$3
    read -r L T R B <<<"$ramp"
    local x0=$((L + (R - L) * from / 100)) x1=$((L + (R - L) * to / 100))
    convert "$shot" -crop $((x1 - x0))x$((B - T - 4))+$x0+$((T + 2)) +repage -colorspace gray \
      -format "%[fx:round(255*mean)]" info:
  }

  ramp_shown() { shot "$out/1_photo.png" && ramp=$(find_in ramp "$out/1_photo.png") && [ -n "$ramp" ]; }
  wait_for 90 ramp_shown || fail "the editor never showed the ramp"
  echo "ramp at $ramp"
  read -r L T R B <<<"$ramp"
  [ $((R - L)) -ge 470 ] && [ $((B - T)) -ge 310 ] || fail "the ramp is not shown whole at 100 %: $ramp"
  before_mid=$(strip_mean "$out/1_photo.png" 40 60)
  photo_box=$ramp
  window=$(xdotool search --onlyvisible --name "Dorvantis Pro" | head -n 1)
  [ -n "$window" ] || fail "no window titled Dorvantis Pro"

  # The host layout puts Exposure first in the adjustment panel (the page at 13, 74; the button
  # 25..150 x 0..100); its menu chooses Curves with its letter.
  xdotool mousemove --window "$window" 100 124 click 1
  # The menu drops from the button'"'"'s top right corner, light over the dark page.
  menu_open() { shot "$out/2_menu.png" &&
    [ "$(convert "$out/2_menu.png" -crop 20x20+175+150 +repage -colorspace gray -format "%[fx:round(255*mean)]" info:)" -ge 150 ]; }
  wait_for 30 menu_open || fail "the Exposure menu did not open"
  xdotool key p
  dialog_open() { shot "$out/3_curves.png" && ends=$(find_in ends "$out/3_curves.png") && [ -n "$ends" ]; }
  wait_for 60 dialog_open || fail "the curves dialog did not open"
  read -r x0 y0 x1 y1 <<<"$ends"
  echo "curve from $x0,$y0 to $x1,$y1"
  [ $((x1 - x0)) -ge 100 ] && [ $((y0 - y1)) -ge 100 ] || fail "the end points are not a curve box: $ends"
  mx=$(((x0 + x1) / 2)) my=$(((y0 + y1) / 2))
  # A click on the curve adds a point where it is clicked; that point is then dragged up by a
  # quarter of the box in small moves, as a hand does.
  xdotool mousemove --window "$window" $mx $my
  sleep 0.3
  xdotool mousemove --window "$window" $((mx + 1)) $my click 1
  # The new point'"'"'s marker is a 10 x 10 outline in the curve'"'"'s colour around the click: with
  # the curve through it, well over the curve'"'"'s own dozen or two pixels of that colour.
  point_added() { shot "$out/4_point.png" && [ "$(find_in ends "$out/4_point.png")" = "$ends" ] &&
    [ "$(convert "$out/4_point.png" -crop 13x13+$((mx - 5))+$((my - 6)) +repage -fill black +opaque "rgb(230,230,230)" \
      -format "%[fx:round(mean*w*h)]" info:)" -ge 40 ]; }
  wait_for 30 point_added || fail "no point appeared on the middle of the curve"
  lift=$(((y0 - y1) / 4))
  xdotool mousemove --window "$window" $mx $my
  sleep 0.2
  xdotool mousemove --window "$window" $((mx + 1)) $my
  sleep 0.3
  xdotool mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --window "$window" $((mx + 1)) $((my - lift * step / 8))
    sleep 0.05
  done
  xdotool mouseup 1
  brighter() { shot "$out/5_dragged.png" && after=$(strip_mean "$out/5_dragged.png" 40 60 | tr -d " ") &&
    [ "$after" -ge $((before_mid + 20)) ]; }
  # The preview shows the adjusted ramp to the right of the dialog'"'"'s column; find it again.
  moved_ramp() { shot "$out/5_dragged.png" && ramp=$(find_in ramp "$out/5_dragged.png") && [ -n "$ramp" ] && brighter; }
  wait_for 60 moved_ramp || fail "the preview'"'"'s mid-tones did not brighten (before $before_mid, after ${after:-?})"
  echo "preview mid-tones: $before_mid before, $after after"

  xdotool key Return
  # The dialog goes (no curve end points on screen) and the editor shows the photo where it was
  # before, at 100 %, with the brighter mid-tones.
  ramp=$photo_box
  editor_brighter() { shot "$out/6_after_ok.png" && [ -z "$(find_in ends "$out/6_after_ok.png")" ] &&
    kept=$(strip_mean "$out/6_after_ok.png" 40 60 | tr -d " ") && [ "$kept" -ge $((before_mid + 20)) ]; }
  wait_for 60 editor_brighter || fail "after OK the editor does not show the brighter mid-tones (${kept:-?})"
  echo "editor mid-tones after OK: $kept"

  # "Apply and return" in the edit view'"'"'s bar hands the picture back and ends the program.
  xdotool mousemove --window "$window" 343 94 click 1
  deadline=$((SECONDS + 60))
  while kill -0 $pid 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && { shot "$out/not_ended.png"; fail "the program did not end after the apply"; }
    sleep 0.2
  done
  trap - EXIT
  wait $pid
  code=$?
  [ $code -eq 0 ] || fail "the program exited with $code"
  echo ok > "$out/result.txt"
' bash "$program" "$out"

[ -f "$out/result.txt" ] || exit 1
# The picture handed back: mid-tones lifted, the ends where they were.
python3 - "$out/original.raw" "$out/host/ramp.raw" <<'PY' || exit 1
import struct, sys
def mean_column(path, x):
    data = open(path, "rb").read()
    w, h, ch = struct.unpack_from("<iiB", data)
    values = [struct.unpack_from("<H", data, 9 + 2 * ((y * w + x) * ch + 1))[0] for y in range(0, h, 8)]
    return sum(values) / len(values), w
before_mid, w = mean_column(sys.argv[1], 240)
after_mid, _ = mean_column(sys.argv[2], 240)
dark_before, _ = mean_column(sys.argv[1], 0)
dark_after, _ = mean_column(sys.argv[2], 0)
white, _ = mean_column(sys.argv[2], w - 1)
print("green of the middle column: %.0f before, %.0f after; darkest %.0f before, %.0f after; white %.0f"
      % (before_mid, after_mid, dark_before, dark_after, white))
# The curve keeps white at white and stays rising: the darkest column gains less than the middle.
ok = after_mid > before_mid + 4000 and white > 64900 and dark_before <= dark_after < after_mid and \
    dark_after - dark_before < after_mid - before_mid
sys.exit(0 if ok else "the mid-tones did not come back brighter with white in place")
PY
echo "screenshots in $out"
echo "1 passed, 0 failed"
