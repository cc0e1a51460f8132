# Sourced by the host program's test scripts (argument 1: the host program): sets $host, a scratch
# folder $dir removed at exit, the lock files' folder inside it, fail() and need().
set -u
host="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export SCAN_RUNTIME_DIR="$dir/run"
fail() { echo "FAIL: $*"; exit 1; }
# need TOOL (a command or a path): true when it is there. Without it the checks that need it are
# skipped, except under SCAN_REQUIRE_TOOLS (anything but 0), where the test fails.
need() {
    command -v "$1" > /dev/null 2>&1 && return 0
    [ "${SCAN_REQUIRE_TOOLS:-0}" = 0 ] || fail "$1 is not installed, and SCAN_REQUIRE_TOOLS asks for every tool"
    echo "skipped: the checks that need $1, which is not installed"
    return 1
}
