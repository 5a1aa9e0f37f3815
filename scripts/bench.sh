#!/usr/bin/env bash
# Builds the benchmarks (with their peer libraries) in build-bench/ and runs them.
# --brief runs each for a moment only, so CI keeps them from rotting. --doc runs every
# benchmark program as 5 processes (SC_BENCH_PROCESSES), in turns (each program once,
# then each again), each benchmark repeated 3 times within its process, and writes the
# table of medians with each figure's spread over the processes to docs/benchmarks.md,
# with the machine it ran on. A --doc run takes about 40 minutes.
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
processes=1
for arg in "$@"; do
  case "$arg" in
    --brief) args=(--benchmark_min_time=0.01) ;;
    --doc) doc=(--doc docs/benchmarks.md)
           processes=${SC_BENCH_PROCESSES:-5}
           args+=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true) ;;
  esac
done
RESULTS="$BUILD/results"
rm -rf "$RESULTS" && mkdir -p "$RESULTS"
began=$(date +%s)
for p in $(seq 1 "$processes"); do
  for b in "$BUILD"/bin/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b") (process $p of $processes, $(( $(date +%s) - began )) s)"
    "$b" "${args[@]}" --benchmark_out="$RESULTS/$(basename "$b").p$p.json" --benchmark_out_format=json
  done
done
echo
echo "== every hot path against its peer (ratio ours/peer)"
python3 scripts/bench-table.py "$RESULTS" "${doc[@]}"
