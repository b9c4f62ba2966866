#!/usr/bin/env bash
# Multi-photo: the album's folder holds three bracketed exposures of one scene (a texture under a
# light that grows from left to right, exposure tags as a camera writes them) and two side-by-side
# views of another. In the album the three are selected (click, Ctrl+click) and merged by "HDR merge"
# of the toolbar's multi-photo menu: the merge opens in the editor and is saved as PNG, which decodes
# at the photos' size with a tone range none of the exposures holds: each has flatter shadows or
# more clipped highlights than the merge. Then the two views make
# a 3D photo, written as MPO from the 3D dialog: exiftool reads its MP index with two images, both
# decoding at the size of the views' overlap.
source "$(dirname "$0")/road_lib.sh"
road_begin "$@"

# The album opens at the pictures folder on a first start.
album="$home/Pictures"
files="$out/files"
mkdir -p "$files"

# ---- The photos.
# A textured scene under a light that grows 16-fold from the left edge to the right, bracketed by a
# hand-held camera: each exposure multiplies the light by its gain, clips, and is framed a few pixels
# off the others. The darkest keeps the highlights on the right, the brightest the shadows on the
# left. The alignment wants photos of at least 1024 x 1024.
convert \( -size 131x131 -seed 5 xc: +noise Random -colorspace gray -filter triangle -resize 1048x1048! \
  -crop 1040x1040+0+0 +repage \) \( -size 348x348 -seed 6 xc: +noise Random -colorspace gray -filter triangle \
  -resize 1044x1044! -crop 1040x1040+0+0 +repage \) -poly "0.7,1 0.3,1" -auto-level +level 10%,100% "$out/texture.png"
convert -size 1040x1 xc: -fx 'pow(2, 4 * i / w - 4)' -scale 1040x1040! "$out/light.png"
convert "$out/texture.png" "$out/light.png" -compose multiply -composite "$out/radiance.miff"
for bracket in 1:1:8:8:1/200:-0.7 2:1.6:5:6:1/125:0 3:2.56:10:5:1/80:0.7; do
  IFS=: read -r n gain x y time bias <<<"$bracket"
  convert "$out/radiance.miff" -evaluate multiply "$gain" -crop "1024x1024+$x+$y" +repage -quality 95 \
    "$album/hdr-$n.jpg"
  exiftool -q -overwrite_original -Make=Acme -Model="Acme R1" -DateTimeOriginal="2024:05:06 07:08:0$n" \
    -ExposureTime="$time" -ExposureCompensation="$bias" -ExposureMode="Auto bracket" -FNumber=8 -ISO=100 \
    -ColorSpace=sRGB "$album/hdr-$n.jpg"
done
# The views: one colour scene seen from two places 16 pixels apart.
convert -size 512x320 -seed 31 plasma:fractal -blur 0x1 "$out/scene.png"
convert "$out/scene.png" -crop 480x320+16+0 +repage -quality 95 "$album/view-left.jpg"
convert "$out/scene.png" -crop 480x320+0+0 +repage -quality 95 "$album/view-right.jpg"
sums=$(cd "$album" && sha256sum ./*)

# What an exposure holds at the two ends of its tones: "SHADOW CLIPPED", the spread of the luminance
# over the left eighth (the scene's shadows; 0 where they are flat) and the share of the picture at
# 97 % white or more (highlights clipped).
tones() {
  convert "$1" -colorspace gray \( +clone -crop 128x1004+10+10 +repage -format '%[fx:standard_deviation] ' -write info: +delete \) \
    -threshold 97% -format '%[fx:mean]\n' info: 2>/dev/null
}
singles=()
for n in 1 2 3; do
  singles+=("$(tones "$album/hdr-$n.jpg")")
  echo "exposure $n: shadow spread, clipped share: ${singles[n - 1]}"
done

# ---- The album.
multi_tool=(768 110)
program_start
wait_screen_settled 60
shot album

# multi_command ROW: the toolbar's multi-photo menu and its row (0 noise reduction, 1 HDR, 2 3D).
multi_command() {
  shot_quiet "$out/.before-menu.png"
  click "${multi_tool[@]}"
  wait_for 20 "the multi-photo menu" changed_since "$out/.before-menu.png" 200x70+590+105 500
  shot multi-menu
  click 655 $((120 + 20 * $1))
}

# ---- HDR merge of the three: the dialog docks over the window; its OK opens the merge in the editor.
select_items 1 2 3
shot three-selected
multi_command 1
dialog_origin_docked
record_title "$out/.screen.png" hdr "150x24+$dialog_x+$((dialog_y + 1))"
wait_for 120 "the HDR dialog" dialog_shown hdr "$dialog_x" "$dialog_y"
wait_screen_settled 60
shot hdr-dialog
click "${docked_ok[@]}"
wait_for 60 "the HDR dialog to close" dialog_gone hdr "$dialog_x" "$dialog_y"
close_wizard
shot merged-in-editor
dialog_origin_centred 153
save_x=$dialog_x save_y=$dialog_y
click "${editor_save[@]}"
wait_dialog save "$save_x" "$save_y"
click $((save_x + 43)) $((save_y + 260))
answer_file_dialog "$files/merged.png"
wait_for 60 "the merged PNG" file_exists "$files/merged.png"
wait_for 30 "the save dialog to close" dialog_gone save "$save_x" "$save_y"
wait_screen_settled

# ---- 3D photo of the two views, back in the album: the dialog writes the MPO.
click 204 56
wait_screen_settled
select_items 4 5
shot two-selected
multi_command 2
dialog_origin_centred 203
wait_dialog stereo "$dialog_x" "$dialog_y"
wait_screen_settled 60
shot stereo-dialog
click_control 203 1
answer_file_dialog "$files/pair.mpo"
wait_for 60 "the MPO file" file_exists "$files/pair.mpo"
wait_for 30 "the 3D dialog to close" dialog_gone stereo "$dialog_x" "$dialog_y"
wait_screen_settled
shot stereo-saved
program_close y

# ---- The merge: the photos' size, detail at both ends.
size=$(identify -format '%wx%h' "$files/merged.png") || fail "the merged PNG does not decode"
[[ $size == 1024x1024 ]] || fail "the merge is $size, not 1024x1024"
merged=$(tones "$files/merged.png")
echo "merge: shadow spread, clipped share: $merged"
# No exposure holds the merge's range: each has flatter shadows or more clipped highlights.
for n in 1 2 3; do
  awk -v m="$merged" -v e="${singles[n - 1]}" 'BEGIN { split(m, a, " "); split(e, b, " ")
      exit !(a[1] > 1.2 * b[1] || b[2] > 2 * a[2] + 0.01) }' ||
    fail "exposure $n holds the merge's tone range (merge $merged, exposure ${singles[n - 1]})"
done

# ---- The MPO: an MP index of two images, both decoding at the overlap's size (the views lie 16
# pixels apart, so the overlap is 464 x 320).
tags=$(exiftool -s -MPFVersion -NumberOfImages -MPImageType -ImageWidth -ImageHeight "$files/pair.mpo")
echo "$tags"
grep -q '^NumberOfImages *: 2$' <<<"$tags" || fail "the MPO's index does not list two images"
exiftool -b -MPImage2 "$files/pair.mpo" >"$out/right-view.jpg"
first=$(identify -format '%wx%h' "$files/pair.mpo[0]" 2>/dev/null) || fail "the MPO's first image does not decode"
second=$(identify -format '%wx%h' "$out/right-view.jpg") || fail "the MPO's second image does not decode"
echo "MPO images: $first and $second"
[[ $first == 464x320 && $second == 464x320 ]] || fail "the MPO's images are $first and $second, not 464x320"
[[ $(cd "$album" && sha256sum ./*) == "$sums" ]] || fail "a photo in the album was changed"
