#!/bin/sh
# Where the host's output goes: an output directory too long for the paths libscangate.so makes in
# it, or in file mode one whose name is not UTF-8, is refused before the scanner is opened, as is an
# empty name, a file's, one under a file and one that is there but cannot be used, and one that fits
# scans; a standard output that refuses the page lines or the help text (other than by its reader
# going) is a write error that keeps the pages.
. "$(dirname "$0")/../support/host_test.sh"
small="--resolution 100 --width 6 --length 8"
# The simulated scanner keeps the number of commands it has taken in $dir/count (made when a run
# first opens its port): a run refused before the scanner is opened leaves none there, or 0.
printf '[\\\\.\\Usbscan0]\ncommand_count_file = %s/count\n' "$dir" > "$dir/count.conf"
asked() { cat "$dir/count" 2> /dev/null || echo 0; }

# long_out LENGTH CHAR WEIGHT: prints a path of LENGTH units under $dir/long (its parent made, the
# path itself not), CHAR counting WEIGHT units: folders of 50 CHARs as long as they fit, then one of
# ASCII letters for the rest. Passed to the shell that runs the host.
long_out='long_out() {
    path=$dir/long
    rest=$(($1 - ${#path}))
    while [ $rest -ge $((1 + 50 * $3 + 2)) ]; do
        path=$path/$(n=0; while [ $n -lt 50 ]; do printf %s "$2"; n=$((n + 1)); done)
        rest=$((rest - 1 - 50 * $3))
    done
    mkdir -p "$path"
    echo "$path/$(printf "%$((rest - 1))s" "" | tr " " o)"
}'
# run_long MODE OFFSET CHAR WEIGHT [HOST OPTIONS...]: runs the host in MODE with an output directory
# OFFSET units past the longest that fits ($dir/most), written to $dir/out.path: in file mode
# counted in bytes, the page file's path (OUT/.scanhost-PID\XXXX.tmp, the number in hex of 4 digits
# at most) of 259 bytes at most for a process id of 7 digits, the most Linux gives (so the same
# for every run, whatever its process id); in memory mode counted in UTF-16 units, 259 at most. Sets $got (exit status) and $out.
run_long() {
    rm -rf "$dir/long" "$dir/count"
    SCAN_SIM_CONFIG="$dir/count.conf" sh -c "$long_out"'
        dir=$1 host=$2 mode=$3 offset=$4 char=$5 weight=$6
        shift 6
        if [ $mode = file ]; then most=$((259 - 9 - 11 - 7)); else most=259; fi
        out=$(long_out $((most + offset)) "$char" $weight)
        echo $most > "$dir/most"
        echo "$out" > "$dir/out.path"
        exec "$host" --out "$out" --mode $mode "$@"' sh "$dir" "$host" "$@" > "$dir/stdout" 2> "$dir/err"
    got=$?
    out=$(cat "$dir/out.path")
}

# The longest output directory scans, in file mode a page file (and pictures beside it), in memory
# mode a page of the scanner's JPEG stream and its pictures, made in a staging folder whose paths
# pass 259 characters (only the library's paths have that limit). One unit more is refused at once
# (status 2) with the directory's length and its limit, and nothing is made: no output directory,
# no staging folder. In file mode the limit counts bytes (an output directory of two-byte
# characters is refused at fewer characters), in memory mode UTF-16 units; in file mode it is the
# one --help names, and a run whose process id has fewer than 7 digits takes no longer folder.
e_acute=$(printf '\303\251')
for case in "file 0 d 1 page-001.tif" "file 1 d 1" "file 1 $e_acute 2" \
    "memory 0 d 1 page-001.jpg" "memory 0 $e_acute 1 page-001.jpg" "memory 1 d 1"; do
    set -- $case
    mode=$1 offset=$2 char=$3 weight=$4 page=${5:-}
    name="$mode mode, $offset past the longest ($char)"
    if [ $mode = file ]; then
        run_long $mode $offset $char $weight $small
    else
        run_long $mode $offset $char $weight $small --type gray --format jpeg
    fi
    most=$(cat "$dir/most")
    if [ -n "$page" ]; then
        [ $got -eq 0 ] || fail "$name: exit $got: $(cat "$dir/err")"
        stem=${page%.*}-${page#*.}
        want="$page $stem-preview.bmp $stem.bmp"
        [ $mode = file ] || want="$page $stem-converted.jpg $stem-preview.bmp $stem.bmp"
        [ "$(echo $(ls -A "$out" | sort))" = "$(echo $(echo $want | tr ' ' '\n' | sort))" ] \
            || fail "$name: files $(ls -A "$out")"
    else
        unit=bytes
        [ $mode = file ] || unit="UTF-16 units"
        [ $got -eq 2 ] || fail "$name: exit $got, want 2: $(cat "$dir/err")"
        grep -q "^scanhost: the output directory's path is too long.*: $out has $((most + 1)) $unit, and may have $most at most" \
            "$dir/err" || fail "$name: message: $(cat "$dir/err")"
        [ ! -e "$out" ] && [ -z "$(find "$dir/long" -name '.scanhost-*')" ] || fail "$name: made $out"
        [ "$(asked)" -eq 0 ] || fail "$name: refused after $(asked) commands to the scanner"
    fi
done
"$host" --help | grep -q "at most $((259 - 9 - 11 - 7)) bytes" || fail "--help names no file mode limit of --out"

# An output directory whose name is not UTF-8 (Latin-1; an overlong form of "/"), which the library
# would get as another folder's name: file mode refuses it at once (status 2) and makes nothing.
# Memory mode, where the host writes the pages under the name as it is, scans into it, as file mode
# does into a UTF-8 name.
latin1=$(printf 'caf\351') overlong=$(printf 'x\300\257y') utf8=$(printf 'caf\303\251')
for case in "file $latin1" "file $overlong" "file $utf8 page-001.tif" "memory $latin1 page-001.raw1"; do
    set -- $case
    mode=$1 out=$dir/$2 page=${3:-}
    name="$mode mode into $2"
    rm -rf "$out" "$dir/count"
    SCAN_SIM_CONFIG="$dir/count.conf" "$host" --out "$out" --mode $mode $small --pictures no > /dev/null 2> "$dir/err"
    got=$?
    if [ -n "$page" ]; then
        [ $got -eq 0 ] && [ "$(ls -A "$out")" = "$page" ] \
            || fail "$name: exit $got, files '$(ls -A "$out")': $(cat "$dir/err")"
    else
        [ $got -eq 2 ] && grep -q "^scanhost: the output directory's name is not UTF-8" "$dir/err" \
            || fail "$name: exit $got, want 2: $(cat "$dir/err")"
        [ ! -e "$out" ] && [ "$(asked)" -eq 0 ] || fail "$name: made $out, or refused after $(asked) commands"
    fi
done

# An output directory named in the platform's form (a backslash; a drive letter's form, the drive's
# folder set by SCAN_DRIVE_Q) is the folder the libraries map it to: file and memory mode scan a JPEG
# page into it with every picture, and make nothing under the name as typed. Its limit counts the
# name so mapped: a drive folder that makes "q:r" one byte too long for file mode is refused at once
# (status 2), as is a drive folder named as a drive, which the libraries would map on to yet another
# folder; neither makes anything.
mkdir -p "$dir/cwd/a" "$dir/q"
for case in "file a\\b a/b" "memory a\\b a/b" "file q:\\r $dir/q/r" "memory q:r $dir/q/r"; do
    set -- $case
    mode=$1 out=$2 folder=$3
    name="$mode mode into $folder"
    rm -rf "$folder"
    (cd "$dir/cwd" && SCAN_DRIVE_Q=$dir/q "$host" --out "$out" --mode $mode $small --type gray --format jpeg \
        > /dev/null 2> "$dir/err")
    got=$?
    want="page-001-jpg-converted.jpg page-001-jpg-preview.bmp page-001-jpg.bmp page-001.jpg"
    [ $got -eq 0 ] && [ "$(echo $(cd "$dir/cwd" && ls -A "$folder" | sort))" = "$want" ] \
        || fail "$name: exit $got, files '$(cd "$dir/cwd" && ls -A "$folder")': $(cat "$dir/err")"
    [ "$(ls -A "$dir/cwd")" = a ] || fail "$name: made $(ls -A "$dir/cwd")"
done
drive=$dir/q$(printf "%$((233 - ${#dir} - 4))s" "" | tr " " o)
for case in "$drive|has 233 bytes, and may have 232" "r:x|maps to r:x/r, which"; do
    export SCAN_DRIVE_Q="${case%%|*}"
    (cd "$dir/cwd" && "$host" --out q:r $small > /dev/null 2> "$dir/err")
    got=$?
    [ $got -eq 2 ] && grep -q "^scanhost: .*q:r.* ${case#*|}" "$dir/err" \
        || fail "drive folder $SCAN_DRIVE_Q: exit $got, want 2: $(cat "$dir/err")"
    [ "$(ls -A "$dir/cwd")" = a ] && [ ! -e "$drive" ] || fail "drive folder $SCAN_DRIVE_Q: made something"
done
unset SCAN_DRIVE_Q
# A name that cannot be the output directory, as typed or as mapped: one whose folder above is
# missing, is a file or may not be written in, one that is a file (with a slash after it too), an
# empty one, one with a name of 256 bytes (longer than the file system takes; in file mode past its
# limit already), and one that is there but cannot hold the run's staging folder: a symbolic link to
# nothing or in a loop, a folder the user may not write in (run as nobody: only where the test runs
# as root and setpriv can switch to that user), an immutable folder (only where chattr +i works). In
# either mode it is refused at once (status 2), saying why, before the scanner is opened, and
# nothing is made.
echo file > "$dir/cwd/a/f"
ln -s nowhere "$dir/cwd/a/dl"
ln -s loop "$dir/cwd/a/loop"
mkdir "$dir/cwd/a/ro" "$dir/cwd/a/imm"
chmod 555 "$dir/cwd/a/ro"
trap '{ chattr -i "$dir/cwd/a/imm"; } 2> /dev/null; rm -rf "$dir"' EXIT
long=a/$(printf '%256s' "" | tr " " n)
above='the output directory .* cannot be made: the folder above it does not exist'
for case in "x\\y|$above" "x/y|$above" "q:r|$above" \
    'a/f|the output directory a/f cannot be made: it is a file' \
    'a/f/|the output directory a/f/ cannot be made: it is a file' \
    'a\f|the output directory a\\f (the folder a/f) cannot be made: it is a file' \
    'a\f\g|the output directory .* (the folder a/f/g) cannot be made: a folder above it is a file' \
    "|the output directory's name is empty" \
    "$long|the output directory\\('s path is too long for file mode: $long has 258 bytes\\| $long cannot be made: a name in it is longer than the file system allows\\)" \
    'a/dl|the output directory a/dl cannot be used: it is a symbolic link to nothing' \
    'a/loop|the output directory a/loop cannot be used: its symbolic links loop' \
    'nobody:a/ro|the output directory a/ro cannot be used: the user may not write in it' \
    'nobody:a/ro/new|the output directory a/ro/new cannot be made: the user may not write in the folder above it' \
    'immutable:a/imm|the output directory a/imm cannot be used: nothing may be made in it'; do
    out=${case%%|*} want=${case#*|} as=
    case $out in
    nobody:*)
        out=${out#nobody:}
        if [ "$(id -u)" -ne 0 ] || ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2> /dev/null; then
            echo "skipped: --out $out as another user (the test does not run as root, or setpriv cannot switch)"
            continue
        fi
        # The user reads the simulator's configuration, and has a folder for its lock files and the
        # command count's file.
        chmod 755 "$dir"
        mkdir -p "$dir/nobody-run"
        chmod 777 "$dir/nobody-run"
        as="setpriv --reuid=65534 --regid=65534 --clear-groups env SCAN_RUNTIME_DIR=$dir/nobody-run"
        ;;
    immutable:*)
        out=${out#immutable:}
        if ! { chattr +i "$dir/cwd/$out"; } 2> /dev/null; then
            echo "skipped: --out $out immutable (chattr +i does not work here)"
            continue
        fi
        ;;
    esac
    before=$(cd "$dir/cwd" && find . -printf '%y %p %s\n' | sort)
    for mode in file memory; do
        rm -f "$dir/count"
        [ -z "$as" ] || { echo 0 > "$dir/count" && chmod 666 "$dir/count"; }
        (cd "$dir/cwd" && SCAN_DRIVE_Q=$dir/none SCAN_SIM_CONFIG="$dir/count.conf" $as "$host" --out "$out" \
            --mode $mode $small > /dev/null 2> "$dir/err")
        got=$?
        [ $got -eq 2 ] && grep -q "^scanhost: $want" "$dir/err" \
            || fail "$mode mode, --out '$out': exit $got, want 2 and '$want': $(cat "$dir/err")"
        [ "$(asked)" -eq 0 ] || fail "$mode mode, --out '$out': refused after $(asked) commands to the scanner"
        [ "$(cd "$dir/cwd" && find . -printf '%y %p %s\n' | sort)" = "$before" ] && [ ! -e "$dir/none" ] \
            || fail "$mode mode, --out '$out': made something"
    done
done

# A standard output that takes no page line (a full disk; a descriptor open only for reading): the
# run goes on, says one write error, ends with status 1 and leaves the pages and pictures of a run
# whose lines are written, each byte for byte. The help text that cannot be written is the same
# write error.
rm -rf "$dir/lines"
timeout 120 "$host" --out "$dir/lines" $small --pages 2 > "$dir/lines.out" || fail "lines: exit $?"
for case in "full:No space left on device:> /dev/full" "read-only:Bad file descriptor:1< /dev/null"; do
    name=${case%%:*} rest=${case#*:}
    error=${rest%%:*} redirection=${rest#*:}
    rm -rf "$dir/$name"
    eval 'timeout 120 "$host" --out "$dir/$name" $small --pages 2' "$redirection" '2> "$dir/err"'
    got=$?
    [ $got -eq 1 ] || fail "$name output: exit $got, want 1: $(cat "$dir/err")"
    [ "$(cat "$dir/err")" = "scanhost: write error: $error" ] || fail "$name output: $(cat "$dir/err")"
    [ "$(ls -A "$dir/$name")" = "$(ls -A "$dir/lines")" ] \
        || fail "$name output: files left: '$(ls -A "$dir/$name")', want '$(ls -A "$dir/lines")'"
    for file in $(ls "$dir/lines"); do
        cmp "$dir/$name/$file" "$dir/lines/$file" || fail "$name output: $file differs"
    done
    eval '"$host" --help' "$redirection" '2> "$dir/err"'
    got=$?
    [ $got -eq 1 ] && [ "$(cat "$dir/err")" = "scanhost: write error: $error" ] \
        || fail "$name output, --help: exit $got, want 1: $(cat "$dir/err")"
done
echo ok
