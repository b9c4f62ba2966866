#!/usr/bin/env bash
# What the program tells while it has no window of its own to show it over is drawn in a box of its
# own on a virtual X server, and the program waits for it to be answered:
#   full-cache       the temporary folder (a small tmpfs) has less than 1 GiB free: a box says so
#                    over the window being made; Return, and the program exits 1.
#   config-at-exit   the data folder turns into a plain file while the program runs: closed through
#                    the frame with Yes, the main window goes and a box says that the settings could
#                    not be written; Return, and the program exits 0.
# The box is told from the main window by its size and by the red of the error icon it draws; its
# words are the line the program also writes on standard error. Mounting the tmpfs needs root (or
# CAP_SYS_ADMIN): without it full-cache exits 77 (skipped). Every wait polls its condition until a
# deadline.
#   xvfb_system_boxes_test.sh PROGRAM OUTPUT_FOLDER CASE
set -euo pipefail
program=$1
out=$2
case=$3
mkdir -p "$out"
out=$(cd "$out" && pwd)  # the XDG folders below it must be absolute
for tool in xvfb-run import convert xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool (installed by scripts/install-deps.sh)"; exit 1; }
done
home="$out/home"
umount "$home/cache" 2>/dev/null || true
rm -rf "$home" "$out"/*.png "$out/result.txt" "$out/stderr.txt"
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/tmp" "$home/Pictures"
case $case in
  full-cache)
    # tmpfs takes pages only as they are written: 64 MiB cost nothing, and are far below 1 GiB.
    if ! mount -t tmpfs -o size=64m,mode=0700 dv-boxes-test "$home/cache" 2>/dev/null; then
      echo "SKIPPED: a tmpfs cannot be mounted here (needs root)"
      exit 77
    fi
    trap 'umount "$home/cache" 2>/dev/null || umount -l "$home/cache" 2>/dev/null || true' EXIT
    told="Not enough disk space to store temp files"
    code_expected=1
    ;;
  config-at-exit)
    told="Can not write application data."
    code_expected=0
    ;;
  *) echo "unknown case $case"; exit 2 ;;
esac

export DV_XVFB_HELPERS="$(cd "$(dirname "$0")/../support" && pwd)/xvfb_helpers.sh"
"$(dirname "$0")/../support/xvfb_run.sh" -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  source "$DV_XVFB_HELPERS"
  program=$1 out=$2 home=$3 case=$4 told=$5 code_expected=$6
  XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TMPDIR=$home/tmp \
    XDG_PICTURES_DIR=$home/Pictures QT_QPA_PLATFORM=xcb "$program" 2>"$out/stderr.txt" &
  pid=$!
  finish() { kill $pid 2>/dev/null; wait $pid 2>/dev/null; cat "$out/stderr.txt"; }
  trap finish EXIT
  # Pixels of a colour in the part WxH+X+Y of a screenshot, within a few levels.
  pixels_of() {
    convert "$1" -crop "$3" +repage -alpha off -fuzz 3% -fill black +opaque "$2" -fill white -opaque "$2" \
      -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0
  }
  # The visible windows of the program smaller than 800 x 400 (boxes) and larger (main windows).
  windows_of() {
    local want=$1 found=
    for w in $(xdotool search --onlyvisible --name "Dorvantis Pro" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
      if [ "$want" = box ] && [ "$WIDTH" -lt 800 ] && [ "$HEIGHT" -lt 400 ]; then found="$found $w"; fi
      if [ "$want" = main ] && [ "$WIDTH" -ge 800 ]; then found="$found $w"; fi
    done
    echo $found
  }
  # A box on the screen with the error icon drawn in it.
  box_drawn() {
    box=$(windows_of box)
    [ -n "$box" ] || return 1
    box=${box%% *}
    eval "$(xdotool getwindowgeometry --shell "$box")"
    shot "$out/box.png" && [ "$(pixels_of "$out/box.png" "rgb(255,0,0)" "${WIDTH}x${HEIGHT}+${X}+${Y}")" -ge 200 ]
  }

  if [ "$case" = config-at-exit ]; then
    main_shown() { [ -n "$(windows_of main)" ] && shot "$out/1_started.png" &&
      [ "$(convert "$out/1_started.png" -format %k info: 2>/dev/null || echo 0)" -ge 20 ]; }
    wait_for 60 main_shown || fail "the main window was never drawn"
    window=$(windows_of main); window=${window%% *}
    mv "$home/data/Orvelle" "$home/data/Orvelle.away"
    echo "not a folder" > "$home/data/Orvelle"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" $((WIDTH - 19)) 15 click 1
    close_asked() { shot "$out/2_close.png" && [ "$(pixels_of "$out/2_close.png" "rgb(224,160,48)" 1280x800+0+0)" -ge 500 ]; }
    wait_for 30 close_asked || fail "no close question appeared"
    xdotool key y
  fi
  wait_for 60 box_drawn || fail "no box with an error icon showed"
  cp "$out/box.png" "$out/3_told.png"
  main=$(windows_of main)
  if [ "$case" = config-at-exit ]; then
    [ -z "$main" ] || fail "the main window is still on the screen"
  fi
  # The program waits for the answer.
  sleep 1
  kill -0 $pid 2>/dev/null || fail "the program ended before its box was answered"
  xdotool mousemove --window "$box" 10 10 key Return
  ended_within 60 || fail "the program did not end after the box was answered"
  trap - EXIT
  wait $pid
  code=$?
  [ $code -eq $code_expected ] || fail "the program exited with $code"
  grep -qF "$told" "$out/stderr.txt" || fail "standard error does not say: $told"
  echo ok > "$out/result.txt"
' bash "$program" "$out" "$home" "$case" "$told" "$code_expected"

[ -f "$out/result.txt" ] || exit 1
echo "screenshots in $out"
echo "1 passed, 0 failed"
