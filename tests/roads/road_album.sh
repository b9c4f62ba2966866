#!/usr/bin/env bash
# Album: a folder of solid-colour photos (some with a camera's EXIF written by exiftool: dates, GPS
# positions, keywords in our keyword tag) shown by the album on the program's first start. Each
# thumbnail shows its photo's colour in its cell; a double click opens the preview (the default of
# "DbClickForEdit"), the wheel zooms it, Esc closes it, a right click opens the photo menu. A tag
# added through the add-tag dialog is read back by exiftool with the tests' config while the
# photo's compressed data stays byte-identical. A photo copied in the album and pasted into a
# subfolder through the album arrives byte-identical; a file written into the shown folder by
# another program appears by the folder watcher. After a restart with the folder in the search
# scope, the search tree finds exactly the right photos by date, by place and by tag (told by the
# colours of the found photos' thumbnails); a place named by the user is kept in the place names
# file and its node still finds its photos.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"
command -v exiftool >/dev/null || fail "missing exiftool (installed by scripts/install-deps.sh)"

pics=$home/Pictures
exif_config=$out/dv.config
write_exif_config "$exif_config"

# ---- The photos: solid colours (road_lib.sh), some with a camera's EXIF.
paris=(-GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E)
tokyo=(-GPSLatitude=35.6586 -GPSLatitudeRef=N -GPSLongitude=139.7454 -GPSLongitudeRef=E)
make_solid "$pics/a.jpg" red
camera -DateTimeOriginal="2019:07:14 10:00:00" "${paris[@]}" "$pics/a.jpg"
make_solid "$pics/b.jpg" green
camera -DateTimeOriginal="2021:03:02 10:00:00" "${tokyo[@]}" -DvKeywords=mountain "$pics/b.jpg"
make_solid "$pics/c.jpg" blue
camera -DateTimeOriginal="2019:07:20 10:00:00" -GPSLatitude=35.6601 -GPSLatitudeRef=N -GPSLongitude=139.7461 \
  -GPSLongitudeRef=E -DvKeywords="beach mountain" "$pics/c.jpg"
make_solid "$pics/d.jpg" yellow
make_solid "$pics/e.jpg" magenta
camera -DateTimeOriginal="2021:11:30 10:00:00" "$pics/e.jpg"
mkdir "$pics/other"

# The bytes of a JPEG from its first scan (SOS) to its end: what a metadata-only change keeps.
scan_data_sha() {
  python3 - "$1" <<'EOF'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
at = 2
while data[at] == 0xFF and data[at + 1] != 0xDA:
    at += 2 + int.from_bytes(data[at + 2:at + 4], "big")
assert data[at + 1] == 0xDA, "no SOS marker"
print(hashlib.sha256(data[at:]).hexdigest())
EOF
}
keywords_of() { exiftool -config "$exif_config" -s3 -DvKeywords "$1"; }
keywords_are() { [[ $(keywords_of "$2") == "$1" ]]; }

e_scan=$(scan_data_sha "$pics/e.jpg")
a_sha=$(sha "$pics/a.jpg")

# ==== First start: the album shows the Pictures folder.
program_start
# The folders have no colour of their own; the photos follow them by name.
wait_for 90 "each photo's colour in its tile" list_shows 2 red green blue yellow magenta
shot thumbnails
cells_are "$last_shot" 2 red green blue yellow magenta || fail "the tiles do not show the photos' colours"

# ---- A double click opens the preview; the wheel zooms it; Esc closes it.
blue_width() {
  shot_quiet "$out/.preview.png" || return 1
  local box
  box=$(colour_box "$out/.preview.png" 'rgb(40,60,230)')
  [[ -n $box ]] || { echo 0; return 0; }
  read -r l t r b <<<"$box"
  echo $((r - l + 1))
}
blue_wider_than() { [[ $(blue_width) -gt $1 ]]; }
blue_not_wider_than() { [[ $(blue_width) -le $1 ]]; }
double_click "$(cell_x 4)" "$cell_y"
# The tile is 100 pixels wide; the preview shows the 320-pixel photo whole.
wait_for 60 "the preview of the blue photo" blue_wider_than 300
wait_screen_settled 90
shot preview
shown=$(blue_width)
move 640 430
sleep 0.2
xdotool click 4
# The zoomed view is not waited to settle: under a heavy load its redraws may never pause for long
# enough; the wider photo is the check.
wait_for 30 "the preview to zoom in" blue_wider_than "$shown"
shot preview-zoomed
key Escape
wait_for 30 "the preview to close" blue_not_wider_than 120
wait_for 30 "the list back in full light" list_shows 2 red green blue yellow magenta
shot preview-closed

# ---- The photo menu of the magenta photo, then its add-tag dialog.
shot_quiet "$out/.before-menu.png"
click "$(cell_x 6)" "$cell_y" 3
# The menu opens at the pointer, rows of 20 pixels: "Add tag..." is the 20th row.
wait_for 30 "the photo menu" changed_since "$out/.before-menu.png" "190x460+$(cell_x 6)+$cell_y" 5000
shot photo-menu
click $(($(cell_x 6) + 57)) $((cell_y + 390))
dialog_origin_centred 135
tag_x=$dialog_x tag_y=$dialog_y
wait_dialog add_tag "$tag_x" "$tag_y"
type_into 135 1014 garden
click_control 135 1017
wait_screen_settled 90
shot tag-typed
click_control 135 1
wait_for 30 "the add-tag dialog to close" dialog_gone add_tag "$tag_x" "$tag_y"
wait_for 30 "the tag in the photo's keywords" keywords_are garden "$pics/e.jpg"
[[ $(scan_data_sha "$pics/e.jpg") == "$e_scan" ]] || fail "tagging changed the photo's compressed data"
# The camera's EXIF is still there.
[[ $(exiftool -s3 -Make "$pics/e.jpg") == Acme ]] || fail "tagging lost the photo's EXIF"
shot tagged

# ---- Copy the red photo, open the subfolder, paste it there.
click "$(cell_x 2)" "$cell_y"
key ctrl+c
double_click "$(cell_x 1)" "$cell_y"
wait_for 30 "the empty subfolder" list_shows 1 empty
wait_screen_settled 90
click 800 500
key ctrl+v
wait_for 30 "the pasted photo" file_exists "$pics/other/a.jpg"
wait_for 30 "the pasted photo's thumbnail" list_shows 1 red
shot pasted
[[ $(sha "$pics/other/a.jpg") == "$a_sha" && $(sha "$pics/a.jpg") == "$a_sha" ]] ||
  fail "the pasted photo differs from the copied one"

# ---- A file another program writes into the shown folder appears.
make_solid "$out/w.jpg" orange
mv "$out/w.jpg" "$pics/other/w.jpg"
wait_for 60 "the written photo's thumbnail" list_shows 1 red orange
shot watched
program_close y

# ==== Second start with the Pictures folder in the search scope. The scope dialog's tree of the
# whole disk is not walked here: the folder goes into config.dat as the dialog stores it, and the
# scan indexes it at the start, as after the dialog and a restart.
in_search_scope "$pics"
program_start
click "${search_tab[@]}"
wait_screen_settled 90

# Bottom up, so that the rows above keep their places: tags, places, dates.
wait_for 120 "the tags in the search tree" expand 2
wait_for 30 "the places in the search tree" expand 1
wait_for 30 "the years in the search tree" expand 0
shot search-tree
# Rows: 0 By date, 1 2019, 2 2021, 3 By place, 4-5 places, 6 By tag, 7-9 tags, 10 My catalogs.
search_row 1
[[ $found == "blue red red " ]] || fail "the 2019 search found: $found"
search_row 2
[[ $found == "green magenta " ]] || fail "the 2021 search found: $found"
# Places and tags come in the order the scan met them.
search_row 4
place4=$found
search_row 5
place5=$found
[[ "$(printf '%s\n' "$place4" "$place5" | sort | tr '\n' '|')" == "blue green |red red |" ]] ||
  fail "the place searches found: $place4 and $place5"
tags=()
for row in 7 8 9; do
  search_row "$row"
  tags+=("$found")
done
[[ "$(printf '%s\n' "${tags[@]}" | sort | tr '\n' '|')" == "blue |blue green |magenta |" ]] ||
  fail "the tag searches found: ${tags[*]}"

# ---- Tokyo named: the name is kept in the place names file, and its node still finds its photos.
tokyo_row=4
[[ $place5 == "blue green " ]] && tokyo_row=5
search_row "$tokyo_row"
shot_quiet "$out/.before-name.png"
click "${search_name_place[@]}"
wait_for 30 "the place name prompt" changed_since "$out/.before-name.png" 300x120+490+340 2000
shot name-prompt
key ctrl+a
type_text Tokyo
key Return
wait_screen_settled 90
places_file="$home/data/Quorvane Softwares/gpsname.set"
place_named() { [[ -s $places_file ]] && grep -q "$(printf 'T\0o\0k\0y\0o' | tr -d '\0')" <(tr -d '\0' <"$places_file"); }
wait_for 30 "the place name in $places_file" place_named
search_row "$tokyo_row"
[[ $found == "blue green " ]] || fail "the named place found: $found"
shot place-named
program_close y
