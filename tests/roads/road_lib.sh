# Shared helpers of the roads: each road script sources this file and calls road_begin "$@" first.
#
# A road starts the optimised program on its own virtual X server with fresh XDG folders, works it
# with xdotool only and checks the files it leaves with outside tools. Every wait polls a condition
# until a deadline in seconds, so a slow or busy machine only makes a road longer. Each step's
# screenshot is kept in the road's output folder, numbered in the order taken.
#
#   ROAD.sh OUTPUT_FOLDER
# Environment: DV_ROAD_PROGRAM the program (default: build-release/bin/dorvantis of this tree),
# DV_ROAD_DNG_MAKER the DNG maker built with the tests (photos get no DNG without it).
# Exit codes: 0 passed, 1 failed, 77 skipped (the reason is printed).

road_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
road_here="$road_root/tests/roads"

# The screen of every road: large enough for the editor's panels and a docked dialog.
readonly ROAD_SCREEN_WIDTH=1280 ROAD_SCREEN_HEIGHT=800

road_begin() {
  set -euo pipefail
  if [[ -z ${DV_ROAD_UNDER_X:-} ]]; then
    local tool
    for tool in xvfb-run Xvfb xdotool import convert compare identify python3; do
      command -v "$tool" >/dev/null || { echo "missing $tool (installed by scripts/install-deps.sh)"; exit 1; }
    done
    export DV_ROAD_UNDER_X=1
    exec "$road_root/tests/support/xvfb_run.sh" -a -s "-screen 0 ${ROAD_SCREEN_WIDTH}x${ROAD_SCREEN_HEIGHT}x24" \
      bash "$0" "$@"
  fi
  [[ $# -ge 1 ]] || { echo "usage: $0 OUTPUT_FOLDER"; exit 2; }
  program=${DV_ROAD_PROGRAM:-$road_root/build-release/bin/dorvantis}
  [[ -x $program ]] || { echo "no program at $program (scripts/build-release.sh builds it)"; exit 1; }
  out=$1
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  road_name=$(basename "$0" .sh)
  find "$out" -mindepth 1 -maxdepth 1 ! -name 'mnt*' -exec rm -rf {} + 2>/dev/null || true
  home="$out/home"
  photos="$out/photos"
  mkdir -p "$home/config" "$home/data" "$home/cache" "$home/tmp" "$home/Pictures" "$photos"
  shot_number=0
  program_pid=
  program_runs=0
  road_cleanups=()
  trap road_finish EXIT
  echo "$road_name: screenshots and files in $out"
}

# Runs at exit: a program still running is killed, then every registered clean-up runs.
road_finish() {
  local status=$?
  if [[ -n ${program_pid:-} ]] && kill -0 "$program_pid" 2>/dev/null; then
    shot "at-exit" || true
    kill -9 "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  local cleanup
  for cleanup in "${road_cleanups[@]+"${road_cleanups[@]}"}"; do
    eval "$cleanup" || true
  done
  if [[ $status -eq 0 ]]; then
    echo "1 passed, 0 failed"
  elif [[ $status -eq 77 ]]; then
    echo "0 passed, 0 failed, 1 skipped"
  else
    echo "0 passed, 1 failed"
  fi
  exit "$status"
}

fail() {
  echo "FAILED ($road_name): $*"
  exit 1
}

skip() {
  echo "SKIPPED ($road_name): $*"
  exit 77
}

# ---- Waiting ---------------------------------------------------------------------------------

# wait_for SECONDS DESCRIPTION COMMAND...: polls the command until it succeeds; fails the road with
# the description when the deadline passes or the program ends meanwhile.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if [[ -n $program_pid ]] && ! kill -0 "$program_pid" 2>/dev/null; then
      # The program may have ended just after the condition was looked at: once more, then fail.
      "$@" && return 0
      shot "ended" || true
      fail "the program ended while waiting for: $what"
    fi
    if ((SECONDS >= deadline)); then
      shot "timeout" || true
      fail "waited ${seconds}s in vain for: $what"
    fi
    sleep 0.25
  done
}

file_exists() { [[ -s $1 ]]; }
file_absent() { [[ ! -e $1 ]]; }
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }

# ---- The program -----------------------------------------------------------------------------

# program_start [ARGUMENTS...]: starts the program with the road's user folders and waits for its
# window. Sets program_pid and window.
program_start() {
  program_runs=$((program_runs + 1))
  local log="$out/program-$program_runs.log"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    TMPDIR=$home/tmp XDG_PICTURES_DIR=$home/Pictures QT_QPA_PLATFORM=xcb \
    "$program" "$@" >"$log" 2>&1 &
  program_pid=$!
  wait_for 90 "the main window" window_found
}

# The window of the program started last (another instance may be running beside it).
window_found() {
  window=$(xdotool search --onlyvisible --pid "$program_pid" --name "Dorvantis Pro" 2>/dev/null | head -n 1)
  [[ -n $window ]]
}

# program_kill: kill -9, as a crash or a power cut ends it.
program_kill() {
  kill -9 "$program_pid"
  wait "$program_pid" 2>/dev/null || true
  program_pid=
}

# program_close ANSWER...: the frame's close button, then one key per question that comes up
# ("y" to the close question, then "n" or "y" for each page that asks to be saved). The program
# must end with exit code 0.
program_close() {
  click $((ROAD_SCREEN_WIDTH - 19)) 15
  answer_questions "$@"
  wait_for 90 "the program to end" program_ended
  local code=0
  wait "$program_pid" || code=$?
  program_pid=
  [[ $code -eq 0 ]] || fail "the program exited with code $code"
}

# answer_questions KEY...: waits for each message box in turn and answers it with its key.
answer_questions() {
  local answer
  for answer in "$@"; do
    if [[ -n ${DV_ROAD_RECORD_TITLES:-} ]]; then
      message_box_at
      record_title "$out/.screen.png" message_box "130x24+$((box_x))+$((box_y + 1))"
    fi
    wait_for 60 "a message box to answer with $answer" question_shown
    shot "question"
    cp "$last_shot" "$out/.question.png"
    key "$answer"
    wait_for 30 "the message box to go after $answer" question_answered
  done
}

# The message box (dialog 132) opens in the middle of the window; its title bar shows the program's
# icon and name, as in reference/message_box_title.png (the box lets a little of what is below show
# through, hence the tolerance). A text longer than the template holds makes the box taller, still
# centred: its title bar is then higher, and box_y is where it was found.
message_box_at() {
  local w h
  read -r w h < <(python3 "$road_here/road_screen.py" dialog-size 132)
  box_x=$(((ROAD_SCREEN_WIDTH - w) / 2))
  box_y=$(((ROAD_SCREEN_HEIGHT - h) / 2))
}
question_on() {
  message_box_at
  local title="$road_here/reference/message_box_title.png" row
  [[ $(pixels_differing "$title" "$1" "130x24+$((box_x))+$((box_y + 1))" 20%) -lt 100 ]] && return 0
  row=$(python3 "$road_here/road_screen.py" find-row "$1" "$title" "$box_x" "$box_y" $((box_y - 150)) 20 99)
  [[ -n $row ]] || return 1
  box_y=$((row - 1))
}
question_shown() { shot_quiet "$out/.screen.png" && question_on "$out/.screen.png"; }
# Gone, or another question in its place (its text differs).
question_answered() {
  # The last answer of a close ends the program: a box whose program is gone was answered. An end
  # that is not wanted fails the next step.
  [[ -n $program_pid ]] && program_ended && return 0
  shot_quiet "$out/.screen.png" || return 1
  question_on "$out/.screen.png" || return 0
  local x y w h
  read -r x y w h < <(python3 "$road_here/road_screen.py" control 132 1010)
  region_differs "$out/.screen.png" "$out/.question.png" "${w}x${h}+$((box_x + x))+$((box_y + y))"
}

# ---- Input -----------------------------------------------------------------------------------

# Positions are window coordinates; the window fills the virtual screen.
move() { xdotool mousemove --window "$window" "$1" "$2"; }
# A hand reaches a place before it presses: some controls act on the press only after the pointer
# has been over them.
click() {
  xdotool mousemove --window "$window" "$1" "$2"
  sleep 0.2
  xdotool click "${3:-1}"
}
double_click() { xdotool mousemove --window "$window" "$1" "$2" click --repeat 2 --delay 80 1; }
# key KEY...: each key separately, as a hand presses them.
key() {
  local k
  for k in "$@"; do
    xdotool key --delay 60 "$k"
    sleep 0.15
  done
}
# type_text TEXT: one character at a time, slowly enough that repeated letters are not taken as
# an auto-repeat.
type_text() { xdotool type --delay 160 -- "$1"; }
# drag X0 Y0 X1 Y1: a press, a move in small steps as a hand makes, a release.
drag() {
  local x0=$1 y0=$2 x1=$3 y1=$4 steps=12 i
  xdotool mousemove --window "$window" "$x0" "$y0" mousedown 1
  for ((i = 1; i <= steps; i++)); do
    sleep 0.05
    xdotool mousemove --window "$window" $((x0 + (x1 - x0) * i / steps)) $((y0 + (y1 - y0) * i / steps))
  done
  sleep 0.2
  xdotool mouseup 1
}

# ---- Screens ---------------------------------------------------------------------------------

shot_quiet() { import -window root "$1" 2>/dev/null; }
# shot NAME: a numbered screenshot kept as an artifact; its path is in last_shot.
shot() {
  shot_number=$((shot_number + 1))
  last_shot=$(printf '%s/%02d-%s.png' "$out" "$shot_number" "$1")
  shot_quiet "$last_shot"
}

# Pixels that differ by more than a fuzz (default 3 %) between two images, in a region WxH+X+Y of
# the second (the first is cut the same unless it already has the region's size) or whole.
pixels_differing() {
  local a=$1 b=$2 region=${3:-} fuzz=${4:-3%}
  if [[ -n $region ]]; then
    local size=${region%%+*}
    [[ $(identify -format '%wx%h' "$a" 2>/dev/null) == "$size" ]] || a="$a[$region]"
    b="$b[$region]"
  fi
  local n
  n=$(compare -metric AE -fuzz "$fuzz" "$a" "$b" null: 2>&1 || true)
  n=${n%% *}
  [[ $n =~ ^[0-9.e+]+$ ]] || n=999999999
  printf '%.0f\n' "$n"
}
region_differs() { [[ -f $2 && $(pixels_differing "$1" "$2" "${3:-}") -gt ${4:-50} ]]; }

# Pixels of a colour (within a few levels) in a screenshot, in a region WxH+X+Y or whole.
pixels_of() {
  local file=$1 colour=$2 region=${3:-}
  local crop=()
  [[ -n $region ]] && crop=(-crop "$region" +repage)
  convert "$file" "${crop[@]}" -alpha off -fuzz 4% -fill black +opaque "$colour" -fill white -opaque "$colour" \
    -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0
}

# The box "LEFT TOP RIGHT BOTTOM" of the pixels of a colour in a screenshot, or nothing.
colour_box() {
  local box
  box=$(convert "$1" -alpha off -fuzz "${3:-4%}" -fill black +opaque "$2" -fill white -opaque "$2" -trim \
    -format '%w %h %X %Y %[fx:mean]' info: 2>/dev/null) || return 0
  local w h x y mean
  read -r w h x y mean <<<"$box"
  [[ $mean == 0 ]] && return 0
  echo "${x#+} ${y#+} $((${x#+} + w - 1)) $((${y#+} + h - 1))"
}

# wait_screen_settled SECONDS: until two screenshots a moment apart are alike (an animation or a
# preview has finished drawing); the settled screen is in $out/.settled.png.
screen_settled() {
  shot_quiet "$out/.settled-next.png" || return 1
  if [[ -f $out/.settled.png ]] && ! region_differs "$out/.settled-next.png" "$out/.settled.png" "" 20; then
    return 0
  fi
  mv "$out/.settled-next.png" "$out/.settled.png"
  return 1
}
wait_screen_settled() {
  rm -f "$out/.settled.png"
  sleep 0.3
  wait_for "${1:-30}" "the screen to settle" screen_settled
}

# changed_since BEFORE REGION [PIXELS]: the screen now differs from the screenshot BEFORE in the
# region by more than PIXELS.
changed_since() {
  shot_quiet "$out/.now.png" || return 1
  region_differs "$out/.now.png" "$1" "$2" "${3:-50}"
}

# ---- Dialogs from their templates ------------------------------------------------------------

# dialog_origin_centred ID: sets dialog_x and dialog_y of a dialog centred in the window, as the
# program places dialogs opened without a place of their own.
dialog_origin_centred() {
  local w h
  read -r w h < <(python3 "$road_here/road_screen.py" dialog-size "$1")
  dialog_x=$(((ROAD_SCREEN_WIDTH - w) / 2))
  dialog_y=$(((ROAD_SCREEN_HEIGHT - h) / 2))
}
# Dialogs of the editor that preview the photo are docked over the page, at its top left.
dialog_origin_docked() {
  dialog_x=13
  dialog_y=74
}
# control_at DIALOG CONTROL: sets cx and cy to the control's centre on screen, with the dialog at
# dialog_x, dialog_y.
control_at() {
  local x y w h
  read -r x y w h < <(python3 "$road_here/road_screen.py" control "$1" "$2")
  cx=$((dialog_x + x + w / 2))
  cy=$((dialog_y + y + h / 2))
  control_box="${w}x${h}+$((dialog_x + x))+$((dialog_y + y))"
}
click_control() {
  control_at "$1" "$2"
  click "$cx" "$cy"
}
# type_into DIALOG CONTROL TEXT: the edit field's whole text replaced by TEXT.
type_into() {
  control_at "$1" "$2"
  click "$cx" "$cy"
  sleep 0.2
  key ctrl+a
  type_text "$3"
}

# ---- Files and photos ------------------------------------------------------------------------

# make_photo FILE WIDTH HEIGHT SEED: a camera-like JPEG (smooth areas, texture and noise) with the
# EXIF fields a camera writes.
make_photo() {
  local file=$1 w=$2 h=$3 seed=$4
  convert -size "${w}x${h}" -seed "$seed" plasma:fractal -blur 0x1 -attenuate 0.3 +noise Gaussian \
    -quality 92 "$file"
  exiftool -q -overwrite_original -Make=Acme -Model="Acme R1" -DateTimeOriginal="2024:05:06 07:08:$((10 + seed % 40))" \
    -ExposureTime=1/125 -FNumber=5.6 -ISO=200 -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 \
    -GPSLongitudeRef=E -Artist="Road Tester" "$file"
}

# make_dng FILE: the tests' CFA DNG, when the maker was built.
make_dng() {
  [[ -n ${DV_ROAD_DNG_MAKER:-} && -x $DV_ROAD_DNG_MAKER ]] || return 1
  "$DV_ROAD_DNG_MAKER" "$1"
}

sha() { sha256sum "$1" | cut -d' ' -f1; }

# ---- Dialogs by their look -------------------------------------------------------------------

# dialog_on SCREENSHOT NAME X Y: the dialog's title bar at (X, Y) looks as reference/NAME_title.png
# (its icon and caption; a translucent dialog lets a little of what is below show, hence the
# tolerance).
dialog_on() {
  [[ $(pixels_differing "$road_here/reference/$2_title.png" "$1" "150x24+$3+$(($4 + 1))" 20%) -lt 100 ]]
}
dialog_shown() { shot_quiet "$out/.screen.png" && dialog_on "$out/.screen.png" "$@"; }
dialog_gone() { shot_quiet "$out/.screen.png" && ! dialog_on "$out/.screen.png" "$@"; }
# record_title SCREENSHOT REFERENCE REGION: with DV_ROAD_RECORD_TITLES set (after a change of the
# interface's face), a title bar's reference is taken anew from the screen before it is compared.
# The bar counts as shown once two looks half a second apart agree and it is near the old reference
# (the same frame and icon; only the caption's glyphs differ).
record_title() {
  [[ -n ${DV_ROAD_RECORD_TITLES:-} ]] || return 0
  local ref="$road_here/reference/$2_title.png" i
  rm -f "$out/.title-before.png"
  for i in $(seq 1 120); do
    sleep 0.5
    shot_quiet "$1" || continue
    convert "$1" -crop "$3" +repage "$out/.title-now.png"
    # A bar the old reference still matches keeps it (a caption the face does not change).
    [[ $i -ge 3 && $(pixels_differing "$ref" "$out/.title-now.png" "" 20%) -lt 100 ]] && return 0
    if [[ $i -ge 3 && -f $out/.title-before.png && $(pixels_differing "$out/.title-now.png" "$out/.title-before.png") -eq 0 &&
          $(pixels_differing "$ref" "$out/.title-now.png" "" 20%) -lt 1200 ]]; then
      cp "$out/.title-now.png" "$ref"
      return 0
    fi
    cp "$out/.title-now.png" "$out/.title-before.png"
  done
  fail "the $2 title bar never settled"
}
# wait_dialog NAME X Y: waits for the dialog and keeps a screenshot of it.
wait_dialog() {
  record_title "$out/.screen.png" "$1" "150x24+$2+$(($3 + 1))"
  wait_for 60 "the $1 dialog" dialog_shown "$@"
  shot "$1"
}

# The system file dialog: a window of its own. answer_file_dialog PATH types the whole path into
# its name field (which has the focus) and accepts it.
file_dialog_found() {
  file_dialog=$(xdotool search --onlyvisible --pid "$program_pid" --name '.' 2>/dev/null | grep -vx "$window" | head -n 1)
  [[ -n $file_dialog ]]
}
file_dialog_closed() { ! xdotool search --onlyvisible --pid "$program_pid" --name '.' 2>/dev/null | grep -qvx "$window"; }
answer_file_dialog() {
  wait_for 60 "the system file dialog" file_dialog_found
  focus_window "$file_dialog"
  shot "file-dialog"
  xdotool key ctrl+a
  xdotool type --delay 40 "$1"
  sleep 0.3
  xdotool key Return
  wait_for 30 "the file dialog to close" file_dialog_closed
}
# Keys go to a window of the system's dialogs through the real keyboard, once it has the focus (an
# event sent to one window alone may reach the program's window as well).
focus_window() {
  local i
  for i in 1 2 3 4 5; do
    xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true
    [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]] && return 0
    sleep 0.3
  done
}

# ---- The editor ------------------------------------------------------------------------------

# Places on the 1280 x 800 window: the left panel's buttons, the view bar, the history panel.
editor_transform=(100 260) editor_exposure=(100 360) editor_colour=(100 460) editor_enhancement=(100 560)
editor_cutout=(100 160) editor_save=(262 93) editor_print=(422 93)
history_undo=(1090 618) history_redo=(1090 648)
history_list=150x170+1107+602
editor_view=860x540+200+236
# A docked dialog's OK button sits at the bottom left (Return would press a focused button instead).
docked_ok=(47 756)

# The photo-fix wizard opens over a photo just opened (first start's setting): Escape closes it.
close_wizard() {
  dialog_origin_centred 187
  wait_dialog wizard "$dialog_x" "$dialog_y"
  key Escape
  wait_for 30 "the wizard to close" dialog_gone wizard "$dialog_x" "$dialog_y"
  wait_screen_settled
}

# editor_menu BUTTON_X BUTTON_Y KEY...: opens a left-panel menu and picks an item (and a submenu's
# item) by its key letter.
editor_menu() {
  local x=$1 y=$2
  shift 2
  shot_quiet "$out/.before-menu.png"
  click "$x" "$y"
  wait_for 20 "the menu of the button at $x,$y" changed_since "$out/.before-menu.png" 190x300+165+$((y - 60)) 2000
  key "$@"
}

# view_like SCREENSHOT: the view shows what it showed in that screenshot.
view_like() { shot_quiet "$out/.view.png" && [[ $(pixels_differing "$1" "$out/.view.png" "$editor_view") -lt 200 ]]; }

# ---- Saving where it cannot be done ------------------------------------------------------------

# refused_saves FOLDER: the photo FOLDER/photo.jpg opened and turned, then saved over itself and as
# a PNG beside it; each save must end in a message box (answered with Return) and leave the folder
# exactly as it was.
refused_saves() {
  local folder=$1
  local listing
  listing=$(cd "$folder" && ls -la --time-style=+ . && sha256sum ./*)
  program_start o "$folder/photo.jpg"
  close_wizard
  shot_quiet "$out/.before-edit.png"
  editor_menu "${editor_transform[@]}" r
  wait_for 60 "the turn in the history panel" changed_since "$out/.before-edit.png" "$history_list" 100
  wait_screen_settled 60
  dialog_origin_centred 153
  local save_x=$dialog_x save_y=$dialog_y
  # Over the opened file: the small item right of "Save as project".
  click "${editor_save[@]}"
  wait_dialog save "$save_x" "$save_y"
  click $((save_x + 357)) $((save_y + 85))
  wait_for 60 "a message that the photo cannot be saved over" question_shown
  shot "refused-save-over"
  key Return
  wait_for 30 "the message to go" question_answered
  wait_screen_settled
  dialog_shown save "$save_x" "$save_y" && key Escape
  wait_for 30 "the save dialog to close" dialog_gone save "$save_x" "$save_y"
  wait_screen_settled
  # A PNG beside it.
  click "${editor_save[@]}"
  wait_dialog save "$save_x" "$save_y"
  click $((save_x + 43)) $((save_y + 260))
  answer_file_dialog "$folder/copy.png"
  wait_for 60 "a message that the PNG cannot be written" question_shown
  shot "refused-png"
  key Return
  wait_for 30 "the message to go" question_answered
  wait_screen_settled
  dialog_shown save "$save_x" "$save_y" && key Escape
  wait_for 30 "the save dialog to close" dialog_gone save "$save_x" "$save_y"
  wait_screen_settled
  program_close y n
  [[ $(cd "$folder" && ls -la --time-style=+ . && sha256sum ./*) == "$listing" ]] || {
    ls -la "$folder"
    fail "the folder changed: an original differs or a file was left"
  }
}

# ---- The album -------------------------------------------------------------------------------

# Places on the 1280 x 800 window: the toolbar's menu button, and the album menu's "Open project..."
# (the menu opens below the button; rows of 20 pixels, separators of 10).
album_menu=(347 108) album_open_project=(460 189)

# Solid-colour photos, told apart on the screen by their hue.
declare -A colour=(
  [red]='rgb(220,30,30)' [green]='rgb(30,200,40)' [blue]='rgb(40,60,230)' [yellow]='rgb(240,220,20)'
  [magenta]='rgb(200,40,200)' [orange]='rgb(250,130,0)'
)
make_solid() { convert -size 320x240 xc:"${colour[$2]}" -quality 95 "$1"; }

# The photo list's thumbnail view: item K (".." and folders first, then by name) in tiles 110
# pixels apart from the list's left, one row of eight on this screen.
cell_x() { echo $((368 + 110 * $1)); }
cell_y=200
# cell_colour SCREENSHOT K: the name of the colour nearest to the tile's middle by hue (the list
# draws tiles a little darker), "empty" where nothing is drawn, "unknown" for another colour.
cell_colour() {
  local rgb name
  rgb=$(convert "$1" -crop "40x40+$(($(cell_x "$2") - 20))+$((cell_y - 20))" +repage -scale 1x1\! \
    -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)
  for name in "${!colour[@]}"; do echo "$name ${colour[$name]}"; done |
    awk -v rgb="$rgb" '
      BEGIN { split(rgb, c, " "); s = c[1] + c[2] + c[3]; best = "empty"; bestd = 1e9 }
      s < 60 { exit }
      { gsub(/[rgb()]/, "", $2); split($2, e, ","); t = e[1] + e[2] + e[3]; d = 0
        for (i = 1; i <= 3; i++) d += (c[i] / s - e[i] / t) ^ 2
        if (d < bestd) { bestd = d; best = $1 } }
      END { print (bestd < 0.01 || best == "empty") ? best : "unknown" }'
}
# cells_are SCREENSHOT FIRST NAME...: the tiles from FIRST on show these colours in this order,
# and the tile after them is empty.
cells_are() {
  local file=$1 k=$2 name
  shift 2
  for name in "$@" empty; do
    [[ $(cell_colour "$file" "$k") == "$name" ]] || return 1
    k=$((k + 1))
  done
}
list_shows() { shot_quiet "$out/.list.png" && cells_are "$out/.list.png" "$@"; }
# The colours of the tiles from the first to the first empty one, sorted: a search's photos come
# in the database's order.
found_colours() {
  local k=0 name
  while name=$(cell_colour "$1" "$k") && [[ $name != empty && $k -lt 8 ]]; do
    echo "$name"
    k=$((k + 1))
  done | sort | tr '\n' ' '
}

# The search page's tree: rows 20 pixels apart from y 131; a top row's expander at x 52.
search_tab=(124 755) search_new_catalog=(47 102) search_name_place=(137 102)
row_y() { echo $((131 + 20 * $1)); }
# A child row (indented) shows its icon at x 76 to 88; a top row's icon ends at x 77 and its label
# starts at x 83, so x 79 to 82 is lit only on a child row.
child_at() {
  shot_quiet "$out/.tree.png" || return 1
  local lit
  lit=$(convert "$out/.tree.png" -crop "4x12+79+$(($(row_y "$1") - 6))" +repage \
    -format '%[fx:int(255*maxima)]' info:)
  [[ $lit -gt 150 ]]
}
# expand ROW: the top row's expander, until its first child shows below it (the tree is made once
# the scan has read the folders).
expand() {
  local row=$1
  if ! child_at $((row + 1)); then
    click 52 "$(row_y "$row")"
    wait_screen_settled 90
  fi
  child_at $((row + 1))
}
# search_row ROW: the row chosen; its photos' colours in found, sorted.
search_row() {
  click 130 "$(row_y "$1")"
  wait_screen_settled 90
  shot "search-row-$1"
  found=$(found_colours "$last_shot")
}
# in_search_scope FOLDER: the folder added to config.dat's search scope, as the search scope dialog
# stores it (the program must have made config.dat and be closed).
in_search_scope() {
  local config
  config=$(find "$home/data" -name config.dat | head -n 1)
  [[ -n $config ]] || fail "the program kept no config.dat"
  python3 "$road_here/road_scope.py" "$config" "$1"
}

# exiftool learns the program's private keyword tag (53089 in the main directory), as in the tests:
# write_exif_config FILE, then camera PHOTO... writes a camera's EXIF through $exif_config.
write_exif_config() {
  cat >"$1" <<'CONFIG'
%Image::ExifTool::UserDefined = (
  'Image::ExifTool::Exif::Main' => {
    0xcf61 => { Name => 'DvKeywords', Writable => 'string', WriteGroup => 'IFD0' },
  },
);
1;
CONFIG
}
camera() { exiftool -config "$exif_config" -q -overwrite_original -Make=Acme -Model="Acme R1" -ExposureTime=1/125 -FNumber=5.6 "$@"; }

# ---- The album grid ---------------------------------------------------------------------------

# The album lists ".." first, then the photos in name order, 110 pixels apart (first row).
album_item_y=204
album_item_x() { echo $((368 + 110 * $1)); }
# select_items N...: a click on empty space clears what was selected (a plain click on an item that
# is already selected keeps the selection as it is), a click on the first, Ctrl+click on the others.
select_items() {
  click 800 600
  click "$(album_item_x "$1")" "$album_item_y"
  shift
  local n
  xdotool keydown ctrl
  for n in "$@"; do
    click "$(album_item_x "$n")" "$album_item_y"
  done
  xdotool keyup ctrl
  wait_screen_settled
}
