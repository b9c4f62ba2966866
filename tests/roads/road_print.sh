#!/usr/bin/env bash
# Print one photo: a 640 x 480 photo opened from the command line and printed from the view bar on a
# machine with no printer: the system print dialog writes a PDF file, the program's print dialog
# sets the photo 4 inches wide, centred. The PDF has one page holding one image 4 x 3 inches at the
# page's middle (found in a pdftoppm rendering), and the image is the photo.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"
for tool in pdfinfo pdftoppm pdfimages; do
  command -v "$tool" >/dev/null || fail "missing $tool (poppler-utils, installed by scripts/install-deps.sh)"
done

# Smooth (no sensor noise): the print's resampling sharpens, which would change the mean of noise.
convert -size 640x480 -seed 11 plasma:fractal -blur 0x4 -quality 95 "$photos/photo.jpg"
pdf="$out/print.pdf"
program_start o "$photos/photo.jpg"
close_wizard
wait_screen_settled
shot opened

# ---- The system print dialog: a window of its own, "Print to File (PDF)" where there is no printer.
click "${editor_print[@]}"
wait_for 60 "the system print dialog" file_dialog_found
print_dialog=$file_dialog
focus_window "$print_dialog"
shot system-print-dialog
# Alt+F is the output file field's mnemonic.
xdotool key alt+f
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 40 "$pdf"
sleep 0.3
xdotool key Return
wait_for 30 "the system print dialog to close" file_dialog_closed

# ---- The program's print dialog: 4 inches wide, centred both ways (its default).
dialog_origin_centred 184
wait_dialog print "$dialog_x" "$dialog_y"
type_into 184 1001 4
key Tab
wait_screen_settled
shot print-4-inches
click_control 184 1
wait_for 120 "the PDF file" file_exists "$pdf"
wait_for 60 "the print dialog to close" dialog_gone print "$dialog_x" "$dialog_y"
shot printed
program_close y

# ---- The PDF.
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
read -r page_w page_h < <(pdfinfo "$pdf" | awk '/^Page size:/ {print $3, $5}')
echo "PDF: $pages page(s), $page_w x $page_h points"
[[ $pages == 1 ]] || fail "the PDF has $pages pages"
images=$(pdfimages -list "$pdf" | tail -n +3)
echo "$images"
[[ $(echo "$images" | wc -l) == 1 ]] || fail "the page holds $(echo "$images" | wc -l) images"
# At 50 dots per inch the photo is 200 x 150 pixels, at the middle of the page.
pdftoppm -r 50 -png -singlefile "$pdf" "$out/page"
box=$(convert "$out/page.png" -fuzz 3% -trim -format '%w %h %X %Y\n' info:)
read -r w h x y <<<"$box"
x=${x#+} y=${y#+}
read -r pw ph < <(identify -format '%w %h\n' "$out/page.png")
echo "photo on the 50-dpi page: ${w}x$h at $x,$y on ${pw}x$ph"
near() { (($1 - $2 <= $3 && $2 - $1 <= $3)); }
near "$w" 200 2 && near "$h" 150 2 || fail "the photo is ${w}x$h pixels at 50 dpi, not 4 x 3 inches"
near $((x + w / 2)) $((pw / 2)) 2 && near $((y + h / 2)) $((ph / 2)) 2 ||
  fail "the photo is not at the page's middle: ${w}x$h at $x,$y on ${pw}x$ph"
# The image is the photo: its rendering against the photo scaled alike.
convert "$out/page.png" -crop "${w}x$h+$x+$y" +repage -shave 3x3 "$out/printed-photo.png"
convert "$photos/photo.jpg" -resize "${w}x$h!" -shave 3x3 "$out/photo-scaled.png"
rmse=$(compare -metric RMSE "$out/printed-photo.png" "$out/photo-scaled.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
echo "printed photo against the photo: RMSE $rmse"
awk -v r="$rmse" 'BEGIN { exit !(r < 0.04) }' || fail "the printed image is not the photo (RMSE $rmse)"
