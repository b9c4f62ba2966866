#!/usr/bin/env bash
# Print from the album: six photos selected in the album (a click on the first, Shift+click on the
# last) and the toolbar's print button. On a machine with no printer the system print dialog writes a
# PDF file on a US Letter page (chosen in its page properties); the program's batch print dialog gives
# every photo a wallet copy (2.5 x 3.5 inches) and arranges them. The PDF has one Letter page with six
# 3.5 x 2.5-inch images, and a pdftoppm rendering shows each photo where the dialog's preview showed
# it, at the size of a wallet copy.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"
for tool in pdfinfo pdftoppm pdfimages; do
  command -v "$tool" >/dev/null || fail "missing $tool (poppler-utils, installed by scripts/install-deps.sh)"
done

# The album opens at the pictures folder on a first start. Each photo gets a colour of its own, so
# that a copy on the page tells which photo it is.
album="$home/Pictures"
colours=(firebrick forestgreen royalblue goldenrod darkviolet darkcyan)
for n in 1 2 3 4 5 6; do
  convert -size 480x320 -seed $((40 + n)) plasma:fractal -blur 0x4 -fill "${colours[n - 1]}" -colorize 55% \
    -quality 92 "$album/photo-$n.jpg"
done
sums=$(cd "$album" && sha256sum ./*)
pdf="$out/six.pdf"

program_start
wait_screen_settled 60
shot album

# ---- The selection: the album lists ".." first, then the photos in name order, 110 pixels apart.
item_y=204
click $((368 + 110)) "$item_y"
xdotool keydown shift
click $((368 + 110 * 6)) "$item_y"
xdotool keyup shift
wait_screen_settled
shot six-selected

# ---- The system print dialog: US Letter from its page properties (the first paper size of the list),
# then a PDF file.
click 838 110
wait_for 60 "the system print dialog" file_dialog_found
print_dialog=$file_dialog
focus_window "$print_dialog"
shot system-print-dialog
# Places inside the system's dialogs, from their top-left corners (they open with the sizes they
# had here: Qt's own dialogs, no window manager).
window_origin() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  wx=$X wy=$Y ww=$WIDTH
}
window_origin "$print_dialog"
xdotool mousemove $((wx + ww - 64)) $((wy + 50)) click 1
properties_found() {
  properties=$(xdotool search --onlyvisible --pid "$program_pid" --name '.' 2>/dev/null |
    grep -vx -e "$window" -e "$print_dialog" | head -n 1)
  [[ -n $properties ]]
}
wait_for 30 "the page properties" properties_found
focus_window "$properties"
wait_screen_settled
shot page-properties
# The paper size list: Home picks its first entry, Letter; Return takes it, a second Return is OK.
window_origin "$properties"
windows_shown() { xdotool search --onlyvisible --pid "$program_pid" '' 2>/dev/null | wc -l; }
windows_before=$(windows_shown)
list_open() { (($(windows_shown) > windows_before)); }
list_closed() { (($(windows_shown) == windows_before)); }
xdotool mousemove $((wx + 228)) $((wy + 114)) click 1
wait_for 20 "the paper size list" list_open
xdotool key Home
sleep 0.3
shot letter-chosen
xdotool key Return
wait_for 20 "the paper size list to close" list_closed
xdotool key Return
properties_closed() { ! xdotool search --onlyvisible --pid "$program_pid" --name '.' 2>/dev/null | grep -qx "$properties"; }
wait_for 30 "the page properties to close" properties_closed
focus_window "$print_dialog"
xdotool key alt+f
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 40 "$pdf"
sleep 0.3
xdotool key Return
wait_for 30 "the system print dialog to close" file_dialog_closed

# ---- The program's batch print dialog.
dialog_origin_centred 185
wait_dialog batch_print "$dialog_x" "$dialog_y"
control_at 185 1099
preview_box=$control_box
# The copy sizes' fourth row, "Wallet 2.5x3.5", then the panel's "copy for every photo".
control_at 185 1004
list_top=${control_box##*+}
click "$cx" $((list_top + 11 + 24 * 3))
control_at 185 1121
click "$cx" $((dialog_y + 30 + 31 + 110 + 15))
wait_screen_settled
shot copies-added
shot_quiet "$out/.before-arrange.png"
click_control 185 1193
wait_for 60 "the arranged page in the preview" changed_since "$out/.before-arrange.png" "$preview_box" 2000
wait_screen_settled
shot arranged
layout_shot=$last_shot
click_control 185 1
wait_for 180 "the PDF file" file_exists "$pdf"
wait_for 120 "the batch print dialog to close" dialog_gone batch_print "$dialog_x" "$dialog_y"
wait_screen_settled
shot printed
program_close y

# ---- The PDF: one Letter page, six images at 300 dots per inch of 3.5 x 2.5 inches.
info=$(pdfinfo "$pdf") || fail "pdfinfo cannot read the PDF"
echo "$info" | grep -E '^(Pages|Page size)'
[[ $(awk '/^Pages:/ {print $2}' <<<"$info") == 1 ]] || fail "the PDF has not one page"
grep -q '^Page size: *612 x 792 pts' <<<"$info" || fail "the page is not US Letter"
images=$(pdfimages -list "$pdf" | tail -n +3)
echo "$images"
[[ $(wc -l <<<"$images") == 6 ]] || fail "the page holds $(wc -l <<<"$images") images, not six"

# Boxes "X Y W H" in pixels of the copies on a page image, sorted top to bottom, left to right: the
# connected areas that are not the page's own colour.
copy_boxes() {
  convert "$1" -alpha off -fuzz 6% -fill white -opaque "$2" -fill black +opaque white -negate \
    -define connected-components:verbose=true -define connected-components:area-threshold=100 \
    -connected-components 4 null: 2>/dev/null |
    awk '$NF == "gray(255)" || $NF == "srgb(255,255,255)" { split($2, g, /[x+]/); print g[3], g[4], g[1], g[2] }' |
    sort -n -k2,2 -k1,1
}
# The same boxes in thousandths of the box around them all: the arrangement, whatever the scale.
arrangement() {
  awk '{ x[NR] = $1; y[NR] = $2; w[NR] = $3; h[NR] = $4
         if (NR == 1 || $1 < l) l = $1; if (NR == 1 || $2 < t) t = $2
         if ($1 + $3 > r) r = $1 + $3; if ($2 + $4 > b) b = $2 + $4 }
       END { for (i = 1; i <= NR; i++)
               printf "%d %d %d %d\n", 1000 * (x[i] - l) / (r - l), 1000 * (y[i] - t) / (b - t),
                      1000 * w[i] / (r - l), 1000 * h[i] / (b - t) }' <<<"$1"
}
# The preview draws the printable part of the page as a sheet of grey E6E6E6 over black.
convert "$layout_shot" -crop "$preview_box" +repage "$out/preview.png"
read -r px0 py0 px1 py1 < <(colour_box "$out/preview.png" '#E6E6E6' 2%)
[[ -n ${py1:-} ]] || fail "the preview shows no page"
convert "$out/preview.png" -crop "$((px1 - px0 + 1))x$((py1 - py0 + 1))+$px0+$py0" +repage "$out/preview-page.png"
# At 40 dots per inch: a wallet copy lying on its side is 140 x 100 pixels.
pdftoppm -r 40 -png -singlefile "$pdf" "$out/page"
shown=$(copy_boxes "$out/preview-page.png" '#E6E6E6')
printed=$(copy_boxes "$out/page.png" white)
echo "copies in the preview (pixels): $(tr '\n' ';' <<<"$shown")"
echo "copies on the 40-dpi page:      $(tr '\n' ';' <<<"$printed")"
[[ $(wc -l <<<"$printed") == 6 ]] || fail "the rendered page shows $(wc -l <<<"$printed") copies"
[[ $(wc -l <<<"$shown") == 6 ]] || fail "the preview shows $(wc -l <<<"$shown") copies"
awk '{ if ($3 < 137 || $3 > 143 || $4 < 97 || $4 > 103) exit 1 }' <<<"$printed" ||
  fail "a printed copy is not 3.5 x 2.5 inches"
# The first copy sits at the printable area's corner, inside the page's margin of less than half an inch.
read -r first_x first_y _ <<<"$printed"
((first_x <= 20 && first_y <= 20)) || fail "the copies do not start at the page's top left corner"
paste -d' ' <(arrangement "$shown") <(arrangement "$printed") | awk '
  function far(a, b) { return a - b > 20 || b - a > 20 }
  { if (far($1, $5) || far($2, $6) || far($3, $7) || far($4, $8)) bad = bad " " NR }
  END { if (bad) { print "copies placed otherwise than the preview showed:" bad; exit 1 } }' ||
  fail "the printed page differs from the layout"
# Each printed copy is the photo the preview showed there: its colour cast matches (the copies are
# cropped to their frame, so the photo as a whole is not compared).
mean_of() {
  convert "$1" -crop "$(($4 - 4))x$(($5 - 4))+$(($2 + 2))+$(($3 + 2))" +repage -scale 1x1! \
    -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:
}
n=0
while read -r line; do
  n=$((n + 1))
  on_page=$(mean_of "$out/page.png" $(sed -n "${n}p" <<<"$printed"))
  in_preview=$(mean_of "$out/preview-page.png" $line)
  echo "copy $n: mean colour $on_page on the page, $in_preview in the preview"
  awk -v a="$on_page" -v b="$in_preview" 'BEGIN { split(a, p); split(b, q)
      for (i = 1; i <= 3; i++) if (p[i] - q[i] > 40 || q[i] - p[i] > 40) exit 1 }' ||
    fail "copy $n on the page is not the photo the preview showed there"
done <<<"$shown"
[[ $(cd "$album" && sha256sum ./*) == "$sums" ]] || fail "a photo in the album was changed"
