#!/bin/sh
# The host program against a misbehaving simulated scanner: each case ends within bounded time with
# its exit status and message, and leaves only whole pages behind. A host that hangs is stopped after
# two minutes (and fails its case).
. "$(dirname "$0")/../support/host_test.sh"
small="--pictures no --resolution 100 --width 6 --length 8"

# expect NAME STATUS MESSAGE FILES CONFIG [HOST OPTIONS...]: runs the host with the simulator
# configuration lines CONFIG and checks its exit status, that standard error holds MESSAGE, and that
# the output folder holds exactly FILES (names, space-separated, sorted).
expect() {
    name=$1 status=$2 message=$3 files=$4 config=$5
    shift 5
    rm -rf "$dir/out"
    printf '[\\\\.\\Usbscan0]\n%b\n' "$config" > "$dir/sim.conf"
    SCAN_SIM_CONFIG="$dir/sim.conf" timeout 120 "$host" --out "$dir/out" "$@" > "$dir/stdout" 2> "$dir/err"
    got=$?
    [ "$got" -eq "$status" ] || fail "$name: exit $got, want $status: $(cat "$dir/err")"
    [ -z "$message" ] || grep -q -- "$message" "$dir/err" || fail "$name: message: $(cat "$dir/err")"
    left=$(ls -A "$dir/out" | tr '\n' ' ' | sed 's/ $//')
    [ "$left" = "$files" ] || fail "$name: files left: '$left', want '$files'"
}

bad="the scanner did not answer as it should"
expect "unknown status on every read" 1 "receiving the page failed: $bad" "" \
    "read_limit = 20\nfault = READ from=2 count=0 status=0x30" $small
expect "unknown status on scan" 1 "scanning failed: $bad .*\[result 136\]" "" "fault = SCAN status=0x30" $small
expect "transport failure mid-page" 1 "receiving the page failed: $bad" "" \
    "read_limit = 20\nfault = READ from=3 read_error=31" $small
expect "more data than the page (file)" 1 "receiving the page failed: $bad" "" "fault = READ over=600" $small
expect "more data than the page (memory)" 1 "the scanner sent 693 bytes for a page of 93" "" \
    "fault = READ over=600" $small --mode memory --compression raw
expect "stream ended early" 1 "the scanner's stream ended early, or the disk is full \[result 145\]" "" \
    "read_limit = 100\nfault = READ from=2 flags=0x4D" $small --type gray --format jpeg
for mode in file memory; do
    expect "no data ($mode)" 1 "no data from the scanner for 0.[3-9] s; the page was cancelled" "" \
        "not_ready_reads = 1000000000" $small --mode $mode --stall 300
done
# Waiting for data does not spin: two more seconds of waiting cost under 0.3 s of processor time.
if [ -x /usr/bin/time ]; then
    printf '[\\\\.\\Usbscan0]\nnot_ready_reads = 1000000000\n' > "$dir/wait.conf"
    for stall in 300 2300; do
        SCAN_SIM_CONFIG="$dir/wait.conf" /usr/bin/time -f "%U %S" -o "$dir/cpu$stall" timeout 120 "$host" \
            --out "$dir/wait" $small --stall $stall 2> /dev/null
    done
    { tail -n 1 "$dir/cpu300"; tail -n 1 "$dir/cpu2300"; } | awk '{ t[NR] = $1 + $2 } END { exit !(t[2] - t[1] < 0.3) }' \
        || fail "waiting spins: $(cat "$dir/cpu300" "$dir/cpu2300")"
fi
expect "no line width" 1 "no data from the scanner for 0.[3-9] s; the page was cancelled" "" \
    "line_width_delay = 1000000000" $small --stall 300
# The first page is whole and stays; the second fails.
expect "second page fails" 1 "receiving the page failed" "page-001.tif" \
    "sheets = 0\nfault = READ from=2 count=0 status=0x30" $small --pages 2

# The scanner fails after the end of the page: the whole page stays under its name.
expect "scan result after the page" 1 "reading the scan result failed: hardware error" "page-001.tif" \
    "fault = GET_INFO from=3 count=0 check key=4 asc=0x44 ascq=0" $small
grep -q "^page 1: $dir/out/page-001.tif  TIFF  MMR  (no scan result)" "$dir/stdout" || fail "page line: $(cat "$dir/stdout")"
if command -v tiffinfo > /dev/null; then
    tiffinfo "$dir/out/page-001.tif" 2>&1 | grep -q "Image Length: 31" || fail "kept page: $(tiffinfo "$dir/out/page-001.tif" 2>&1)"
fi

# Memory transfer of the scanner's streams gives the files file transfer gives.
if command -v djpeg > /dev/null && command -v tiffinfo > /dev/null; then
    for mode in file memory; do
        expect "jpeg stream ($mode)" 0 "" "page-001.jpg" "" $small --type gray --format jpeg --mode $mode
        [ "$(djpeg -pnm "$dir/out/page-001.jpg" 2> "$dir/djpeg" | head -c 8)" = "$(printf "P5\n24 31")" ] \
            || fail "djpeg ($mode): $(cat "$dir/djpeg")"
        expect "tiff stream ($mode)" 0 "" "page-001.tif" "" $small --type color --format tiff6 --mode $mode
        tiffinfo "$dir/out/page-001.tif" > "$dir/info" 2>&1 || fail "tiffinfo ($mode): $(cat "$dir/info")"
        grep -q "Image Length: 31" "$dir/info" || fail "tiffinfo ($mode): $(cat "$dir/info")"
        ! grep -q "rror\|arning" "$dir/info" || fail "tiffinfo ($mode): $(cat "$dir/info")"
        # A page longer than a stream can say gets the longest height a stream says.
        expect "long jpeg stream ($mode)" 0 "" "page-001.jpg" "" --pictures no --resolution 300 --width 2 \
            --length 6000 --type gray --format jpeg --mode $mode
        [ "$(djpeg -pnm "$dir/out/page-001.jpg" | head -c 12)" = "$(printf 'P5\n24 65500')" ] || fail "long page ($mode)"
    done
fi

# A full disk in memory transfer: the partial page goes.
( trap '' XFSZ; ulimit -f 100; expect "full disk" 1 "writing $dir/out/page-001.raw8 failed" "" "" \
    --pictures no --mode memory --type gray --resolution 300 ) || exit 1

# A scanner held by another scanhost: the second waits --timeout for it, then says why; SIGTERM
# cancels the first one's page.
printf '[\\\\.\\Usbscan0]\nnot_ready_reads = 1000000000\n' > "$dir/slow.conf"
rm -rf "$dir/out" "$dir/out2"
SCAN_SIM_CONFIG="$dir/slow.conf" "$host" --out "$dir/out" $small --stall 60000 2> "$dir/err1" &
first=$!
for i in $(seq 100); do
    [ -n "$(ls -A "$dir/out"/.scanhost-* 2> /dev/null)" ] && break
    sleep 0.05
done
[ -n "$(ls -A "$dir/out"/.scanhost-* 2> /dev/null)" ] || fail "the first scanhost did not start its page"
timeout 120 "$host" --out "$dir/out2" $small --timeout 300 2> "$dir/err2"
[ $? -eq 1 ] || fail "held scanner: exit status"
grep -q "opening the scanner failed: the scanner is in use by another program.*\[result 130\]" "$dir/err2" \
    || fail "held scanner: $(cat "$dir/err2")"
kill -TERM $first
wait $first
[ $? -eq 1 ] || fail "SIGTERM: exit status"
grep -q "interrupted by signal 15; page 1 cancelled" "$dir/err1" || fail "SIGTERM: $(cat "$dir/err1")"
[ -z "$(ls -A "$dir/out")" ] || fail "SIGTERM left $(ls -A "$dir/out")"
echo ok
