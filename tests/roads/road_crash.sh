#!/usr/bin/env bash
# Crash: two photos edited in two runs of the program (each opened from the command line), both
# killed with -9. The next start offers each ended run's work; Yes to both brings back both photos
# at their last steps: each page shows what it showed before the kill (with a fresh history that
# starts at "Open").
# The originals stay byte-identical and the ended runs' temporary files are gone.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"

make_photo "$photos/pic_a.jpg" 640 480 5
make_photo "$photos/pic_b.jpg" 480 400 6
sha_a=$(sha "$photos/pic_a.jpg") sha_b=$(sha "$photos/pic_b.jpg")
temp="$home/cache/Orvelle/tmp"

# Each edit's step is listed in the crash file once it is in the history file: the history panel
# shows it then.
edit_and_wait() {
  local before="$out/.before-edit.png"
  shot_quiet "$before"
  editor_menu "$@"
  wait_for 60 "the step in the history panel" changed_since "$before" "$history_list" 100
  wait_screen_settled 60
}

# ---- A: turned right and mirrored.
program_start o "$photos/pic_a.jpg"
pid_a=$program_pid
close_wizard
edit_and_wait "${editor_transform[@]}" r
edit_and_wait "${editor_transform[@]}" h
shot a-edited
view_a=$last_shot
# ---- B, in a second run: auto levels, then turned left.
program_start o "$photos/pic_b.jpg"
pid_b=$program_pid
close_wizard
edit_and_wait "${editor_exposure[@]}" l
edit_and_wait "${editor_transform[@]}" l
shot b-edited
view_b=$last_shot

crash_files=$(find "$temp" -name OVStatus.flg | wc -l)
[[ $crash_files -eq 2 ]] || fail "$crash_files crash files for two runs"
kill -9 "$pid_a"
wait "$pid_a" 2>/dev/null || true
program_kill
old_folders=$(find "$temp" -mindepth 1 -maxdepth 1 -type d | sort)

# ---- The next start offers both runs' work.
program_start
answer_questions y y
wait_screen_settled 60
shot recovered
# The pages come back as tabs after the album's; each shows one of the two photos as edited.
seen_a=0 seen_b=0
for tab_x in 316 438; do
  click "$tab_x" 56
  wait_screen_settled 30
  shot "tab-at-$tab_x"
  if [[ $(pixels_differing "$view_a" "$last_shot" "$editor_view") -lt 200 ]]; then
    seen_a=1
  elif [[ $(pixels_differing "$view_b" "$last_shot" "$editor_view") -lt 200 ]]; then
    seen_b=1
  fi
done
[[ $seen_a == 1 ]] || fail "the first photo did not come back at its last step"
[[ $seen_b == 1 ]] || fail "the second photo did not come back at its last step"
for folder in $old_folders; do
  [[ ! -e $folder ]] || fail "the ended run's folder $folder is still there"
done
# The recovered pages exist nowhere else: closing asks to save each; No to both.
program_close y n n
[[ $(sha "$photos/pic_a.jpg") == "$sha_a" && $(sha "$photos/pic_b.jpg") == "$sha_b" ]] ||
  fail "an original photo was changed"
left=$(find "$temp" -name '*.ovtmp' -o -name OVStatus.flg | wc -l)
[[ $left -eq 0 ]] || fail "$left temporary files left after a clean close"
