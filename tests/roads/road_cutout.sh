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
  -fill "$green" -draw 'rectangle 230,170 249,189' -seed 11 -attenuate 0.05 +noise Gaussian "$photos/screen.png"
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
# ---- The screen's noise leaves a faint haze of alpha over the backdrop (a third at most, a little
# under a half on an outlier at the top edge, where the matting does not smooth): the mask levels'
# black point is drawn in to half way, as a user clears such a haze, and the key applied again.
convert "$last_shot" -crop 240x200+1020+380 +repage "$out/.levels.png"
ends=$(python3 "$road_here/road_screen.py" curve-ends "$out/.levels.png")
[[ -n $ends ]] || fail "the mask levels' end points were not found"
read -r lx0 ly0 lx1 ly1 <<<"$ends"
lx0=$((lx0 + 1020)) ly0=$((ly0 + 380)) lx1=$((lx1 + 1020))
move $((lx0 + 1)) "$ly0"
sleep 0.3
drag $((lx0 + 1)) "$ly0" $((lx0 + 1 + (lx1 - lx0) / 2)) "$ly0"
wait_screen_settled
shot levels-dragged
click 1128 581
wait_for 60 "the key applied with the levels" changed_since "$last_shot" "480x360+$photo_x+$photo_y" 5000
wait_screen_settled 60
shot levels-applied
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
# The background and the cut-out are two layers: the composite is written once they may be merged.
answer_questions y
answer_file_dialog "$files/composite.png"
wait_for 60 "the composite PNG" file_exists "$files/composite.png"
wait_for 30 "the save dialog to close" dialog_gone save "$save_x" "$save_y"
wait_screen_settled
# The composite was saved: closing asks only whether to close.
program_close y

# ---- The alpha against the known mask, with the chroma key tests' bounds: a mean error under 6
# levels and none of 110 or more (the drawn disc's soft rim keys a little wider), fully inside at
# least 230, fully outside at most 25.
convert "$files/cutout.png" -alpha extract "$out/alpha.png"
convert "$out/alpha.png" "$out/known-mask.png" -compose difference -composite "$out/alpha-error.png"
read -r mean_error largest_error < <(convert "$out/alpha-error.png" -format '%[fx:255*mean] %[fx:round(255*maxima)]\n' info:)
inside_low=$(convert "$out/alpha.png" \( "$out/known-mask.png" -threshold 99.9% -negate \) -compose lighten -composite \
  -format '%[fx:round(255*minima)]' info:)
outside_high=$(convert "$out/alpha.png" \( "$out/known-mask.png" -threshold 0.1% -negate \) -compose darken -composite \
  -format '%[fx:round(255*maxima)]' info:)
echo "alpha against the known mask: mean error $mean_error, largest $largest_error, lowest inside $inside_low," \
  "highest outside $outside_high (of 255)"
awk -v e="$mean_error" 'BEGIN { exit !(e < 6) }' || fail "the cut-out's alpha is off by $mean_error levels on average"
[[ $largest_error -lt 110 ]] || fail "a pixel of the cut-out's alpha is off by $largest_error levels"
[[ $inside_low -ge 230 ]] || fail "the disc's alpha falls to $inside_low inside"
[[ $outside_high -le 25 ]] || fail "the backdrop's alpha rises to $outside_high"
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
