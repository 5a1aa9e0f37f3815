#!/usr/bin/env bash
# Builds and runs the tests under a sanitizer: "address" (AddressSanitizer with
# UndefinedBehaviorSanitizer) or "thread" (ThreadSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh "${SC_BASE_PACKAGES[@]}" python3 locales
case "${1:-}" in
  address) flags="address,undefined"; BUILD=build-asan ;;
  thread) flags="thread"; BUILD=build-tsan ;;
  *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSC_SANITIZE="$flags" -DSC_BUILD_TESTS=ON -DSC_BUILD_EXAMPLES=OFF
cmake --build "$BUILD" --parallel "$SC_JOBS"
sc_comma_locale "$PWD/$BUILD/locales"
(cd "$BUILD" && ctest --output-on-failure --no-tests=error -j"$SC_JOBS" --timeout 600)
sc_report_skips "$BUILD"
