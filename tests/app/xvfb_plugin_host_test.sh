#!/usr/bin/env bash
# Plays the host application on a virtual X server: writes a 3-channel and a 4-channel exchange
# file, runs the real program as "PROGRAM i0 PATH", waits for the picture on screen, clicks the
# "Apply and return" button of the edit view's bar with a real pointer, and waits for the program to
# end by itself. It must exit 0 and leave the picture in the exchange file with 4 channels, each
# sample as the conversions give it (computed here from their formulas), the unedited picture
# without a bias and its white still white, and no crash file and no temporary file behind. A path too long for the program is refused before any window, exit 1.
# Every wait polls its condition until a deadline.
#   xvfb_plugin_host_test.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in xvfb-run import convert xdotool python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (installed by scripts/install-deps.sh)"; exit 1; }
done
rm -rf "$out"/run-* "$out"/*.png "$out/result-"*

# Exchange file: int32 width, int32 height, uint8 channels, then R, G, B (, A) uint16 per pixel, all
# little-endian. The picture is one colour that nothing else on screen has, with a first row of
# varied samples (and alphas) so that the write-back is checked on many values.
write_exchange() {  # path channels
  python3 - "$1" "$2" <<'PY'
import struct, sys
path, channels = sys.argv[1], int(sys.argv[2])
width, height = 480, 320
fill = [40 * 257, 200 * 257, 90 * 257]
samples = []
for y in range(height):
    for x in range(width):
        if y == 0 and x == 1:
            px, alpha = [65535, 65535, 65535], 65535
        elif y == 0:
            px = [(x * 137) % 65536, (x * 7919 + 3) % 65536, 65535 - (x * 331) % 65536]
            alpha = (x * 521) % 65536
        else:
            px, alpha = fill, 65535
        samples += px + ([alpha] if channels == 4 else [])
with open(path, "wb") as f:
    f.write(struct.pack("<iiB", width, height, channels))
    f.write(struct.pack("<%dH" % len(samples), *samples))
PY
}

# The result must be the input through both conversions, with 4 channels; alpha as given (0xFFFF
# for 3 channels). Each conversion rounds: over the varied row the samples move by less than half
# a 16-bit level on average, and white comes back white.
check_back() {  # original copy, result
  python3 - "$1" "$2" <<'PY'
import struct, sys
def clamp(v):
    return 0 if v <= 0 else 65535 if v >= 65535 else int(v + 0.5)
def decode(s):
    x = s / 65535.0
    return clamp((x / 12.92 if x < 0.0404499 else ((x + 0.055) / 1.055) ** 2.4) * 65535.0)
def encode(v):
    x = v / 65535.0
    return clamp((12.92 * x if x < 0.0031308 else 1.055 * x ** 0.4166666666666667 - 0.055) * 65535.0)
def host_to_working(r, g, b):
    r, g, b = decode(r), decode(g), decode(b)
    return clamp(0.715146 * r + 0.284856 * g), g, clamp(0.958839 * b + 0.041166 * g)
def working_to_host(R, G, B):
    return encode(clamp(R + (R - G) * 0.39832)), encode(G), encode(clamp(B + (B - G) * 0.0429289))
src = open(sys.argv[1], "rb").read()
got = open(sys.argv[2], "rb").read()
w, h, ch = struct.unpack_from("<iiB", src)
gw, gh, gch = struct.unpack_from("<iiB", got)
if (gw, gh, gch) != (w, h, 4) or len(got) != 9 + w * h * 8:
    sys.exit("header %r, %d bytes; expected %r" % ((gw, gh, gch), len(got), (w, h, 4)))
s = struct.unpack_from("<%dH" % (w * h * ch), src, 9)
g = struct.unpack_from("<%dH" % (w * h * 4), got, 9)
cache = {}
for p in range(w * h):
    rgb = s[p * ch:p * ch + 3]
    if rgb not in cache:
        cache[rgb] = working_to_host(*host_to_working(*rgb))
    want = cache[rgb] + ((s[p * ch + 3],) if ch == 4 else (65535,))
    if tuple(g[p * 4:p * 4 + 4]) != want:
        sys.exit("pixel %d: %r, expected %r" % (p, g[p * 4:p * 4 + 4], want))
    if rgb == (65535, 65535, 65535) and tuple(g[p * 4:p * 4 + 3]) != rgb:
        sys.exit("pixel %d: white came back as %r" % (p, g[p * 4:p * 4 + 3]))
for c in range(3):
    shift = sum(g[p * 4 + c] - s[p * ch + c] for p in range(w)) / w
    if abs(shift) >= 0.5:
        sys.exit("channel %d of the first row moved by %.2f on average" % (c, shift))
print("%d pixels back with 4 channels as the conversions give them, without a bias" % (w * h))
PY
}

export DV_XVFB_HELPERS="$(cd "$(dirname "$0")/../support" && pwd)/xvfb_helpers.sh"
run_host() {  # channels
  local channels=$1 run="$out/run-$1"
  mkdir -p "$run/home/config" "$run/home/data" "$run/home/cache" "$run/home/tmp" "$run/host"
  write_exchange "$run/host/exchange file.raw" "$channels"
  cp "$run/host/exchange file.raw" "$run/original.raw"
  "$(dirname "$0")/../support/xvfb_run.sh" -a -s "-screen 0 1280x800x24" bash -c '
    set -u
    source "$DV_XVFB_HELPERS"
    program=$1 run=$2 out=$3
    home=$run/home
    colour="rgb(40,200,90)"
    # The host hands the path with its blank unquoted, as one line: the program reads it whole.
    XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TMPDIR=$home/tmp \
      HOME=$home QT_QPA_PLATFORM=xcb "$program" i0 $run/host/exchange file.raw &
    pid=$!
    finish() { kill $pid 2>/dev/null; wait $pid 2>/dev/null; }
    trap finish EXIT
    photo_pixels() {
      convert "$1" -alpha off -fuzz 4% -fill black +opaque "$colour" -fill white -opaque "$colour" \
        -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0
    }
    # The host page shows the 480 x 320 picture whole at 100 %.
    photo_shown() { shot "$run/host_page.png" && [ "$(photo_pixels "$run/host_page.png")" -ge 150000 ]; }
    wait_for 90 photo_shown || fail "the host page never showed the picture"
    [ ! -e "$run/host/exchange file.raw" ] || fail "the exchange file is still there after it was read"
    window=$(xdotool search --onlyvisible --name "Dorvantis Pro" | head -n 1)
    [ -n "$window" ] || fail "no window titled Dorvantis Pro"
    # The tab frame sits at (3, 40) and its page area 10, 34 inside it; the edit view starts
    # 180 px into the page, and its bar holds "Apply and return" at 50..250 x 1..39.
    xdotool mousemove --window "$window" 343 94 click 1
    deadline=$((SECONDS + 60))
    while kill -0 $pid 2>/dev/null; do
      [ $SECONDS -ge $deadline ] && { shot "$run/not_ended.png"; fail "the program did not end after the apply"; }
      sleep 0.2
    done
    trap - EXIT
    wait $pid
    code=$?
    echo "exit code: $code"
    [ $code -eq 0 ] || fail "the program exited with $code"
    echo ok > "$run/result.txt"
  ' bash "$program" "$run" "$out"
  [ -f "$run/result.txt" ] || { echo "$channels channels: the host run failed"; return 1; }
  check_back "$run/original.raw" "$run/host/exchange file.raw" || { echo "$channels channels: wrong result"; return 1; }
  [ -z "$(find "$run/home" -name OVStatus.flg)" ] || { echo "a crash file was written"; return 1; }
  [ -z "$(find "$run/home" -name '*.ovtmp')" ] || { echo "temporary files left"; find "$run/home" -name '*.ovtmp'; return 1; }
  [ -z "$(find "$run/host" -name '*.psd')" ] || { echo "a PSD file was written for an edit"; return 1; }
  echo "$channels channels: ok"
}

run_host 3
run_host 4

# A path the program's field cannot hold is refused before any window, and said on standard error.
long="/$(printf 'p%.0s' $(seq 1 511))"
set +e
refusal=$("$program" i0 "$long" 2>&1 >/dev/null)
code=$?
set -e
[ $code -eq 1 ] && [[ "$refusal" == *511* ]] || { echo "the long path gave $code: $refusal"; exit 1; }
echo "long path refused: $refusal"
echo "3 passed, 0 failed"
