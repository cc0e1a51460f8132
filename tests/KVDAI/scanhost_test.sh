#!/bin/sh
# The host program end to end against the simulated scanner: the default pages, a wrong command
# line, a scanner that is not there and a jam, by exit status and by what the files hold.
. "$(dirname "$0")/../support/host_test.sh"

"$host" --help | grep -q -- "--compression C" || fail "--help lists the options"
"$host" --out "$dir/scans" > "$dir/out1" || fail "bilevel page: exit $?"
grep -q "^page 1: $dir/scans/page-001.tif  TIFF  MMR  2480 x 3508  300 x 300 dpi" "$dir/out1" || fail "page line: $(cat "$dir/out1")"
if need tiffinfo; then
    tiffinfo "$dir/scans/page-001.tif" 2>&1 | grep -q "CCITT Group 4" || fail "tiffinfo"
fi
grep -q "^  info: 2480 x 3508 pixels, 300 x 300 dpi (11811 x 11811 pixels per metre), 1 bit x 1 sample" "$dir/out1" \
    || fail "info line: $(cat "$dir/out1")"
if need identify; then
    [ "$(identify -format '%w %h %z' "$dir/scans/page-001-tif-preview.bmp")" = "723 1024 8" ] || fail "preview"
    [ "$(identify -format '%w %h' "$dir/scans/page-001-tif.bmp")" = "2480 3508" ] || fail "page BMP"
fi
[ ! -e "$dir/scans/page-001-tif-converted.jpg" ] || fail "a bilevel page has no JPEG picture"
"$host" --type color --format jpeg --out "$dir/scans" > "$dir/out2" || fail "colour page: exit $?"
grep -q "^  jpeg: $dir/scans/page-001-jpg-converted.jpg" "$dir/out2" || fail "jpeg line: $(cat "$dir/out2")"
if need identify; then
    [ "$(identify -format '%w %h' "$dir/scans/page-001-jpg-preview.bmp")" = "723 1024" ] || fail "colour preview"
    identify -regard-warnings "$dir/scans/page-001-jpg.bmp" > /dev/null || fail "colour page BMP"
fi
if need djpeg; then
    [ "$(djpeg -pnm "$dir/scans/page-001-jpg-converted.jpg" | head -c 16)" = "$(printf 'P6\n2480 3508\n255')" ] \
        || fail "djpeg of the converted page"
    [ "$(djpeg -pnm "$dir/scans/page-001.jpg" | head -c 16)" = "$(printf 'P6\n2480 3508\n255')" ] || fail "djpeg"
fi
"$host" --pages nine > /dev/null 2>&1; [ $? -eq 2 ] || fail "bad option value: exit 2"
"$host" --scanner NOBODY --out "$dir/scans" 2> "$dir/err" && fail "missing scanner succeeded"
grep -q "opening the scanner failed" "$dir/err" || fail "missing scanner message: $(cat "$dir/err")"
printf '[\\\\.\\Usbscan0]\njam_at = 100000\n' > "$dir/sim.conf"
SCAN_SIM_CONFIG="$dir/sim.conf" "$host" --out "$dir/jam" 2> "$dir/err" && fail "jam succeeded"
grep -q "receiving the page failed: paper jam (sense 0x03800100)" "$dir/err" || fail "jam message: $(cat "$dir/err")"
[ -z "$(ls "$dir/jam")" ] || fail "jam left files"
echo ok
