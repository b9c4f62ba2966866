#!/usr/bin/env bash
# Starts the program on a virtual X server, takes two screenshots half a second apart and checks
# that the window shows a scene of several colours that moves.
#   xvfb_window_test.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
for tool in xvfb-run import convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool (installed by scripts/install-deps.sh)"; exit 1; }
done

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  QT_QPA_PLATFORM=xcb "$0" &
  pid=$!
  # The program maximises itself; give it time to map the window and draw a few frames.
  for i in $(seq 1 100); do
    sleep 0.1
    kill -0 $pid 2>/dev/null || { echo "the program ended early"; exit 1; }
    [ $i -ge 30 ] && break
  done
  import -window root "$1/first.png"
  sleep 0.5
  import -window root "$1/second.png"
  kill $pid
  wait $pid 2>/dev/null || true
' "$program" "$out"

colours=$(convert "$out/first.png" -format "%k" info:)
echo "distinct colours on screen: $colours"
[ "$colours" -ge 50 ] || { echo "the screen shows no scene"; exit 1; }
difference=$(compare -metric AE "$out/first.png" "$out/second.png" null: 2>&1 || true)
echo "pixels changed between the screenshots: $difference"
[ "${difference%%.*}" -gt 0 ] || { echo "the scene does not animate"; exit 1; }
echo "1 passed, 0 failed"
