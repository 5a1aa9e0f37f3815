#!/usr/bin/env bash
# Builds the soak program and runs it for the given time (30 s by default): natively
# ("none", in build/) or under a sanitizer ("address" in build-asan/, "thread" in
# build-tsan/, configured as scripts/sanitize.sh configures them). Further arguments go
# to the program (--seed N replays a run). Exits with the program's verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh "${SC_BASE_PACKAGES[@]}"
seconds=${1:-30}
mode=${2:-none}
shift $(( $# < 2 ? $# : 2 ))
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
case "$mode" in
  none) BUILD=${BUILD:-build}
        cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSC_BUILD_TESTS=ON -DSC_BUILD_EXAMPLES=ON ${SC_CMAKE_ARGS:-} ;;
  address|thread)
        if [ "$mode" = address ]; then flags="address,undefined"; BUILD=build-asan; else flags="thread"; BUILD=build-tsan; fi
        cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSC_SANITIZE="$flags" -DSC_BUILD_TESTS=ON -DSC_BUILD_EXAMPLES=OFF ;;
  *) echo "usage: $0 [seconds] [none|address|thread] [--seed N]" >&2; exit 2 ;;
esac
cmake --build "$BUILD" --parallel "$SC_JOBS" --target soak
"$BUILD/bin/soak" "$seconds" "$@"
