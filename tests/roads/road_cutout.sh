#!/usr/bin/env bash
# Cut-out: a green-screen photo of a red disc with a small green patch in its middle, opened from
# the command line. In the cut-out by colour tab the backdrop colour is picked, which keys the
# screen and the patch away; one stroke of the mask brush paints the patch back. Done, then the
# cut-out is saved as a PNG and put onto a new background photo. The saved cut-out's alpha is the
# disc's within the matting tests' tolerance, and the composite on the new background is the photo
# laid over it through that mask.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"

# The disc (radius 100 at 240,180) and the patch (20 x 20 at its middle) on a saturated screen.
green='rgb(10,235,20)'
convert -size 480x360 xc:"$green" -fill 'rgb(200,60,50)' -draw 'circle 240,180 240,80' \
  -fill "$green" -draw 'rectangle 230,170 249,189' -attenuate 0.05 +noise Gaussian "$photos/screen.png"
convert -size 480x360 xc:black -fill white -draw 'circle 240,180 240,80' "$out/known-mask.png"
convert -size 480x360 -seed 4 plasma:blue-white -quality 95 "$photos/background.jpg"
screen_sha=$(sha "$photos/screen.png")
files="$out/files"
mkdir -p "$files"

program_start o "$photos/screen.png"
close_wizard
shot opened

# ---- The cut-out by colour tab: its first menu row.
editor_menu "${editor_cutout[@]}"
click 242 124
wait_for 60 "the cut-out tab" changed_since "$last_shot" 250x40+1020+745 2000
wait_screen_settled
shot cutout-tab
# The photo is centred in the tab's view at 100 %.
photo_x=275 photo_y=259
click 1050 251
wait_for 20 "the backdrop picker" changed_since "$last_shot" 400x20+10+766 20
wait_screen_settled
# The pointer rests on the screen a moment before the press, as a hand's does.
move $((photo_x + 20)) $((photo_y + 20))
sleep 1
click $((photo_x + 20)) $((photo_y + 20))
wait_for 60 "the keyed photo" changed_since "$last_shot" "480x360+$photo_x+$photo_y" 50000
wait_screen_settled 60
shot keyed
# ---- The mask brush paints the patch back.
click 1086 164
wait_screen_settled
# One stroke back and forth over the patch, rows 3 pixels apart (the brush is about 6 across).
cx=$((photo_x + 240)) cy=$((photo_y + 180))
move $((cx - 14)) $((cy - 12))
sleep 0.5
xdotool mousedown 1
for dy in -12 -9 -6 -3 0 3 6 9 12; do
  for dx in -14 14; do
    ((dy % 2)) && dx=$((-dx))
    sleep 0.05
    move $((cx + dx)) $((cy + dy))
  done
done
sleep 0.3
xdotool mouseup 1
wait_for 30 "the painted patch" changed_since "$last_shot" "30x30+$((photo_x + 225))+$((photo_y + 165))" 100
wait_screen_settled 60
shot stroke

# ---- Done: save the cut-out, then a new background.
click 1098 764
dialog_origin_centred 200
after_x=$dialog_x after_y=$dialog_y
wait_dialog after_cutout "$after_x" "$after_y"
click_control 200 1230
answer_file_dialog "$files/cutout.png"
wait_for 60 "the cut-out PNG" file_exists "$files/cutout.png"
wait_screen_settled
# The first action, "Change background", asks for the photo to put under the cut-out.
click $((after_x + 155)) $((after_y + 110))
answer_file_dialog "$photos/background.jpg"
wait_for 60 "the new background" dialog_gone after_cutout "$after_x" "$after_y"
wait_screen_settled 60
shot on-background
# The cut-out lies centred on the background with its placing frame; its middle mark ends placing.
click 630 449
wait_screen_settled 60
shot placed

dialog_origin_centred 153
save_x=$dialog_x save_y=$dialog_y
click "${editor_save[@]}"
wait_dialog save "$save_x" "$save_y"
click $((save_x + 43)) $((save_y + 260))
answer_file_dialog "$files/composite.png"
wait_for 60 "the composite PNG" file_exists "$files/composite.png"
wait_for 30 "the save dialog to close" dialog_gone save "$save_x" "$save_y"
wait_screen_settled
# The composite was saved: closing asks only whether to close.
program_close y

# ---- The alpha against the known mask: off by at most 2 % on average away from the edge, where a
# 3-pixel band is left to the matting, and nowhere by half.
convert "$files/cutout.png" -alpha extract "$out/alpha.png"
convert -size 480x360 xc:black -fill none -stroke white -strokewidth 7 -draw 'circle 240,180 240,80' \
  -negate "$out/away-from-edge.png"
convert "$out/alpha.png" "$out/known-mask.png" -compose difference -composite "$out/alpha-error.png"
read -r mean_error count_off < <(convert "$out/alpha-error.png" "$out/away-from-edge.png" -compose multiply -composite \
  -format '%[fx:mean] ' info: && convert "$out/alpha-error.png" "$out/away-from-edge.png" -compose multiply -composite \
  -threshold 50% -format '%[fx:round(mean*w*h)]\n' info:)
echo "alpha against the known mask: mean error $mean_error, $count_off pixels off by half"
awk -v e="$mean_error" 'BEGIN { exit !(e < 0.02) }' || fail "the cut-out's alpha is off by $mean_error on average"
[[ $count_off == 0 ]] || fail "$count_off pixels of the cut-out's alpha are off by half or more"
patch=$(convert "$out/alpha.png" -crop 20x20+230+170 +repage -format '%[fx:mean]' info:)
awk -v p="$patch" 'BEGIN { exit !(p > 0.95) }' || fail "the stroke did not paint the patch back (alpha $patch)"

# ---- The composite: the photo over the new background through the known mask.
convert "$photos/background.jpg" \( "$photos/screen.png" "$out/known-mask.png" -alpha off -compose copy_opacity \
  -composite \) -compose over -composite "$out/expected-composite.png"
convert "$files/composite.png" -crop 470x350+5+5 +repage "$out/composite-inner.png"
convert "$out/expected-composite.png" -crop 470x350+5+5 +repage "$out/expected-inner.png"
rmse=$(compare -metric RMSE "$out/composite-inner.png" "$out/expected-inner.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
echo "composite against the expected one: RMSE $rmse"
awk -v r="$rmse" 'BEGIN { exit !(r < 0.04) }' || fail "the composite is not the cut-out on the new background (RMSE $rmse)"
[[ $(sha "$photos/screen.png") == "$screen_sha" ]] || fail "the source photo was changed"
