#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Usage: tools/test.sh [extra ctest arguments for the main suite]
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
install_missing_packages

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCAN_SANITIZE=ON -DSCAN_BENCH=ON
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Every oracle tool is installed above: a test that finds one missing fails rather than skips.
export SCAN_REQUIRE_TOOLS=1

# The JBIG coder's plain conditional moves, which the build above leaves out on x86-64: a small build of the
# JBIG tests and the library layers beneath them.
plain=build/jbig-plain
cmake -S . -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCAN_SANITIZE=ON -DSCAN_JBIG_PLAIN=ON
cmake --build "$plain" --target jbig_plain_tests
ctest --test-dir "$plain" --output-on-failure -j "$(nproc)" -R '^plain\.'

# librastgate.so is used from several threads at once: its thread tests under ThreadSanitizer, which does
# not combine with the sanitizers above, in a small build of the library and those tests.
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCAN_TSAN=ON
cmake --build "$tsan" --target rastgate rastgate_thread_tests
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} ctest --test-dir "$tsan" --output-on-failure -j "$(nproc)" -R '^tsan\.'

# The tests that measure the heap or fail allocations, through the test programs' own allocation functions
# (tests/support/alloc_hooks.cpp), again over the C library's allocator, in a build without sanitizers as
# the build by hand makes it: the two programs that have them, and those tests alone. A new test that
# measures the heap joins the list.
heap=build/plain
heap_tests='^(Rastgate\.NoAllocationFailureLeavesAnExport|RstRotate90RLE\.AFailedAllocationEndsTheTurnWithOneReport'
heap_tests+='|RstRoot\.EndingManyLinksAllocatesNothing|RstStageInput\.DeclaredSizesCostWhatTheSourceDelivers'
heap_tests+='|RstReadJPEG\.RepeatedTableSegmentsKeepOnlyTheLatestTables)$'
cmake -S . -B "$heap" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$heap" --target rastgate_tests rst_tests
ctest --test-dir "$heap" --output-on-failure --no-tests=error -j "$(nproc)" -R "$heap_tests"

# The fuzz build of the build by hand, with clang (-DSCAN_FUZZ=ON, CC=clang CXX=clang++, no sanitizers), so that
# a source clang does not compile fails the command: clang compiles another set of instruction sets than gcc
# (its baseline set is EMU128, not SCALAR). Its corpus runners alone (one per fuzz/<target>.cpp) and the
# library beneath them, not the libFuzzer binaries, and their tests over the seeds.
fuzz=build/fuzz
fuzz_runners=()
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  [ "$name" = run_corpus ] || fuzz_runners+=("fuzz_${name}_corpus")
done
# CMake keeps the compiler a folder was first configured with: a folder configured with another starts anew.
if [ -f "$fuzz/CMakeCache.txt" ] && ! grep -Eq '^CMAKE_CXX_COMPILER:[A-Z]+=(.*/)?clang\+\+' "$fuzz/CMakeCache.txt"; then
  rm -rf "$fuzz"
fi
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCAN_FUZZ=ON
cmake --build "$fuzz" --target "${fuzz_runners[@]}"
ctest --test-dir "$fuzz" --output-on-failure --no-tests=error -j "$(nproc)" -R '^fuzz_'

# The whole suite last, so that its summary closes the output.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
