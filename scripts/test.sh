#!/usr/bin/env bash
# Builds the library and its tests in build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh "${SC_BASE_PACKAGES[@]}" python3
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSC_BUILD_TESTS=ON -DSC_BUILD_EXAMPLES=ON ${SC_CMAKE_ARGS:-}
cmake --build "$BUILD" --parallel "$SC_JOBS"
(cd "$BUILD" && ctest --output-on-failure --no-tests=error -j"$SC_JOBS" --timeout 300)
