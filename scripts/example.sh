#!/usr/bin/env bash
# Builds the shared library and the example host in build/ and runs the host.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh g++ cmake ninja-build libloki-dev
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSC_BUILD_TESTS=OFF -DSC_BUILD_EXAMPLES=ON
cmake --build build --parallel "$SC_JOBS" --target example_host
./build/bin/example_host
