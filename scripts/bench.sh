#!/usr/bin/env bash
# Builds the benchmarks (with their peer libraries) in build-bench/ and runs them.
# --brief runs each for a moment only, so CI keeps them from rotting.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh g++ cmake ninja-build libloki-dev libbenchmark-dev libboost-dev libspdlog-dev \
  nlohmann-json3-dev rapidjson-dev
BUILD=build-bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSC_BUILD_BENCH=ON -DSC_BUILD_TESTS=OFF \
      -DSC_BUILD_EXAMPLES=OFF
cmake --build "$BUILD" --parallel "$SC_JOBS"
args=()
[ "${1:-}" = "--brief" ] && args=(--benchmark_min_time=0.01)
for b in "$BUILD"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "${args[@]}"
done
