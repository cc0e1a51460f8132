#!/bin/sh
# The host program against a misbehaving simulated scanner: each case ends within bounded time with
# its exit status and message, and leaves only whole pages behind. A host that hangs is stopped after
# two minutes (and fails its case). Argument 2: hold_thread (tests/host/hold_thread.c).
. "$(dirname "$0")/../support/host_test.sh"
hold=$2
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
# Waiting for data does not spin: in two more seconds of waiting the host asks the scanner fewer
# than 200 times in file transfer (about 140: the library pauses 20 ms after each read that brought
# nothing, and the host looks at the page's progress every tenth of a second) and fewer than 50 in
# memory transfer (about 20: the host's pauses grow from 20 to 100 ms), where a host that polls
# without pausing asks thousands of times (hundreds at a load of 30). A count, not a time: load
# only lowers it.
printf '[\\\\.\\Usbscan0]\nnot_ready_reads = 1000000000\ncommand_count_file = %s/count\n' "$dir" > "$dir/wait.conf"
for case in "file 200" "memory 50"; do
    set -- $case
    mode=$1 most=$2 asked=
    for stall in 300 2300; do
        SCAN_SIM_CONFIG="$dir/wait.conf" timeout 120 "$host" --out "$dir/wait" $small --stall $stall --mode $mode \
            2> /dev/null
        asked="$asked $(cat "$dir/count")"
    done
    set -- $asked
    [ $(($2 - $1)) -lt $most ] || fail "waiting spins ($mode): $1 commands, $2 with 2 s more of waiting"
done
expect "no line width" 1 "no data from the scanner for 0.[3-9] s; the page was cancelled" "" \
    "line_width_delay = 1000000000" $small --stall 300
# Reads that bring less than a line (512 of 1,477 bytes) keep file transfer as fast as memory
# transfer: a poll that brought data is progress, though neither the page file nor the scanner's
# line count shows it (such polls once paused 20-100 ms each: 7 s against 3 s). Such a pause shows
# in no count the test can read, and at a load of 30 a poll takes about as long as one: file
# transfer's time is compared with that of memory transfer, whose polls a load slows alike.
for mode in memory file; do
    start=$(date +%s%N)
    expect "short reads ($mode)" 0 "" "$([ $mode = file ] && echo page-001.tif || echo page-001.raw1)" \
        "read_limit = 512" --pictures no --resolution 300 --width 1000 --length 6 --mode $mode
    eval "took_$mode=$((($(date +%s%N) - start) / 1000000))"
done
[ "$took_file" -le $((took_memory * 3 / 2 + 500)) ] \
    || fail "short reads: file transfer $took_file ms, memory transfer $took_memory ms"
# A scanner that answers every other read busy (the library waits a second and asks again) brings
# data slower than a poll a second: each poll that brings data is progress, and the page is whole
# (file transfer once looked for progress every eighth poll only, and cancelled the page as stalled).
for mode in file memory; do
    expect "slow scanner ($mode)" 0 "" "$([ $mode = file ] && echo page-001.tif || echo page-001.raw1)" \
        "read_limit = 12\nfault = READ from=2 busy\nfault = READ from=4 busy\nfault = READ from=6 busy" \
        $small --stall 2000 --mode $mode
done
# In file transfer a TIFF page file written from bilevel lines shows the page's progress by whole
# lines only (25 bytes here): a scanner that sends less than a line within --stall is taken for
# stalled. Raw lines come into the page file byte by byte, as in memory transfer, and the page is
# whole. The scanner sends 15 bytes a second (every other read answered busy: the library waits a
# second).
slow_bytes="read_limit = 15$(for k in 2 4 6 8 10 12 14 16; do printf '\\nfault = READ from=%s busy' $k; done)"
expect "less than a line (TIFF)" 1 "no data from the scanner for 1.[0-9] s; the page was cancelled" "" "$slow_bytes" \
    --pictures no --resolution 50 --width 100 --length 1 --stall 1000
expect "less than a line (raw lines)" 0 "" "page-001.raw1" "$slow_bytes" \
    --pictures no --resolution 50 --width 100 --length 1 --stall 1000 --compression raw
# An uncompressed page file holds the 210 bytes the TIFF writer puts before the image, and the
# image: the page whose file holds exactly 2,147,483,647 bytes fits (it gets as far as opening the
# scanner, here one that is not installed), one 11 bytes larger does not (below).
expect "uncompressed page" 0 "" "page-001.tif" "" $small --compression none
[ "$(wc -c < "$dir/out/page-001.tif")" -eq $((210 + 3 * 31)) ] \
    || fail "uncompressed page: $(wc -c < "$dir/out/page-001.tif") bytes, want 210 and the image's 93"
expect "page as large as a page file" 1 'opening the scanner failed: no scanner named "NOPE" is installed' "" "" \
    --pictures no --resolution 1095 --width 651 --length 14196 --compression none --scanner NOPE
"$host" --help | grep -q "at most 2,147,483,647 bytes (2 GiB)" || fail "--help names no page file limit"
# An uncompressed page larger than a page file can hold (its 2,147,483,448 bytes and the TIFF
# header) is refused before the scanner is opened, not after the whole page was received: the
# scanner takes no command, and nothing is written.
rm -f "$dir/count"
( trap '' XFSZ; ulimit -f 1000; expect "page larger than a page file" 1 \
    "the page of 47643 x 360558 pixels does not fit in a page file: .* pass the 2,147,483,647 bytes a page file holds" \
    "" "command_count_file = $dir/count" --pictures no --resolution 666 --width 1817 --length 13751 \
    --compression none ) || exit 1
[ "$(cat "$dir/count" 2> /dev/null || echo 0)" -eq 0 ] \
    || fail "page larger than a page file: refused after $(cat "$dir/count") commands to the scanner"
# The first page is whole and stays; the second fails.
expect "second page fails" 1 "receiving the page failed" "page-001.tif" \
    "sheets = 0\nfault = READ from=2 count=0 status=0x30" $small --pages 2

# The scanner fails after the end of the page: the whole page stays under its name.
expect "scan result after the page" 1 "reading the scan result failed: hardware error" "page-001.tif" \
    "fault = GET_INFO from=3 count=0 check key=4 asc=0x44 ascq=0" $small
grep -q "^page 1: $dir/out/page-001.tif  TIFF  MMR  (no scan result)" "$dir/stdout" || fail "page line: $(cat "$dir/stdout")"
if need tiffinfo; then
    tiffinfo "$dir/out/page-001.tif" 2>&1 | grep -q "Image Length: 31" || fail "kept page: $(tiffinfo "$dir/out/page-001.tif" 2>&1)"
fi
# The scan result (3) or the paper size after it (4) answered without data: a failed answer, no
# figures of zeros.
for from in 3 4; do
    expect "scan result without data ($from)" 1 "reading the scan result failed: $bad .*\[result 136\]" \
        "page-001.tif" "fault = GET_INFO from=$from status=0" $small
done
# A scanner of a name that is not installed is not waited for (a wait would outlast the timeout).
expect "no such scanner" 1 'opening the scanner failed: no scanner named "NOPE" is installed' "" "" $small \
    --scanner NOPE --timeout 600000

# A host started with standard streams closed opens /dev/null on them before anything else, so that
# no file of its own takes their numbers: with output and error closed its message once went into
# the lock's .mutex file, with input closed too its page lines. Its lines are thrown away (a
# standard output closed from the start is no reader gone) and the run is the one it makes with
# its streams open: the same exit status, the same files, each byte for byte.
# closed NAME REDIRECTIONS STATUS CONFIG [HOST OPTIONS...]: runs the host with CONFIG and its
# streams open, then with REDIRECTIONS, and checks both.
closed() {
    name=$1 redirections=$2 status=$3 config=$4
    shift 4
    printf '[\\\\.\\Usbscan0]\n%b\n' "$config" > "$dir/sim.conf"
    for run in open closed; do
        rm -rf "$dir/$run" "$SCAN_RUNTIME_DIR"
        [ $run = open ] && streams='> /dev/null 2> "$dir/err"' || streams=$redirections
        eval 'SCAN_SIM_CONFIG="$dir/sim.conf" timeout 120 "$host" --out "$dir/$run" "$@"' "$streams"
        got=$?
        [ $got -eq "$status" ] || fail "$name ($run streams): exit $got, want $status$([ $run = closed ] || echo ": $(cat "$dir/err")")"
    done
    [ -n "$(ls "$SCAN_RUNTIME_DIR"/*.mutex)" ] || fail "$name: no lock file"
    ! grep -l -e scanhost -e "page 1" "$SCAN_RUNTIME_DIR"/* || fail "$name: the lock files hold the host's text"
    [ "$(ls -A "$dir/closed")" = "$(ls -A "$dir/open")" ] \
        || fail "$name: files left: '$(ls -A "$dir/closed")', want '$(ls -A "$dir/open")'"
    for file in $(ls "$dir/open"); do
        cmp "$dir/closed/$file" "$dir/open/$file" || fail "$name: $file differs"
    done
}
closed "output and error closed, scan fails" ">&- 2>&-" 1 "fault = SCAN status=0x30" $small
closed "all closed, file transfer and pictures" "<&- >&- 2>&-" 0 "" $small --pictures yes
closed "all closed, memory transfer" "<&- >&- 2>&-" 0 "" $small --mode memory

# Memory transfer of the scanner's streams gives the files file transfer gives.
for mode in file memory; do
    expect "jpeg stream ($mode)" 0 "" "page-001.jpg" "" $small --type gray --format jpeg --mode $mode
    if need djpeg; then
        [ "$(djpeg -pnm "$dir/out/page-001.jpg" 2> "$dir/djpeg" | head -c 8)" = "$(printf "P5\n24 31")" ] \
            || fail "djpeg ($mode): $(cat "$dir/djpeg")"
    fi
    expect "tiff stream ($mode)" 0 "" "page-001.tif" "" $small --type color --format tiff6 --mode $mode
    if need tiffinfo; then
        tiffinfo "$dir/out/page-001.tif" > "$dir/info" 2>&1 || fail "tiffinfo ($mode): $(cat "$dir/info")"
        grep -q "Image Length: 31" "$dir/info" || fail "tiffinfo ($mode): $(cat "$dir/info")"
        ! grep -q "rror\|arning" "$dir/info" || fail "tiffinfo ($mode): $(cat "$dir/info")"
    fi
    # A page longer than a stream can say gets the longest height a stream says.
    expect "long jpeg stream ($mode)" 0 "" "page-001.jpg" "" --pictures no --resolution 300 --width 2 \
        --length 6000 --type gray --format jpeg --mode $mode
    grep -q " 24 x 65500  300 x 300 dpi  [0-9]* bytes  (the file holds the first 65500 of the 70866 lines scanned)$" \
        "$dir/stdout" || fail "long page line ($mode): $(cat "$dir/stdout")"
    if need djpeg; then
        [ "$(djpeg -pnm "$dir/out/page-001.jpg" | head -c 12)" = "$(printf 'P5\n24 65500')" ] || fail "long page ($mode)"
    fi
done

# A fixed record that comes short (here without any data) when the scanner is opened (the first
# mode page) or locked (the mode page after the change of mode) is the scanner's fault, not a
# missing scanner.
short_record="the scanner did not answer as it should (.*less data than asked for"
expect "short record at open" 1 "opening the scanner failed: $short_record.*\[result 136\]" "" \
    "fault = MODE_SENSE status=0" $small
expect "short record at lock" 1 "locking the scanner failed: $short_record.*\[result 136\]" "" \
    "fault = MODE_SENSE from=4 status=0" $small

# A page whose data come short (a READ brings fewer bytes than the scanner counts as sent) is no
# page: nothing is reported or left, whichever the transfer and the data.
lost="read_limit = 60\nlost_bytes = 10"
expect "short page (memory, lines)" 1 "receiving the page failed: the scanner sent 83 bytes of a page of 93" "" \
    "$lost" $small --mode memory --compression raw
expect "short page (memory, stream)" 1 "receiving the page failed: the scanner sent [0-9]* bytes of a page of" "" \
    "$lost" $small --mode memory --type gray --format jpeg
[ ! -s "$dir/stdout" ] || fail "short page (memory): $(cat "$dir/stdout")"
expect "short page (file, TIFF)" 1 "receiving the page failed: $short_record.*\[result 136\]" "" "$lost" $small
expect "short page (file, stream)" 1 "receiving the page failed: $short_record.*\[result 136\]" "" "$lost" $small \
    --type gray --format jpeg
[ ! -s "$dir/stdout" ] || fail "short page (file): $(cat "$dir/stdout")"

# A full disk in memory transfer: the partial page goes; in file transfer too, said with the page
# file's limit, which a compressed page meets only as it is written. A picture cut short goes (the
# preview of 742,454 bytes passes the limit in blocks of 512 or 1024 bytes); the page stays.
( trap '' XFSZ; ulimit -f 100; expect "full disk" 1 "writing $dir/out/.scanhost-[0-9]*/page-001.raw8 failed" "" "" \
    --pictures no --mode memory --type gray --resolution 300 ) || exit 1
( trap '' XFSZ; ulimit -f 100; expect "full disk (file)" 1 \
    "cannot write the page file: the disk is full, or the page passes the 2,147,483,647 bytes a page file holds \[result 145\]" \
    "" "" --pictures no --compression none --resolution 300 ) || exit 1
( trap '' XFSZ; ulimit -f 700; expect "full disk (pictures)" 1 "File too large" "page-001.jpg" "" \
    --type gray --format jpeg --resolution 100 ) || exit 1

# Memory transfer writes the page as it comes: its peak is file transfer's (where the library
# writes the page); a page held whole would add about twice the stream's 8 MB.
if need /usr/bin/time; then
    for mode in file memory; do
        rm -rf "$dir/peak"
        /usr/bin/time -f "%M" -o "$dir/peak-$mode" "$host" --out "$dir/peak" --pictures no --type color \
            --format jpeg --width 200 --length 2400 --mode $mode > /dev/null 2>&1 || fail "peak ($mode): exit $?"
    done
    [ "$(tail -n 1 "$dir/peak-memory")" -lt "$(($(tail -n 1 "$dir/peak-file") + 4096))" ] \
        || fail "memory transfer peak $(tail -n 1 "$dir/peak-memory") KB, file transfer $(tail -n 1 "$dir/peak-file") KB"
fi

# A background job of a script starts with SIGINT ignored, and the host keeps it so: the cases that
# send SIGINT start it with the signal's default action.
default_int="env --default-signal=INT"
# start_host NAME CONFIG-FILE [HOST OPTIONS...]: runs the host in the background into $dir/NAME
# (output $dir/NAME.out, $dir/NAME.err), through the command $launch when set, sets $pid, and waits
# until its staging folder holds a file.
start_host() {
    name=$1 config=$2
    shift 2
    rm -rf "$dir/$name"
    SCAN_SIM_CONFIG="$config" ${launch:-} "$host" --out "$dir/$name" "$@" > "$dir/$name.out" 2> "$dir/$name.err" &
    pid=$!
    for i in $(seq 500); do
        for file in "$dir/$name"/.scanhost-*/*; do
            [ -e "$file" ] && return
        done
        sleep 0.02
    done
    fail "$name: the host did not start its page"
}
printf '[\\\\.\\Usbscan0]\nnot_ready_reads = 1000000000\n' > "$dir/slow.conf"
printf '[\\\\.\\Usbscan0]\nnot_ready_reads = 20\n' > "$dir/late.conf"
# A host run with SCAN_REGISTRY="$dir/log.reg" keeps the library's debug log in $dir/log;
# released: that log says that the scanner was released (its UNLOCK was answered).
printf '[HKLM\\Software\\Korvale\\Tessivar]\nDebugLogSwitch = dword:1\nDebugLogPath = sz:%s/log\n' "$dir" > "$dir/log.reg"
new_log() { rm -rf "$dir/log" && mkdir "$dir/log"; }
released() { tr -d '\000' < "$dir/log/scangate.log" 2> /dev/null | grep -q 'daiUnLock\] IF State\[1\]'; }

# The output folder removed mid-page: no page is reported, and the message names the page's file.
for mode in file memory; do
    start_host gone "$dir/late.conf" $small --mode $mode
    rm -rf "$dir/gone"
    wait $pid
    [ $? -eq 1 ] || fail "folder removed ($mode): exit status"
    grep -q "scanhost: .*$dir/gone/.scanhost-[0-9]*/[^ ]* .*No such file or directory" "$dir/gone.err" \
        || fail "folder removed ($mode): $(cat "$dir/gone.err")"
    [ ! -s "$dir/gone.out" ] || fail "folder removed ($mode): $(cat "$dir/gone.out")"
done

# SIGHUP ends the host as SIGTERM does; SIGKILL leaves the unfinished page only in the staging folder.
start_host hup "$dir/slow.conf" $small --mode memory
kill -HUP $pid
wait $pid
[ $? -eq 1 ] || fail "SIGHUP: exit status"
grep -q "interrupted by signal 1 (SIGHUP); page 1 cancelled" "$dir/hup.err" || fail "SIGHUP: $(cat "$dir/hup.err")"
[ -z "$(ls -A "$dir/hup")" ] || fail "SIGHUP left $(ls -A "$dir/hup")"
start_host kill "$dir/slow.conf" $small --mode memory
kill -KILL $pid
{ wait $pid; } 2> /dev/null
[ -z "$(ls "$dir/kill")" ] || fail "SIGKILL left $(ls "$dir/kill")"

# A scanner that answers the page's cancel or its release busy, or not at all, keeps the host only
# until its deadline, 4 s after a signal (it would keep it half a minute, or for ever), and a second
# signal a second later ends it at once (not 3 s later, at the deadline); either way the staging
# folder goes and the message says that the scanner may not have been released. The bounds leave
# the deadline's timer seconds to end the host on a busy machine.
ms() { echo $(($(date +%s%N) / 1000000)); }
# Each case: the signals, the time the host may take after the last (ms), the command and its answer.
for case in "1 10000 CANCEL busy" "1 10000 UNLOCK busy" "1 10000 CANCEL silent" "2 2000 CANCEL busy"; do
    set -- $case
    printf '[\\\\.\\Usbscan0]\nnot_ready_reads = 1000000000\nfault = %s count=0 %s\nfault = UNLOCK count=0 %s\n' \
        "$3" "$4" "$4" > "$dir/answer.conf"
    start_host answer "$dir/answer.conf" $small --mode memory
    kill -TERM $pid
    [ "$1" = 1 ] || { sleep 1; kill -TERM $pid; }
    start=$(ms)
    wait $pid
    status=$? took=$(($(ms) - start))
    [ $status -eq 1 ] && [ $took -lt $2 ] || fail "$case: exit status $status after $took ms: $(cat "$dir/answer.err")"
    grep -q "interrupted by signal 15 (SIGTERM); .*the scanner .*may not have been released" "$dir/answer.err" \
        || fail "$case: $(cat "$dir/answer.err")"
    [ -z "$(ls -A "$dir/answer")" ] || fail "$case left $(ls -A "$dir/answer")"
done
# The reader of standard output goes mid-page and the scanner answers the cancel and the release
# busy: the host ends at its deadline, and its message is whole, with its newline (it was once cut
# at 128 bytes).
printf '[\\\\.\\Usbscan0]\nread_limit = 4096\nfault = CANCEL count=0 busy\nfault = UNLOCK count=0 busy\n' \
    > "$dir/busy.conf"
mkfifo "$dir/reader"
rm -rf "$dir/deadline"
SCAN_SIM_CONFIG="$dir/busy.conf" "$host" --out "$dir/deadline" --pictures no --size a0 --resolution 600 \
    > "$dir/reader" 2> "$dir/deadline.err" &
pid=$!
exec 3< "$dir/reader"
for i in $(seq 500); do
    ls "$dir/deadline"/.scanhost-*/* > /dev/null 2>&1 && break
    sleep 0.02
done
start=$(ms)
exec 3<&-
wait $pid
status=$? took=$(($(ms) - start))
[ $status -eq 1 ] && [ $took -lt 10000 ] || fail "reader gone, scanner busy: exit status $status after $took ms"
printf 'scanhost: interrupted by signal 13 (SIGPIPE, standard output closed); the scanner did not answer in time and may not have been released\n' \
    | cmp -s - "$dir/deadline.err" || fail "reader gone, scanner busy: $(od -c "$dir/deadline.err")"
[ -z "$(ls -A "$dir/deadline")" ] || fail "reader gone, scanner busy: left $(ls -A "$dir/deadline")"

# A standard output closed by its reader ends the host as a signal does, as soon as the reader goes:
# the pages written stay, the page in progress is cancelled (it once went on to its end), the rest
# are not scanned, the scanner is released, and nothing else is left (each page waits for its data
# about a second).
for mode in file memory; do
    rm -rf "$dir/head"
    new_log
    printf '[\\\\.\\Usbscan0]\nnot_ready_reads = %s\n' $([ $mode = file ] && echo 50 || echo 12) > "$dir/head.conf"
    { SCAN_SIM_CONFIG="$dir/head.conf" SCAN_REGISTRY="$dir/log.reg" timeout 120 "$host" --out "$dir/head" $small \
        --pages 3 --mode $mode 2> "$dir/head.err"; echo $? > "$dir/head.status"; } | head -n 1 > /dev/null
    [ "$(cat "$dir/head.status")" -eq 1 ] || fail "closed output ($mode): exit status $(cat "$dir/head.status")"
    grep -q "interrupted by signal 13 (SIGPIPE, standard output closed)" "$dir/head.err" \
        || fail "closed output ($mode): $(cat "$dir/head.err")"
    left=$(echo $(ls -A "$dir/head"))
    [ "$left" = "$([ $mode = file ] && echo page-001.tif || echo page-001.raw1)" ] \
        || fail "closed output ($mode) left $left"
    released || fail "closed output ($mode): the scanner was not released"
done
# A reader that goes after the host's last line (head -n 1 of a one-page run; head -n 4 or 5 of one
# with pictures, whose last line is the last picture's) has had all of it: no interruption, the
# run ends 0 and says nothing more. The host once took it for a closed output in a quarter to a half of
# such runs, and ended before releasing the scanner: five runs of each, all at once (each with a
# scanner of its own).
printf '[\\\\.\\Usbscan0]\n' > "$dir/plain.conf"
runs=0
for variant in "1 --mode file" "1 --mode memory" "4 --pictures yes" "5 --pictures yes --type gray --format jpeg"; do
    for run in 1 2 3 4 5; do
        runs=$((runs + 1))
        last="$dir/last$runs"
        mkdir "$last"
        echo "$variant" > "$last/variant"
        (
            set -- $variant
            lines=$1
            shift
            { SCAN_RUNTIME_DIR="$last/run" SCAN_SIM_CONFIG="$dir/plain.conf" timeout 120 "$host" --out "$last/out" \
                $small "$@" 2> "$last/err"; echo $? > "$last/status"; } | head -n $lines > /dev/null
        ) &
    done
done
wait
for run in $(seq $runs); do
    last="$dir/last$run"
    [ "$(cat "$last/status")" -eq 0 ] && [ ! -s "$last/err" ] \
        || fail "reader gone after the last line ($(cat "$last/variant")): exit status $(cat "$last/status"): $(cat "$last/err")"
done

# A host stopped (SIGSTOP, as Ctrl-Z) for longer than --stall while it waits for the page's data,
# then continued: the time it was stopped is not the scanner's, and the page is whole. The scanner
# sends the page's first 12 bytes, then has no data for about 1.2 s (60 reads in file transfer, 14
# in memory transfer, where the host's pauses between reads grow); the host is stopped in that time.
for case in "file 60" "memory 14"; do
    set -- $case
    printf '[\\\\.\\Usbscan0]\nread_limit = 12\nfault = READ from=2 count=%s status=0\n' $2 > "$dir/stop.conf"
    start_host stop "$dir/stop.conf" $small --stall 2000 --mode $1
    sleep 0.3
    kill -STOP $pid
    sleep 2.5
    kill -CONT $pid
    wait $pid
    [ $? -eq 0 ] || fail "stopped host ($1): exit status: $(cat "$dir/stop.err")"
    [ "$(ls -A "$dir/stop")" = "$([ $1 = file ] && echo page-001.tif || echo page-001.raw1)" ] \
        || fail "stopped host ($1) left $(ls -A "$dir/stop")"
done
# The same stop with the host's watch thread held (hold_thread, through ptrace) from before the stop
# until half a second after the continue, as on a busy machine where it runs late: the main thread
# runs first after the continue and counts the stop itself (it once waited a tenth of a second for
# the watch thread, then took the whole stop for the scanner's silence and cancelled the page). The
# scanner is silent for about 2 s here (100 reads in file transfer, 22 in memory transfer), which
# outlasts the hold, so that the host ends with the thread let go; --stall 3000, a stop of 3.5 s.
mkfifo "$dir/hold"
for case in "file 100" "memory 22"; do
    set -- $case
    printf '[\\\\.\\Usbscan0]\nread_limit = 12\nfault = READ from=2 count=%s status=0\n' $2 > "$dir/held.conf"
    rm -f "$dir/held.hold"
    start_host held "$dir/held.conf" $small --stall 3000 --mode $1
    watch=$(ls "/proc/$pid/task" | grep -vx "$pid")
    [ $(echo $watch | wc -w) -eq 1 ] || fail "held watch thread ($1): threads besides the main one: $watch"
    "$hold" $watch > "$dir/held.hold" 2>&1 < "$dir/hold" &
    holder=$!
    exec 5> "$dir/hold"
    while [ ! -s "$dir/held.hold" ] && kill -0 $holder 2> /dev/null; do sleep 0.01; done
    if [ "$(cat "$dir/held.hold")" != held ]; then
        exec 5>&-
        wait $holder
        status=$?
        kill -TERM $pid
        wait $pid
        [ $status -eq 77 ] || fail "held watch thread ($1): hold_thread: exit status $status: $(cat "$dir/held.hold")"
        echo "skipped: the cases with the watch thread held: $(cat "$dir/held.hold")"
        break
    fi
    sleep 0.3
    kill -STOP $pid
    sleep 3.5
    kill -CONT $pid
    sleep 0.5
    exec 5>&-
    wait $holder
    status=$?
    wait $pid
    [ $? -eq 0 ] || fail "held watch thread ($1): exit status: $(cat "$dir/held.err")"
    [ $status -eq 0 ] || fail "held watch thread ($1): hold_thread: exit status $status: $(cat "$dir/held.hold")"
    [ "$(ls -A "$dir/held")" = "$([ $1 = file ] && echo page-001.tif || echo page-001.raw1)" ] \
        || fail "held watch thread ($1) left $(ls -A "$dir/held")"
done
# A host stopped and continued every tenth of a second (as a tool that throttles its processor time
# does) whose scanner has stopped sending: the time it runs counts, and the page is cancelled as
# stalled after about twice --stall (each continue once forgave all the time since the host last
# looked, and memory transfer never ended). throttle PID: stops the process for 50 ms and continues
# it for 50 ms until it ends or 20 s have passed (it ends after about 4 s, 5 s at a load of 30), and
# says how many ms that took; in bash, whose read waits without starting a process, so that the
# periods hold on a busy machine.
mkfifo "$dir/never"
throttle() {
    bash -c 'exec 3<> "$2"
        start=${EPOCHREALTIME/./}
        while read -r stat < "/proc/$1/stat" && [[ $stat != *") Z "* ]] && (( ${EPOCHREALTIME/./} - start < 20000000 )); do
            kill -STOP "$1"; read -r -t 0.05 -u 3; kill -CONT "$1"; read -r -t 0.05 -u 3
        done 2> /dev/null
        echo $(( (${EPOCHREALTIME/./} - start) / 1000 ))' throttle "$1" "$dir/never"
}
printf '[\\\\.\\Usbscan0]\nread_limit = 12\nfault = READ from=2 count=0 status=0\n' > "$dir/throttle.conf"
for mode in file memory; do
    start_host throttled "$dir/throttle.conf" $small --stall 2000 --mode $mode
    took=$(throttle $pid)
    kill -TERM $pid 2> /dev/null
    wait $pid
    status=$?
    [ $status -eq 1 ] && [ $took -lt 20000 ] && grep -q "no data from the scanner for 2\.[0-4] s" "$dir/throttled.err" \
        || fail "throttled host ($mode): exit status $status after $took ms: $(cat "$dir/throttled.err")"
    [ -z "$(ls -A "$dir/throttled")" ] || fail "throttled host ($mode) left $(ls -A "$dir/throttled")"
done

# SIGINT while the pictures are made: the picture being made goes, the whole page stays.
rm -rf "$dir/pic"
$default_int "$host" --out "$dir/pic" --type color --format jpeg --size a3 > "$dir/pic.out" 2> "$dir/pic.err" &
pid=$!
for i in $(seq 1200); do
    grep -q "^page 1" "$dir/pic.out" && break
    sleep 0.05
done
kill -INT $pid
wait $pid
[ $? -eq 1 ] || fail "SIGINT in the pictures: exit status: $(cat "$dir/pic.out" "$dir/pic.err")"
grep -q "interrupted by signal 2 (SIGINT)" "$dir/pic.err" || fail "SIGINT in the pictures: $(cat "$dir/pic.err")"
[ "$(ls -A "$dir/pic")" = "page-001.jpg" ] || fail "SIGINT in the pictures left $(ls -A "$dir/pic")"

# A scanner held by another scanhost: the second waits --timeout for it, then says why; SIGINT
# ends a third one's wait; SIGTERM cancels the first one's page.
start_host out "$dir/slow.conf" $small --stall 60000
first=$pid
timeout 120 "$host" --out "$dir/out2" $small --timeout 300 2> "$dir/err2"
[ $? -eq 1 ] || fail "held scanner: exit status"
grep -q "opening the scanner failed: the scanner is in use by another program.*\[result 130\]" "$dir/err2" \
    || fail "held scanner: $(cat "$dir/err2")"
$default_int "$host" --out "$dir/out3" $small --timeout 20000 2> "$dir/err3" &
third=$!
for i in $(seq 100); do
    [ -d "$dir/out3" ] && break
    sleep 0.05
done
sleep 0.3
kill -INT $third
wait $third
[ $? -eq 1 ] || fail "SIGINT while waiting: exit status"
grep -q "interrupted by signal 2 (SIGINT)" "$dir/err3" && ! grep -q "opening the scanner failed" "$dir/err3" \
    || fail "SIGINT while waiting: $(cat "$dir/err3")"
kill -TERM $first
wait $first
[ $? -eq 1 ] || fail "SIGTERM: exit status"
grep -q "interrupted by signal 15 (SIGTERM); page 1 cancelled" "$dir/out.err" || fail "SIGTERM: $(cat "$dir/out.err")"
[ -z "$(ls -A "$dir/out")" ] || fail "SIGTERM left $(ls -A "$dir/out")"

# A signal ignored when the host starts stays ignored (nohup; a script's background job and
# SIGINT): the page goes on to its end.
for case in "HUP nohup" "INT env --ignore-signal=INT"; do
    signal=${case%% *}
    launch=${case#* }
    start_host ignored "$dir/late.conf" $small --mode memory
    launch=
    kill -$signal $pid
    wait $pid
    [ $? -eq 0 ] || fail "ignored SIG$signal: exit status: $(cat "$dir/ignored.err")"
    [ "$(ls -A "$dir/ignored")" = "page-001.raw1" ] || fail "ignored SIG$signal left $(ls -A "$dir/ignored")"
done

# A signal while the scanner is released after the last page leaves the release the host's 4 s: a
# scanner that answers UNLOCK busy for half a minute is not released, and the host ends when they
# are up (the bound leaves their timer seconds to end it on a busy machine), with status 1; one that
# answers busy twice (2 s) is released, and the host ends with status 1 then (it once ended at once,
# the scanner not released). The page stays.
for case in "INT 0 not" "TERM 0 not" "INT 2 released"; do
    set -- $case
    printf '[\\\\.\\Usbscan0]\nfault = UNLOCK count=%s busy\n' $2 > "$dir/unlock.conf"
    rm -rf "$dir/end"
    new_log
    SCAN_SIM_CONFIG="$dir/unlock.conf" SCAN_REGISTRY="$dir/log.reg" $default_int "$host" --out "$dir/end" $small \
        > "$dir/end.out" 2> "$dir/end.err" &
    pid=$!
    for i in $(seq 200); do
        grep -q "^page 1" "$dir/end.out" && break
        sleep 0.05
    done
    sleep 0.2
    start=$(ms)
    kill -$1 $pid
    wait $pid
    status=$? took=$(($(ms) - start))
    [ $status -eq 1 ] && [ $took -lt 10000 ] || fail "$case: exit status $status after $took ms: $(cat "$dir/end.err")"
    if [ $3 = not ]; then
        grep -q "interrupted by signal [0-9]* (SIG$1); the scanner was not released" "$dir/end.err" && ! released \
            || fail "$case: $(cat "$dir/end.err")"
    else
        [ "$(cat "$dir/end.err")" = "scanhost: interrupted by signal 2 (SIGINT)" ] && released \
            || fail "$case: $(cat "$dir/end.err")"
    fi
    [ "$(ls -A "$dir/end")" = "page-001.tif" ] || fail "$case left $(ls -A "$dir/end")"
done
echo ok
