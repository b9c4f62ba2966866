#!/usr/bin/env bash
# Album catalogs: with the Pictures folder in the search scope, a catalog is saved from the search
# page ("My catalogs", the new-catalog button, a name and a tag in the catalog editor); its node
# finds exactly the photos with that tag (told by their thumbnails' colours), the catalog file
# holds it, and after a restart the same catalog is there and finds the same photos.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"
command -v exiftool >/dev/null || fail "missing exiftool (installed by scripts/install-deps.sh)"

pics=$home/Pictures
exif_config=$out/dv.config
write_exif_config "$exif_config"
make_solid "$pics/a.jpg" red
camera -DateTimeOriginal="2019:07:14 10:00:00" "$pics/a.jpg"
make_solid "$pics/b.jpg" green
camera -DateTimeOriginal="2021:03:02 10:00:00" -DvKeywords=mountain "$pics/b.jpg"
make_solid "$pics/c.jpg" blue
camera -DateTimeOriginal="2019:07:20 10:00:00" -DvKeywords="beach mountain" "$pics/c.jpg"

# ---- The first start makes config.dat; the second scans the Pictures folder.
program_start
wait_for 90 "the thumbnails of the folder" list_shows 1 red green blue
program_close y
in_search_scope "$pics"
program_start
click "${search_tab[@]}"
wait_screen_settled 90
# Rows: 0 By date, 1 By place, 2 By tag, 3-4 its tags (once the scan is done), 5 My catalogs.
wait_for 120 "the tags in the search tree" expand 2
search_row 5
click "${search_new_catalog[@]}"
dialog_origin_centred 134
wait_dialog catalog "$dialog_x" "$dialog_y"
type_into 134 1003 Hills
# The grid's "Tags" row: its value opens an edit field.
click $((dialog_x + 239)) $((dialog_y + 340))
sleep 0.3
type_text mountain
key Return
wait_screen_settled 90
shot catalog-filled
click_control 134 1
wait_for 30 "the catalog editor to close" dialog_gone catalog "$dialog_x" "$dialog_y"
wait_screen_settled 90
search_row 6
[[ $found == "blue green " ]] || fail "the new catalog found: $found"
catalogs=$(find "$home/data" -name UserSearchTree.db | head -n 1)
[[ -n $catalogs ]] && grep -q "Hills" <(tr -d '\0' <"$catalogs") || fail "the catalog file does not hold the catalog"
program_close y

# ---- Reused after a restart: "My catalogs" opened, its catalog chosen.
program_start
click "${search_tab[@]}"
wait_screen_settled 90
# Rows: 0 By date, 1 By place, 2 By tag, 3 My catalogs, 4 its catalog (no icon of its own, where
# "Without EXIF" has one).
catalog_listed() {
  shot_quiet "$out/.tree.png" || return 1
  local lit
  lit=$(convert "$out/.tree.png" -crop "10x12+65+$(($(row_y 4) - 6))" +repage -format '%[fx:int(255*maxima)]' info:)
  [[ $lit -lt 100 ]]
}
open_catalogs() {
  if ! catalog_listed; then
    click 52 "$(row_y 3)"
    wait_screen_settled 90
  fi
  catalog_listed
}
wait_for 60 "the saved catalog in the tree" open_catalogs
catalog_finds() {
  search_row 4
  [[ $found == "blue green " ]]
}
wait_for 120 "the reused catalog to find the tagged photos" catalog_finds
shot catalog-reused
program_close y
