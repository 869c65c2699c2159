#!/usr/bin/env bash
# Draws doc/example-icons.png: the four bundled example icons as a Palm reader shows them. The
# examples are converted into one family file by the built iconweld, every record is decoded from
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
depths=(1 2 4 8)

[ -x "$build/iconweld" ] || { echo "no $build/iconweld: build it first (cmake --workflow --preset test)" >&2; exit 1; }
[ -x "$convert" ] || { echo "no $convert: install ImageMagick (imagemagick)" >&2; exit 1; }
"$convert" -list font | grep -q "Font: $font\$" ||
  { echo "ImageMagick knows no font $font: install fonts-dejavu-core" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs=()
for depth in "${depths[@]}"; do inputs+=("examples/icon-$depth.bmp"); done
"$build/iconweld" "${inputs[@]}" "$work/icons.bin" >/dev/null

"$convert" "PALM:$work/icons.bin" +adjoin "$work/record-%d.png"
tiles=()
for i in "${!depths[@]}"; do
  [ -f "$work/record-$i.png" ] || { echo "ImageMagick decoded no record $((i + 1))" >&2; exit 1; }
  "$convert" "$work/record-$i.png" -sample 800% -bordercolor '#808080' -border 1 \
    -background white -font "$font" -pointsize 18 -gravity center \
    label:"${depths[$i]}-bit" -append "$work/tile-$i.png"
  tiles+=("$work/tile-$i.png")
done
# No time stamps in the file, so that remaking an unchanged picture changes no byte.
"$convert" -background white "${tiles[@]}" -bordercolor white -border 8 +append \
  -define png:exclude-chunks=date,time -strip doc/example-icons.png
echo "wrote doc/example-icons.png"
