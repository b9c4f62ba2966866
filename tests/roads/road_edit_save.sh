#!/usr/bin/env bash
# Edit and save: a camera JPEG opened from the command line; curves through their dialog (a point
# dragged up in the middle of the curve), advanced sharpening through its dialog; the sharpening
# undone and redone with the history panel's arrows; a JPEG preset with a file-size limit stored in
# the JPEG dialog and picked from the save dialog's preset list. The file must be at or under the
# limit, at the photo's size, brighter than the original in the mid-tones, with the original's EXIF;
# the original stays byte-identical.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"

limit_kb=40
make_photo "$photos/photo.jpg" 640 480 3
original_sha=$(sha "$photos/photo.jpg")
mkdir -p "$out/saved"

program_start o "$photos/photo.jpg"
close_wizard
wait_screen_settled
shot opened
opened=$last_shot

# ---- Curves: a point in the middle of the curve, dragged up by a quarter of the box.
editor_menu "${editor_exposure[@]}" p
wait_dialog curves 13 74
# The end markers are found in the dialog's left part only.
convert "$last_shot" -crop 300x420+0+90 +repage "$out/.curve-area.png"
ends=$(python3 "$road_here/road_screen.py" curve-ends "$out/.curve-area.png")
[[ -n $ends ]] || fail "the curve box's end points were not found"
read -r x0 y0 x1 y1 <<<"$ends"
y0=$((y0 + 90)) y1=$((y1 + 90))
echo "curve from $x0,$y0 to $x1,$y1"
mx=$(((x0 + x1) / 2)) my=$(((y0 + y1) / 2))
move "$mx" "$my"
sleep 0.3
click "$mx" "$my"
drag "$mx" "$my" "$mx" $((my - (y0 - y1) / 4))
wait_screen_settled 60
shot curves-dragged
click "${docked_ok[@]}"
wait_for 60 "the curves dialog to close" dialog_gone curves 13 74
wait_for 60 "the curves step in the history" changed_since "$opened" "$history_list" 100
wait_screen_settled 60
shot after-curves
after_curves=$last_shot

# ---- Advanced sharpening, radius and amount raised with their plus buttons.
editor_menu "${editor_enhancement[@]}" p p
wait_dialog sharpen 13 74
for _ in 1 2 3 4; do click 216 150; sleep 0.2; done
for _ in $(seq 12); do click 216 199; sleep 0.2; done
wait_screen_settled 60
shot sharpen-set
click "${docked_ok[@]}"
wait_for 60 "the sharpen dialog to close" dialog_gone sharpen 13 74
wait_for 60 "the sharpen step in the history" changed_since "$after_curves" "$history_list" 100
wait_screen_settled 60
shot after-sharpen
after_sharpen=$last_shot
sharpened=$(pixels_differing "$after_curves" "$after_sharpen" "$editor_view")
echo "pixels the sharpening changed on screen: $sharpened"
[[ $sharpened -gt 5000 ]] || fail "the sharpening changed nothing on screen"

# ---- Undo and redo with the history panel's arrows.
click "${history_undo[@]}"
wait_for 60 "the undo arrow to bring back the curves step" view_like "$after_curves"
shot undone
click "${history_redo[@]}"
wait_for 60 "the redo arrow to bring back the sharpening" view_like "$after_sharpen"
shot redone

# ---- A preset with a size limit, stored in the JPEG dialog, picked in the save dialog.
click "${editor_save[@]}"
dialog_origin_centred 153
save_x=$dialog_x save_y=$dialog_y
wait_dialog save "$save_x" "$save_y"
click $((save_x + 205)) $((save_y + 175))
wait_dialog jpeg 13 74
dialog_origin_docked
control_at 154 1097
click "$cx" "$cy"
sleep 1
# Its menu: any size, shrink to fit, lower the quality to fit.
click "$cx" $((cy + 62))
sleep 0.5
type_into 154 1096 "$limit_kb"
key Tab
wait_screen_settled 60
shot jpeg-limit
click_control 154 1082
dialog_origin_centred 129
wait_dialog prompt "$dialog_x" "$dialog_y"
type_text "Web $limit_kb KB"
key Return
wait_for 30 "the name prompt to close" dialog_gone prompt "$dialog_x" "$dialog_y"
[[ -s $home/data/Orvelle/jpgsave.set ]] || fail "no preset file after storing a preset"
key Escape
wait_dialog save "$save_x" "$save_y"
list_x=$((save_x + 435)) list_y=$((save_y + 58))
preset_row() { shot_quiet "$out/.screen.png" && [[ $(pixels_of "$out/.screen.png" white "140x18+$((list_x + 5))+$((list_y + 2))") -lt 10 ]] &&
  convert "$out/.screen.png" -crop "140x18+$((list_x + 5))+$((list_y + 2))" +repage -colorspace gray \
    -format '%[fx:maxima>0.6]' info: | grep -q 1; }
wait_for 20 "the stored preset in the save dialog's list" preset_row
shot preset-listed
click $((list_x + 30)) $((list_y + 10))
answer_file_dialog "$out/saved/photo-web.jpg"
wait_for 60 "the JPEG file" file_exists "$out/saved/photo-web.jpg"
wait_for 60 "the save dialog to close" dialog_gone save "$save_x" "$save_y"
wait_screen_settled
shot saved

program_close y

# ---- The files.
saved="$out/saved/photo-web.jpg"
bytes=$(stat -c %s "$saved")
read -r width height quality < <(identify -format '%w %h %Q\n' "$saved")
echo "saved: $bytes bytes, ${width}x$height, quality $quality"
[[ $bytes -le $((limit_kb * 1024)) ]] || fail "the file has $bytes bytes, over the preset's $limit_kb KB"
[[ $width == 640 && $height == 480 ]] || fail "the file is ${width}x$height, not the photo's 640x480"
[[ $quality =~ ^[0-9]+$ && $quality -ge 1 && $quality -lt 92 ]] || fail "the file's quality is $quality"
mean_of() { convert "$1" -colorspace gray -format '%[fx:round(1000*mean)]' info:; }
echo "mean grey (per mille): original $(mean_of "$photos/photo.jpg"), saved $(mean_of "$saved")"
[[ $(mean_of "$saved") -gt $(($(mean_of "$photos/photo.jpg") + 15)) ]] || fail "the saved photo is not brighter"
for tag in Make Model DateTimeOriginal GPSLatitude GPSLongitude Artist; do
  want=$(exiftool -s3 -"$tag" "$photos/photo.jpg")
  got=$(exiftool -s3 -"$tag" "$saved")
  [[ -n $want && $got == "$want" ]] || fail "EXIF $tag: '$got' in the saved file, '$want' in the original"
done
[[ $(sha "$photos/photo.jpg") == "$original_sha" ]] || fail "the original photo was changed"
