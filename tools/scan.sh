#!/usr/bin/env bash
# Installs what is missing, builds the libraries and the host program, and scans two pages from the
# simulated scanner into a folder: a bilevel A4 page at 300 dpi as an MMR (Group 4) TIFF written by the
# raster library, and a colour A4 page at 300 dpi as the scanner's own JPEG stream. After each page the
# host turns it into pictures through librastgate.so: a preview bitmap in a 1024 x 1024 box, the page as a
# BMP file and, for the colour page, as a JPEG file; the last lines name the files to open.
# Usage: tools/scan.sh [output folder, default scans]
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
install_missing_packages

out=${1:-scans}
build=build/scan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCAN_TESTS=OFF
cmake --build "$build" --target scanhost
"$build/scanhost" --out "$out"
"$build/scanhost" --type color --format jpeg --out "$out"
echo "Pictures to open:"
for f in "$out"/page-001-tif-preview.bmp "$out"/page-001-tif.bmp "$out"/page-001-jpg-preview.bmp \
         "$out"/page-001-jpg.bmp "$out"/page-001-jpg-converted.jpg; do
  echo "  $f"
done
