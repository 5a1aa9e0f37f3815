#!/usr/bin/env bash
# Cross-compiles the library as a DLL and the tests as .exe files with mingw-w64 and
# runs the tests under wine, headless, in a prefix inside the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh g++-mingw-w64-x86-64-posix wine wine64 cmake ninja-build googletest libloki-dev
BUILD=${BUILD:-build-win}
mkdir -p "$BUILD/tmp" "$BUILD/wineprefix"
export WINEPREFIX="$PWD/$BUILD/wineprefix" TMPDIR="$PWD/$BUILD/tmp" WINEDEBUG=-all
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DSC_BUILD_TESTS=ON
cmake --build "$BUILD" --parallel "$SC_JOBS"
# A persistent server keeps each test process start at tens of milliseconds. Nothing
# of wine's own may hold the script's or ctest's output: they get none.
wineserver -k >/dev/null 2>&1 || true  # a server left from an earlier run
wineserver -p </dev/null >/dev/null 2>&1
keepalive="$TMPDIR/keepalive"
cleanup() {
  exec 9>&- 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  rm -f "$keepalive"
}
trap cleanup EXIT
# One Windows process lives through the whole test run (a command prompt reading a
# pipe that stays open until the script ends), so that wine's services, once up, stay
# up: no test is ever the first to need one, and none inherits a test's output.
rm -f "$keepalive"
mkfifo "$keepalive"
wine cmd.exe <"$keepalive" >/dev/null 2>&1 &
exec 9>"$keepalive"
wine wineboot -i </dev/null >"$BUILD/wine-setup.log" 2>&1 || true
# Without a crash debugger a crashing test exits non-zero instead of "passing".
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
     /v Debugger /t REG_SZ /d no-such-debugger.exe /f </dev/null >>"$BUILD/wine-setup.log" 2>&1
# A first test process outside ctest brings up whatever services a test needs.
wine "$BUILD/bin/unit_tests.exe" --gtest_list_tests </dev/null >>"$BUILD/wine-setup.log" 2>&1
(cd "$BUILD" && ctest --output-on-failure --no-tests=error -j"$SC_JOBS" --timeout 600)
sc_report_skips "$BUILD"
