#!/usr/bin/env bash
# Self-test of the benchmarks' output checks against an independent computation: runs the checks alone
# (BENCH_CHECK_ONLY=1) of the benchmark programs whose checks take our page through bench/output_check.h,
# once on our real page and once under each spoil of BENCH_SPOIL (0 and 255: every byte; move: the page one
# row down; repeat: one row repeated; plus1: +1 on a tenth of the samples; mirror: every row's pixels
# reversed; tone: every sample v -> 255 (v / 255)^0.8), and prints a table of every check that judges our
# page on its own ("output not compared") against each spoil. A real page must pass every check; a spoiled
# one should fail it, except where the check's line says the spoil is not seen.
# Usage: tools/bench_spoil.sh [benchmark program names...]   (default: the six below)
# Environment: BUILD_DIR (default build-rel, built by tools/bench.sh or as the README says).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=${BUILD_DIR:-build-rel}
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(bench_rastgate_preview bench_scale bench_masked_drawing bench_color_depth
                                        bench_color bench_mdlut)
spoils=(real 0 255 move repeat plus1 mirror tone)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

status=0
for p in "${programs[@]}"; do
    [ -x "$build/bench/$p" ] || { echo "$build/bench/$p: not built" >&2; exit 1; }
    for s in "${spoils[@]}"; do
        if [ "$s" = real ]; then
            BENCH_CHECK_ONLY=1 "$build/bench/$p" >"$out/$p.$s" 2>&1
        else
            BENCH_SPOIL=$s BENCH_CHECK_ONLY=1 "$build/bench/$p" >"$out/$p.$s" 2>&1
        fi
    done
    # The checks of our page on its own, named by their line on the real page.
    grep -E '^check .*: output not compared' "$out/$p.real" | sed -E 's/^check (.*[^ ]) *: output not compared.*/\1/' \
        >"$out/$p.names"
    grep -qE '^check .*OUTPUTS DIFFER' "$out/$p.real" && { grep -E 'OUTPUTS DIFFER' "$out/$p.real"; status=1; }
done

printf '| %-60s |' "check (program)"
for s in "${spoils[@]}"; do printf ' %-6s |' "$s"; done
printf '\n|%s|' "$(printf -- '-%.0s' {1..62})"
for s in "${spoils[@]}"; do printf -- '--------|'; done
printf '\n'
for p in "${programs[@]}"; do
    while IFS= read -r name; do
        printf '| %-60s |' "$name (${p#bench_})"
        for s in "${spoils[@]}"; do
            line=$(awk -v c="check $name" 'index($0, c) == 1 && substr($0, length(c) + 1, 1) ~ /[ :]/' "$out/$p.$s" |
                head -1)
            case "$line" in
            *"OUTPUTS DIFFER"*) r=fails ;;
            *"output not compared"* | *"outputs equal"* | *"outputs equivalent"*) r=passes ;;
            *) r="?" ;;
            esac
            printf ' %-6s |' "$r"
        done
        printf '\n'
    done <"$out/$p.names"
done
if [ -n "${BENCH_SPOIL_KEEP:-}" ]; then
    mkdir -p "$BENCH_SPOIL_KEEP" && cp "$out"/* "$BENCH_SPOIL_KEEP"/
fi
exit "$status"
