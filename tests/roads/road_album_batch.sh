#!/usr/bin/env bash
# Batch processing and rename/convert from an album selection. Three of four photos are selected in
# the album (click, Ctrl+click) and the toolbar's batch button opens batch processing with them: the
# shipped scheme "Brighter", PNG, a new output folder and a naming rule (source name, number and a
# text), Go, Yes to making the folder. Every selected photo has its output, named by the rule,
# decoding at the photo's size and brighter than the photo; the unselected one has none. Then two
# photos are converted to PNG through the album menu's photo sub-menu ("Rename..."): each gets a PNG
# beside it under its own name, equal to the photo. The originals stay byte-identical throughout.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"

album="$home/Pictures"
# Smooth photos with a camera's EXIF, declared sRGB (exiftool's default "uncalibrated" beside a
# camera make reads as Adobe RGB): the editor's JPEG opening smooths the chroma of noisy ones, which
# would hide what a conversion does.
for n in 1 2 3 4; do
  convert -size 320x240 -seed $((60 + n)) plasma:fractal -blur 0x4 -quality 92 "$album/b$n.jpg"
  exiftool -q -overwrite_original -Make=Acme -Model="Acme R1" -DateTimeOriginal="2024:05:06 07:08:0$n" \
    -ColorSpace=sRGB "$album/b$n.jpg"
done
sums=$(cd "$album" && sha256sum ./*)
results="$out/results"
scheme="$(dirname "$program")/Schemes/Brighter.ovscm"
[[ -f $scheme ]] || fail "no shipped scheme at $scheme"

program_start
wait_screen_settled 60
shot album

# ---- Batch processing of b1, b2 and b4 from the toolbar.
select_items 1 2 4
shot three-selected
click 698 110
dialog_origin_centred 183
batch_x=$dialog_x batch_y=$dialog_y
wait_dialog batch "$batch_x" "$batch_y"
# The scheme button asks for a scheme file.
click_control 183 1185
answer_file_dialog "$scheme"
wait_screen_settled
# PNG from the format menu (JPEG, BMP, PNG).
dialog_x=$batch_x dialog_y=$batch_y
control_at 183 1174
shot_quiet "$out/.before-menu.png"
click "$cx" "$cy"
wait_for 20 "the format menu" changed_since "$out/.before-menu.png" "120x90+$((cx - 100))+$cy" 500
click $((cx - 45)) $((cy + 62))
type_into 183 1001 "$results"
click_control 183 1178
type_into 183 1179 "bright"
key Tab
wait_screen_settled
shot batch-set
click_control 183 1
# The output folder is not there yet: the batch asks before it makes it.
answer_questions y
outputs() { [[ $(find "$results" -maxdepth 1 -type f -name '*.png' 2>/dev/null | wc -l) -ge 3 ]]; }
wait_for 180 "three outputs in $results" outputs
wait_screen_settled 60
shot batch-done
ls -l "$results"
dialog_shown batch "$batch_x" "$batch_y" && key Escape
wait_for 30 "the batch dialog to close" dialog_gone batch "$batch_x" "$batch_y"

# ---- Rename/convert b1 and b3 to PNG: Menu, Photo, Rename....
select_items 1 3
shot two-selected
shot_quiet "$out/.before-menu.png"
click 347 110
wait_for 20 "the album menu" changed_since "$out/.before-menu.png" 170x330+388+110 2000
move 440 119
wait_for 20 "the photo sub-menu" changed_since "$out/.before-menu.png" 190x450+560+110 2000
shot photo-menu
# Along the row to the sub-menu, then down to "Rename...", the eleventh row.
move 600 119
click 616 320
dialog_origin_centred 186
wait_dialog rename "$dialog_x" "$dialog_y"
control_at 186 1199
shot_quiet "$out/.before-menu.png"
click "$cx" "$cy"
wait_for 20 "the format menu" changed_since "$out/.before-menu.png" "80x70+$((cx + 38))+$((cy - 12))" 300
click $((cx + 80)) $((cy + 40))
wait_screen_settled
shot rename-png
click_control 186 1
wait_for 60 "the converted photos" file_exists "$album/b3.png"
wait_for 30 "the rename dialog to close" dialog_gone rename "$dialog_x" "$dialog_y"
wait_screen_settled
shot converted
program_close y

# ---- The batch's outputs: named by the rule (source name, number in list order, text, joined by
# dots), decoding at the photo's size, brighter.
mean_grey() { convert "$1" -colorspace gray -format '%[fx:mean]' info:; }
number=0
for n in 1 2 4; do
  number=$((number + 1))
  found="$results/b$n.00$number.bright.png"
  [[ -f $found ]] || fail "no output named by the rule for b$n.jpg: $(ls "$results")"
  size=$(identify -format '%wx%h\n' "$found") || fail "$found does not decode"
  [[ $size == 320x240 ]] || fail "$found is $size, not 320x240"
  before=$(mean_grey "$album/b$n.jpg") after=$(mean_grey "$found")
  echo "$(basename "$found"): mean grey $after, the photo's $before"
  awk -v a="$after" -v b="$before" 'BEGIN { exit !(a > b + 0.02) }' || fail "$found is not brighter than b$n.jpg"
done
[[ -z $(find "$results" -name 'b3*') ]] || fail "b3.jpg was processed though it was not selected"
[[ $(find "$results" -type f | wc -l) == 3 ]] || fail "the output folder holds other files: $(ls "$results")"

# ---- The conversions: b1.png and b3.png beside the photos, equal to them; nothing else new.
for n in 1 3; do
  png="$album/b$n.png"
  [[ -f $png ]] || fail "no b$n.png beside b$n.jpg"
  [[ $(identify -format '%m %wx%h' "$png") == "PNG 320x240" ]] || fail "b$n.png is $(identify -format '%m %wx%h' "$png")"
  rmse=$(compare -metric RMSE "$album/b$n.jpg" "$png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
  echo "b$n.png against b$n.jpg: RMSE $rmse"
  awk -v r="$rmse" 'BEGIN { exit !(r < 0.01) }' || fail "b$n.png is not the photo (RMSE $rmse)"
done
[[ $(cd "$album" && ls | tr '\n' ' ') == "b1.jpg b1.png b2.jpg b3.jpg b3.png b4.jpg " ]] ||
  fail "the folder holds $(cd "$album" && ls | tr '\n' ' ')"
[[ $(cd "$album" && sha256sum ./*.jpg) == "$sums" ]] || fail "a photo in the album was changed"
