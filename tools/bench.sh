#!/usr/bin/env bash
# Builds the release benchmark build and runs every benchmark, one after the other, each program's output
# in a file of its own under the output folder, with a summary of every ratio and check line at the end.
# Usage: tools/bench.sh [output folder]     (default bench-results/<date-time>)
# Environment: BUILD_DIR (default build-rel), JOBS (build jobs, default 3), BENCH_REPETITIONS (rounds per
# ratio, default 5), BENCH_CHECK_ONLY=1 (the output checks alone).
# Ratios are worth quoting only when the load average printed beside them stayed under 2.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-rel}
out=${1:-bench-results/$(date +%Y%m%d-%H%M%S)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCAN_BENCH=ON -DSCAN_TESTS=OFF >/dev/null || exit 1
cmake --build "$build" -j "${JOBS:-3}" || exit 1
mkdir -p "$out"

failed=0
start=$(date +%s)
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    name=$(basename "$b")
    t0=$(date +%s)
    "$b" >"$out/$name.txt" 2>&1
    status=$?
    echo "$name: status $status, $(($(date +%s) - t0)) s" | tee -a "$out/times.txt"
    [ "$status" -eq 0 ] || failed=1
done
echo "all: $(($(date +%s) - start)) s" | tee -a "$out/times.txt"

for f in "$out"/bench_*.txt; do
    echo "== $(basename "$f" .txt)"
    grep -E '^(check|ratio|ratios)' "$f"
done >"$out/summary.txt"
echo "summary: $out/summary.txt"
exit "$failed"
