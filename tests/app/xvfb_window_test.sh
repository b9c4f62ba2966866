#!/usr/bin/env bash
# Starts the program on a virtual X server and checks through screenshots that the window shows a
# scene of several colours that moves. Each check polls until it holds or its deadline passes, so a
# slow or busy machine only makes the test longer.
#   xvfb_window_test.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
for tool in xvfb-run import convert compare; do
  command -v "$tool" >/dev/null || { echo "missing $tool (installed by scripts/install-deps.sh)"; exit 1; }
done
rm -f "$out/first.png" "$out/second.png" "$out/result.txt"

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  out=$1
  QT_QPA_PLATFORM=xcb "$0" &
  pid=$!
  finish() { kill $pid 2>/dev/null; wait $pid 2>/dev/null; }
  trap finish EXIT
  alive() { kill -0 $pid 2>/dev/null || { echo "the program ended early"; exit 1; }; }
  # The program maximises itself and then draws; wait for a screen of many colours.
  deadline=$((SECONDS + 60))
  colours=0
  while :; do
    alive
    if import -window root "$out/first.png" 2>/dev/null; then
      colours=$(convert "$out/first.png" -format "%k" info: 2>/dev/null || echo 0)
      [ "$colours" -ge 50 ] && break
    fi
    [ $SECONDS -ge $deadline ] && break
    sleep 0.2
  done
  echo "distinct colours on screen: $colours"
  [ "$colours" -ge 50 ] || { echo "the screen shows no scene"; exit 1; }
  # Then for a later screenshot that differs from it.
  deadline=$((SECONDS + 30))
  changed=0
  while :; do
    alive
    if import -window root "$out/second.png" 2>/dev/null; then
      changed=$(compare -metric AE "$out/first.png" "$out/second.png" null: 2>&1 || true)
      changed=${changed%%.*}
      changed=${changed%% *}
      [[ "$changed" =~ ^[0-9]+$ ]] || changed=0
      [ "$changed" -gt 0 ] && break
    fi
    [ $SECONDS -ge $deadline ] && break
    sleep 0.2
  done
  echo "pixels changed between the screenshots: $changed"
  [ "$changed" -gt 0 ] || { echo "the scene does not animate"; exit 1; }
  echo ok > "$out/result.txt"
' "$program" "$out"

[ -f "$out/result.txt" ] || exit 1
echo "1 passed, 0 failed"
