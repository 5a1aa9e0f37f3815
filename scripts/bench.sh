#!/usr/bin/env bash
# Builds the benchmarks (with their peer libraries) in build-bench/ and runs them.
# --brief runs each for a moment only, so CI keeps them from rotting; --doc repeats each
# three times and writes the closing table of medians to docs/benchmarks.md with the
# machine it ran on.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh g++ cmake ninja-build libloki-dev libbenchmark-dev libboost-dev libspdlog-dev \
  nlohmann-json3-dev rapidjson-dev python3
BUILD=build-bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSC_BUILD_BENCH=ON -DSC_BUILD_TESTS=OFF \
      -DSC_BUILD_EXAMPLES=OFF
cmake --build "$BUILD" --parallel "$SC_JOBS"
args=()
doc=()
for arg in "$@"; do
  case "$arg" in
    --brief) args=(--benchmark_min_time=0.01) ;;
    --doc) doc=(--doc docs/benchmarks.md)
           args+=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true) ;;
  esac
done
RESULTS="$BUILD/results"
rm -rf "$RESULTS" && mkdir -p "$RESULTS"
for b in "$BUILD"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "${args[@]}" --benchmark_out="$RESULTS/$(basename "$b").json" --benchmark_out_format=json
done
echo
echo "== every hot path against its peer (ratio ours/peer)"
python3 scripts/bench-table.py "$RESULTS" "${doc[@]}"
