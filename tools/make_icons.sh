#!/bin/sh
# Regenerates the packaged icons and the compiled-in default icon from
# icons/quarnel.svg. The results are checked in, so building never needs the
# tools used here: rsvg-convert (librsvg2-bin), ImageMagick's convert and
# python3, all installed by tools/setup.sh.
#
#   tools/make_icons.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
icons=$root/icons
svg=$icons/quarnel.svg

for tool in rsvg-convert convert python3; do
  command -v "$tool" >/dev/null || { echo "make_icons.sh: $tool is missing (see tools/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every size is rendered from the vector source rather than scaled down from a
# large bitmap, which keeps small sizes sharp.
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --format png "$svg" --output "$work/$size.png"
done

cp "$work/32.png" "$icons/32x32.png"
cp "$work/128.png" "$icons/128x128.png"
cp "$work/256.png" "$icons/128x128@2x.png"
# The desktop's icon theme (hicolor) sizes that the package installs beside
# the ones above and the SVG.
for size in 16 24 48 64 512; do cp "$work/$size.png" "$icons/${size}x${size}.png"; done

# ImageMagick stamps creation and modification dates into what it writes;
# leaving them out keeps the output identical from run to run.
convert "$work/16.png" "$work/32.png" "$work/48.png" "$work/256.png" \
  -define png:exclude-chunks=date,time +set date:create +set date:modify "$icons/icon.ico"

python3 "$root/tools/icon_files.py" icns "$icons/icon.icns" \
  "icp4=$work/16.png" "icp5=$work/32.png" "ic07=$work/128.png" "ic08=$work/256.png" "ic09=$work/512.png"

python3 "$root/tools/icon_files.py" rgba-cpp "$work/32.png" "$root/src/context/default_icon.cpp"
