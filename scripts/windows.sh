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
# A persistent server keeps each test process start at tens of milliseconds.
wineserver -p
trap 'wineserver -k || true' EXIT
wine wineboot -i >/dev/null 2>&1 || true
# Without a crash debugger a crashing test exits non-zero instead of "passing".
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
     /v Debugger /t REG_SZ /d no-such-debugger.exe /f >/dev/null 2>&1
(cd "$BUILD" && ctest --output-on-failure --no-tests=error -j"$SC_JOBS" --timeout 600)
