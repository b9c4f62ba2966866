#!/usr/bin/env bash
# Times the program's interactive paths as a user meets them: the optimised program in a real
# window on a virtual X server, driven with xdotool, a 24-megapixel camera-like JPEG open, each
# action timed from its input event to the screen (damage_timer: first change, first frame that
# shows the final picture, or for a dialog whose answer comes after its picture the frame that shows
# that answer, last change before a quiet period).
#   interactive_bench.sh PROGRAM DAMAGE_TIMER WORK_FOLDER [ROUNDS]
# Prints one line per action and round, then the median of each action, with the machine's load.
set -euo pipefail
program=$(realpath "$1")
timer=$(realpath "$2")
work=$3
rounds=${4:-3}
mkdir -p "$work"
work=$(realpath "$work")
for tool in Xvfb xdotool xclip convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)"; exit 1; }
done

# Plasma clouds with fine grain: smooth areas, texture and sensor noise, as a camera gives; made
# once, it takes a minute or two.
photo=$work/photo24.jpg
if [[ ! -s $photo ]]; then
  echo "making the 24-megapixel test photo..."
  convert -size 6000x4000 -seed 7 plasma:fractal -blur 0x2 -attenuate 0.4 +noise Gaussian \
    -sampling-factor 2x2 -quality 92 "$photo.tmp.jpg"
  mv "$photo.tmp.jpg" "$photo"
fi

home=$work/home
rm -rf "$home"
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/tmp"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pid=
finish() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap finish EXIT
trap 'exit 130' INT TERM
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TMPDIR=$home/tmp \
  HOME=$home QT_QPA_PLATFORM=xcb "$program" "$photo" >"$work/program.log" 2>&1 &
pid=$!

quiet() { "$timer" --quiet "${1:-600}" --timeout 30 || true; }
# A step that blocks the program's user-interface thread shows nothing for as long as it runs,
# and that must not pass for settled: a long quiet period, and each action names how many pixels
# at least its result changes (min_change).
settle_ms=3000
results=$work/results.txt
: >"$results"
mkdir -p "$work/screens"
# time NAME COMMAND...: runs the command as the timed input; the settled screen is kept.
# A click leaves the window's click ripple around the cursor, a 500 ms ring that nothing waits for:
# its damage does not keep the screen from counting as settled.
# TRACE=1 prints every frame's time and changed box.
time_it() {
  local name=$1; shift
  local line ignore=()
  if [[ $* == "xdotool click 1" ]]; then
    local X Y
    eval "$(xdotool getmouselocation --shell | grep -E '^[XY]=')"
    # The window sends its changes in 64-pixel tiles: the ring's damage fills the tiles it touches.
    ignore=(--ignore "$(((X - 104) / 64 * 64)),$(((Y - 104) / 64 * 64)),$(((X + 104 + 63) / 64 * 64)),$(((Y + 104 + 63) / 64 * 64))")
  fi
  local ready=()
  [[ -n ${ready_box:-} ]] && ready=(--ready-box "$ready_box")
  line=$("$timer" --quiet "${quiet_ms:-$settle_ms}" --min-change "${min_change:-0}" --timeout 60 "${ignore[@]}" \
    "${ready[@]}" ${TRACE:+--trace} -- "$@" || true)
  echo "$name $line" | tee -a "$results"
  import -window root "$work/screens/$name.png" 2>/dev/null || true
}
click_at() { xdotool mousemove "$1" "$2"; quiet 400; }

# The first start opens the photo-fix wizard over the photo once the photo is read; Escape closes
# it. Escape is sent until one changes nothing any more after one that did (a wizard that came up
# after the first Escape takes a second).
for _ in $(seq 120); do
  [[ -n "$(xdotool search --onlyvisible --name "Dorvantis Pro" 2>/dev/null | head -n 1)" ]] && break
  sleep 0.5
done
[[ -n "$(xdotool search --onlyvisible --name "Dorvantis Pro" 2>/dev/null | head -n 1)" ]] || { echo "no window"; exit 1; }
closed=0
for _ in $(seq 20); do
  quiet 2000
  if "$timer" --quiet 2000 --min-change 200000 --timeout 8 -- xdotool key Escape >/dev/null; then
    closed=1
  elif [[ $closed == 1 ]]; then
    break
  fi
done
quiet 2000

# Window positions at 1920 x 1080: the left panel's Transform, Exposure and Colour buttons, the
# tabs, the view bar's save button, the rows of the menus they open.
transform=(100 250) colour=(100 450) exposure=(100 350)
for round in $(seq "$rounds"); do
  # Every round starts from the photo as opened: the view fitted to the window (a round leaves it
  # zoomed out), so that each turn redraws as many pixels as the first round's.
  click_at 222 103; xdotool click 1; quiet
  echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results"
  click_at "${transform[@]}"; xdotool click 1; quiet
  click_at 226 225
  min_change=500000 time_it rotate xdotool click 1
  min_change=500000 time_it undo xdotool key ctrl+z
  min_change=100000 time_it zoom_in xdotool key KP_Add
  min_change=100000 time_it zoom_out xdotool key KP_Subtract
  click_at 204 54
  min_change=100000 time_it tab_to_album xdotool click 1
  click_at 330 54
  min_change=100000 time_it tab_to_photo xdotool click 1
  # Ctrl+C of the whole photo, then at once Ctrl+D and a zoom step: timed to the zoom on the
  # screen, so a copy that holds the user-interface thread shows here.
  xdotool key ctrl+a; quiet
  min_change=100000 time_it copy_then_zoom xdotool key ctrl+c ctrl+d KP_Add
  xdotool key KP_Subtract; quiet
  # Ctrl+C to the clipboard offering the picture: xclip holds the clipboard with a text first.
  xdotool key ctrl+a; quiet
  printf x | xclip -selection clipboard
  from=$(date +%s%N)
  xdotool key ctrl+c
  for _ in $(seq 3000); do
    timeout 10 xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/png && break
    sleep 0.02
  done
  copied=$(( ($(date +%s%N) - from) / 1000000 ))
  echo "copy_to_clipboard first=$copied ready=$copied settled=$copied" | tee -a "$results"
  # The copy shows nothing while it runs: asking the program for the clipboard's formats returns
  # once it has finished, so that its work is not timed as part of the paste.
  timeout 60 xclip -selection clipboard -t TARGETS -o >/dev/null 2>&1 || true
  # Without a selection: its marching ants would never let the screen settle.
  xdotool key ctrl+d; quiet
  min_change=4000 time_it paste xdotool key ctrl+v
  xdotool key ctrl+z; quiet 1500
  click_at "${exposure[@]}"; xdotool click 1; quiet
  min_change=500000 time_it open_curves xdotool key p
  xdotool key Escape; quiet 1500
  click_at "${colour[@]}"; xdotool click 1; quiet
  click_at 238 515
  min_change=500000 time_it open_colour_adjust xdotool click 1
  # The saturation slider's knob, dragged to the right; the preview is redrawn when it is let go.
  xdotool mousemove 146 286 mousedown 1
  for x in 160 175 190 205; do sleep 0.1; xdotool mousemove $x 286; done
  quiet 1000
  min_change=100000 time_it slider_release xdotool mouseup 1
  click_at 46 1036
  # The whole photo is adjusted before the dialog goes: a program that shows nothing meanwhile
  # must not pass for settled.
  quiet_ms=12000 min_change=500000 time_it colour_adjust_ok xdotool click 1
  xdotool key ctrl+z; quiet 1500
  click_at "${transform[@]}"; xdotool click 1; quiet
  click_at 228 425
  # Its width field's caret blinks: the dialog is timed to its first frame with the picture.
  min_change=50000 time_it open_image_size xdotool click 1
  click_at 902 632; xdotool click 1; quiet 1500
  click_at 262 92; xdotool click 1; quiet 1000
  click_at 800 535
  # The dialog may show nothing for seconds while it prepares its preview. It is ready when it tells
  # the encoded size (the compression bars and their texts, under the size fields), not at the
  # plain picture it shows first.
  quiet_ms=8000 min_change=500000 ready_box=16,520,300,610 time_it open_save_jpeg xdotool click 1
  click_at 126 1036; xdotool click 1; quiet 1500
  # The JPEG dialog's Cancel leaves the save chooser it came from: the next round starts without it.
  xdotool key Escape; quiet 1500
  # Ctrl+D kept the whole-photo selection as the "Last selection" mask, and a turn turns every mask
  # with the photo: deleted here (its row, then the masks panel's delete button), the next round
  # turns the photo alone as the first did.
  click_at 1837 475; xdotool click 1; quiet 400
  click_at 1730 537; xdotool click 1; quiet 1000
done
import -window root "$work/last.png" 2>/dev/null || true

echo "median of $rounds rounds (ms from the input event): first change / frame with the final picture / settled"
awk '$1 != "round" {
  for (i = 2; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == "first" || kv[1] == "ready" || kv[1] == "settled") v[$1, kv[1]] = v[$1, kv[1]] " " kv[2] }
  if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
}
function median(s,   a, k, i, j, t) {
  k = split(s, a, " ")
  for (i = 1; i <= k; ++i) for (j = i + 1; j <= k; ++j) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
  return k ? a[int((k + 1) / 2)] : "-"
}
END { for (i = 1; i <= n; ++i) printf "%-20s %6s %6s %6s\n", order[i], median(v[order[i], "first"]), median(v[order[i], "ready"]), median(v[order[i], "settled"]) }' "$results"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
