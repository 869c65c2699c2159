#!/usr/bin/env bash
# Draws the bundled examples as a Palm reader shows them:
# - doc/example-icons.png: the four grey examples, their indices copied (no settings);
# - doc/example-family.png: the 24-bit icon made into records at 1, 2, 4, 8 and 16 bits with
#   --depth.
# Each set is converted into one family file by the built iconweld, every record is decoded from
# that file by ImageMagick's Palm reader, enlarged 8 times without smoothing, labelled with its
# depth and set side by side.
#
#   doc/make_example_picture.sh [build folder]     (default: build/default)
#
# Needs ImageMagick (Debian: imagemagick) and the DejaVu fonts for the labels (fonts-dejavu-core).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
# By its full path: a stand-in named convert may come first on PATH.
convert=/usr/bin/convert
font=DejaVu-Sans

[ -x "$build/iconweld" ] || { echo "no $build/iconweld: build it first (cmake --workflow --preset test)" >&2; exit 1; }
[ -x "$convert" ] || { echo "no $convert: install ImageMagick (imagemagick)" >&2; exit 1; }
"$convert" -list font | grep -q "Font: $font\$" ||
  { echo "ImageMagick knows no font $font: install fonts-dejavu-core" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
    "$convert" "$work/record-$i.png" -sample 800% -bordercolor '#808080' -border 1 \
      -background white -font "$font" -pointsize 18 -gravity center \
      label:"${labels[$i]}-bit" -append "$work/tile-$i.png"
    tiles+=("$work/tile-$i.png")
  done
  # No time stamps in the file, so that remaking an unchanged picture changes no byte.
  "$convert" -background white "${tiles[@]}" -bordercolor white -border 8 +append \
    -define png:exclude-chunks=date,time -strip "$picture"
  echo "wrote $picture"
}

draw doc/example-icons.png "1 2 4 8" -- examples/icon-1.bmp examples/icon-2.bmp \
  examples/icon-4.bmp examples/icon-8.bmp
family=()
for depth in 1 2 4 8 16; do family+=(--depth "$depth" examples/icon.bmp); done
draw doc/example-family.png "1 2 4 8 16" -- "${family[@]}"
