# Sourced by the host program's test scripts (argument 1: the host program): sets $host, a scratch
# folder $dir removed at exit, the lock files' folder inside it, and fail().
set -u
host="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export SCAN_RUNTIME_DIR="$dir/run"
fail() { echo "FAIL: $*"; exit 1; }
