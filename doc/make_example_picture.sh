#!/usr/bin/env bash
# Draws the bundled examples as a Palm reader shows them:
# - doc/example-icons.png: the four grey examples, their indices copied (no settings);
# - doc/example-family.png: the 24-bit icon made into records at 1, 2, 4, 8 and 16 bits with
#   --depth;
# - doc/example-high-density.png: the 144 dpi records of the high-density family in
#   doc/reference.md.
# Each set is converted into one family file by the built iconweld, every record is decoded from
# that file by a Palm reader, enlarged without smoothing, labelled and set side by side. The
# 72 dpi records are decoded by ImageMagick, enlarged 8 times; ImageMagick cannot read version 3,
# so the high-density ones are decoded by netpbm's palmtopnm, enlarged 4 times (a 48 x 48 record
# comes out as large as a 24 x 24 one), labelled with the depth and density palmtopnm reports,
# and their transparent pixels shown on a checker pattern.
#
#   doc/make_example_picture.sh [build folder]     (default: build/default)
#
# Needs ImageMagick (Debian: imagemagick), netpbm and the DejaVu fonts for the labels
# (fonts-dejavu-core).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
# By its full path: a stand-in named convert may come first on PATH.
convert=/usr/bin/convert
font=DejaVu-Sans

[ -x "$build/iconweld" ] || { echo "no $build/iconweld: build it first (cmake --workflow --preset test)" >&2; exit 1; }
[ -x "$convert" ] || { echo "no $convert: install ImageMagick (imagemagick)" >&2; exit 1; }
command -v palmtopnm >/dev/null || { echo "no palmtopnm: install netpbm" >&2; exit 1; }
"$convert" -list font | grep -q "Font: $font\$" ||
  { echo "ImageMagick knows no font $font: install fonts-dejavu-core" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tile <record picture> <enlargement> <label> <tile>
tile() {
  "$convert" "$1" -sample "$2" -bordercolor '#808080' -border 1 \
    -background white -font "$font" -pointsize 18 -gravity center \
    label:"$3" -append "$4"
}

# compose <picture> <tile> ...
compose() {
  local picture=$1
  shift
  # No time stamps in the file, so that remaking an unchanged picture changes no byte.
  "$convert" -background white "$@" -bordercolor white -border 8 +append \
    -define png:exclude-chunks=date,time -strip "$picture"
  echo "wrote $picture"
}

# draw <picture> <labels> -- <iconweld arguments before the output>
draw() {
  local picture=$1 labels=($2)
  shift 3
  rm -f "$work"/record-*.png "$work"/tile-*.png
  "$build/iconweld" "$@" "$work/icons.bin" >/dev/null
  "$convert" "PALM:$work/icons.bin" +adjoin "$work/record-%d.png"
  local tiles=()
  for i in "${!labels[@]}"; do
    [ -f "$work/record-$i.png" ] || { echo "ImageMagick decoded no record $((i + 1))" >&2; exit 1; }
    tile "$work/record-$i.png" 800% "${labels[$i]}-bit" "$work/tile-$i.png"
    tiles+=("$work/tile-$i.png")
  done
  compose "$picture" "${tiles[@]}"
}

# draw_high_density <picture> <record numbers, from 1> -- <iconweld arguments before the output>
draw_high_density() {
  local picture=$1 records=($2)
  shift 3
  rm -f "$work"/tile-*.png
  "$build/iconweld" "$@" "$work/icons.bin" >/dev/null
  local tiles=() n report depth density colour
  for n in "${records[@]}"; do
    report=$(palmtopnm -verbose -rendition "$n" "$work/icons.bin" 2>&1 >"$work/record.pnm") ||
      { echo "palmtopnm decoded no record $n: $report" >&2; exit 1; }
    depth=$(sed -n 's/.*, \([0-9]*\) bits per pixel$/\1/p' <<<"$report")
    density=$(sed -n 's/^palmtopnm: Density: //p' <<<"$report")
    [ -n "$depth" ] && [ -n "$density" ] || { echo "record $n is not a high-density record" >&2; exit 1; }
    # palmtopnm shows transparent pixels in their own colour and names it: those pixels go on a
    # checker of 2 x 2 record pixels, drawn at the record's size so that it enlarges with it.
    colour=$(palmtopnm -transparent -rendition "$n" "$work/icons.bin")
    if [ -n "$colour" ]; then
      "$convert" "$work/record.pnm" -transparent "$colour" \
        \( +clone -alpha off -fx '(floor(i/2) + floor(j/2)) % 2 ? 0.8 : 1' \) +swap \
        -compose over -composite -alpha off "$work/record.png"
    else
      "$convert" "$work/record.pnm" "$work/record.png"
    fi
    tile "$work/record.png" 400% "$depth-bit, $density dpi" "$work/tile-$n.png"
    tiles+=("$work/tile-$n.png")
  done
  compose "$picture" "${tiles[@]}"
}

draw doc/example-icons.png "1 2 4 8" -- examples/icon-1.bmp examples/icon-2.bmp \
  examples/icon-4.bmp examples/icon-8.bmp
family=()
for depth in 1 2 4 8 16; do family+=(--depth "$depth" examples/icon.bmp); done
draw doc/example-family.png "1 2 4 8 16" -- "${family[@]}"
# The family for Palm OS 5 in doc/reference.md: three 72 dpi records, then the four at 144 dpi
# drawn here.
draw_high_density doc/example-high-density.png "4 5 6 7" -- \
  --depth 1 examples/icon-green.bmp \
  --compress best --depth 2 examples/icon-green.bmp \
  --transparent '#00FF00' --depth 8 examples/icon-green.bmp \
  --density 144 --transparent none --depth 1 examples/icon-green-48x48.bmp \
  --depth 2 examples/icon-green-48x48.bmp \
  --transparent '#00FF00' --depth 8 examples/icon-green-48x48.bmp \
  --depth 16 examples/icon-green-48x48.bmp
