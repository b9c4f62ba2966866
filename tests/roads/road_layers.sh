#!/usr/bin/env bash
# Layers and project: a photo opened from the command line; a second picture pasted from another
# program's clipboard as a layer, its blend mode set to Multiply in the layers panel; a rectangle
# selection stored as a mask; the composite exported as PNG and the work saved as a project; the
# program closed and started again, the project opened through the album's open-project command.
# The composite equals the one before within the project's pixel packing, the layers and masks
# panels show the same, a second save and reopen changes nothing at all, and the source photo stays
# byte-identical.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"
command -v xclip >/dev/null || fail "missing xclip (installed by scripts/install-deps.sh)"

make_photo "$photos/photo.jpg" 640 480 7
photo_sha=$(sha "$photos/photo.jpg")
convert -size 300x200 xc:'rgb(250,220,20)' -fill 'rgb(40,40,200)' -draw 'circle 150,100 150,20' "$out/layer.png"
files="$out/files"
mkdir -p "$files"
layers_panel=150x200+1107+243
masks_panel=150x110+1107+462
dialog_origin_centred 153
save_x=$dialog_x save_y=$dialog_y

# save_as ITEM_X ITEM_Y PATH [ANSWER]: the save dialog's item at that place in the dialog, the key
# that answers a question it asks first (the layers merged into one picture), then the path in the
# system file dialog.
save_as() {
  click "${editor_save[@]}"
  wait_dialog save "$save_x" "$save_y"
  click $((save_x + $1)) $((save_y + $2))
  [[ -z ${4:-} ]] || answer_questions "$4"
  answer_file_dialog "$3"
  wait_for 60 "$3" file_exists "$3"
  wait_for 30 "the save dialog to close" dialog_gone save "$save_x" "$save_y"
  wait_screen_settled
}
# The page has two layers: the composite is written once the user agrees to merge them.
export_png() { save_as 43 260 "$1" y; }
save_project() { save_as 205 85 "$1"; }
# A project reopened as a user does: the program started on its album, the album menu's "Open
# project...", the path in the system file dialog; then its composite exported.
reopen_and_export() {
  program_start
  wait_screen_settled 60
  shot_quiet "$out/.before-menu.png"
  click "${album_menu[@]}"
  wait_for 30 "the album menu" changed_since "$out/.before-menu.png" 170x330+388+109 5000
  shot album-menu
  click "${album_open_project[@]}"
  answer_file_dialog "$1"
  close_wizard
  wait_screen_settled 60
  shot "reopened-$(basename "$1")"
  reopened=$last_shot
  export_png "$2"
}

program_start o "$photos/photo.jpg"
close_wizard
wait_screen_settled
shot opened

# ---- The pasted layer, multiplied.
# xclip serves the clipboard until another program owns it. It stays in the foreground here, as a
# child of the road with no hold on ctest's output, and ends with the road.
xclip -quiet -selection clipboard -t image/png -i "$out/layer.png" </dev/null >/dev/null 2>&1 &
clip_pid=$!
road_cleanups+=("kill $clip_pid; wait $clip_pid")
move 600 400
key ctrl+v
wait_for 60 "the pasted layer in the layers panel" changed_since "$last_shot" "$layers_panel" 300
wait_screen_settled
shot pasted
click 1213 254
wait_for 20 "the blend mode menu" changed_since "$last_shot" 100x180+1143+247 2000
shot blend-menu
# Normal, darken, lighten, multiply...: rows of 20 pixels from 257.
click 1194 317
wait_for 30 "the multiplied layer" changed_since "$last_shot" 300x200+480+349 10000
wait_screen_settled
shot multiplied

# ---- A rectangle selection stored as a mask.
click 1150 117
wait_screen_settled
drag 400 250 650 500
# The selection's marching ants move all the time: no settled screen until it is dropped.
wait_for 30 "the rectangle selection" changed_since "$last_shot" 260x270+395+235 500
shot selected
click 1090 507
dialog_origin_centred 129
wait_dialog mask_prompt "$dialog_x" "$dialog_y"
key ctrl+a
type_text "Window"
key Return
wait_for 30 "the mask in the masks panel" changed_since "$last_shot" "$masks_panel" 200
key ctrl+d
wait_screen_settled
shot masked
before_save=$last_shot

export_png "$files/before.png"
save_project "$files/work.ovoc"
program_close y

# ---- Reopened: the same composite, layers and masks.
reopen_and_export "$files/work.ovoc" "$files/reopened.png"
# The layers panel lights the current layer's row, which a reopened project does not keep: its names,
# blend mode and thumbnails are compared with a tolerance for that light.
n=$(pixels_differing "$before_save" "$reopened" "$layers_panel" 20%)
[[ $n -lt 100 ]] || fail "the layers panel shows $n pixels otherwise after reopening the project"
n=$(pixels_differing "$before_save" "$reopened" "$masks_panel")
[[ $n -lt 100 ]] || fail "the masks panel shows $n pixels otherwise after reopening the project"
# A project keeps each pixel as 12-bit luma and 10-bit chroma of the linear working values: near
# black, where sRGB is steepest, a chroma step is a few 8-bit levels; in the mid-tones it is under
# one, and each export rounds to a level again. Peak 6 levels, RMSE under one level (the errors
# of a packed noisy photo are about 0.7 of a level, without a bias).
pae=$(compare -metric PAE "$files/before.png" "$files/reopened.png" null: 2>&1 | cut -d' ' -f1 || true)
rmse=$(compare -metric RMSE "$files/before.png" "$files/reopened.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
echo "composite before and after the project: peak difference $pae of 65535, RMSE $rmse"
[[ $pae =~ ^[0-9.]+$ ]] && [[ ${pae%.*} -le $((6 * 257)) ]] || fail "the reopened composite differs by $pae at a pixel"
awk -v r="$rmse" 'BEGIN { exit !(r < 1 / 255) }' || fail "the reopened composite differs by RMSE $rmse"

# ---- A second save and reopen changes nothing.
save_project "$files/again.ovoc"
program_close y
reopen_and_export "$files/again.ovoc" "$files/again.png"
program_close y
n=$(compare -metric AE "$files/reopened.png" "$files/again.png" null: 2>&1 | cut -d' ' -f1 || true)
[[ $n == 0 ]] || fail "the second save and reopen changed $n pixels"
[[ $(sha "$photos/photo.jpg") == "$photo_sha" ]] || fail "the source photo was changed"
