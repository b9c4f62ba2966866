#!/usr/bin/env bash
# Batch: a photo opened from the command line is turned right and given auto contrast; its
# composite is exported as PNG. The history panel's scheme maker stores the two steps as a scheme
# and applies them to photos: the other two photos of the folder are added, PNG chosen, a new output
# folder and a naming rule (source name, number and a text) set, Go, Yes to making the folder. Every
# photo has its output, named by the rule, decoding at the turned size, and the edited photo's output
# equals what the editor made of it.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"

for n in 1 2 3; do
  make_photo "$photos/b$n.jpg" 320 240 $((20 + n))
done
sums=$(sha256sum "$photos"/*.jpg)
files="$out/files"
results="$out/results"
mkdir -p "$files"

program_start o "$photos/b1.jpg"
close_wizard
edited_step() {
  local before="$out/.before-edit.png"
  shot_quiet "$before"
  editor_menu "$@"
  wait_for 60 "the step in the history panel" changed_since "$before" "$history_list" 100
  wait_screen_settled 60
}
edited_step "${editor_transform[@]}" r
edited_step "${editor_exposure[@]}" c
shot edited

# ---- The editor's own result, exported.
dialog_origin_centred 153
save_x=$dialog_x save_y=$dialog_y
click "${editor_save[@]}"
wait_dialog save "$save_x" "$save_y"
click $((save_x + 43)) $((save_y + 260))
answer_file_dialog "$files/editor-b1.png"
wait_for 60 "the exported PNG" file_exists "$files/editor-b1.png"
wait_for 30 "the save dialog to close" dialog_gone save "$save_x" "$save_y"
wait_screen_settled

# ---- The scheme maker: store the steps, then apply them to photos.
click 1090 678
dialog_origin_centred 181
maker_x=$dialog_x maker_y=$dialog_y
wait_dialog scheme "$maker_x" "$maker_y"
click_control 181 1082
scheme="$home/data/Orvelle/Schemes/Road turn.ovscm"
answer_file_dialog "$scheme"
wait_for 30 "the scheme file" file_exists "$scheme"
wait_screen_settled
click_control 181 1
dialog_origin_centred 183
batch_x=$dialog_x batch_y=$dialog_y
wait_dialog batch "$batch_x" "$batch_y"
# The list's add button, below the list at its left: a file dialog that takes several names.
click $((batch_x + 25)) $((batch_y + 366))
wait_for 60 "the system file dialog" file_dialog_found
focus_window "$file_dialog"
xdotool key ctrl+a
xdotool type --delay 40 "$photos/"
xdotool key Return
sleep 1
xdotool key ctrl+a
xdotool type --delay 40 '"b2.jpg" "b3.jpg"'
sleep 0.3
shot add-photos
xdotool key Return
wait_for 30 "the file dialog to close" file_dialog_closed
wait_screen_settled
# PNG from the format menu (JPEG, BMP, PNG).
dialog_x=$batch_x dialog_y=$batch_y
control_at 183 1174
click "$cx" "$cy"
sleep 1
click $((cx - 45)) $((cy + 62))
type_into 183 1001 "$results"
click_control 183 1178
type_into 183 1179 "-road"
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

# ---- Every output: named by the rule, decoding, turned; the edited photo's equal to the editor's.
for n in 1 2 3; do
  found=$(find "$results" -maxdepth 1 -name "b$n*road*.png" | head -n 1)
  [[ -n $found ]] || fail "no output named by the rule for b$n.jpg: $(ls "$results")"
  size=$(identify -format '%wx%h\n' "$found") || fail "$found does not decode"
  [[ $size == 240x320 ]] || fail "$found is $size, not the turned 240x320"
  [[ $n == 1 ]] && b1_output=$found
done
pae=$(compare -metric PAE "$files/editor-b1.png" "$b1_output" null: 2>&1 | cut -d' ' -f1 || true)
echo "batch output of b1 against the editor's: peak difference $pae"
[[ $pae =~ ^[0-9.]+$ && ${pae%.*} -le 257 ]] || fail "the batch made b1 otherwise than the editor (peak $pae)"
[[ $(sha256sum "$photos"/*.jpg) == "$sums" ]] || fail "a source photo was changed"
