#!/usr/bin/env bash
# Builds every libFuzzer target of tests/fuzz/ with clang in build-fuzz/ and runs each for
# a bounded time, from its generated seeds. [seconds] is the time for all targets together
# (60 by default), shared evenly, at least 10 seconds each. Fails on any finding; the input
# that caused it is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh clang-14 libclang-rt-14-dev cmake ninja-build libloki-dev nlohmann-json3-dev
total=${1:-60}
BUILD=build-fuzz
cmake -S tests/fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build "$BUILD" --parallel "$SC_JOBS"
targets=("$BUILD"/bin/fuzz_*)
[ -x "${targets[0]}" ] || { echo "no fuzz target built" >&2; exit 1; }
each=$(( total / ${#targets[@]} ))
[ "$each" -lt 10 ] && each=10
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$BUILD/artifacts"
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$BUILD/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$BUILD/seeds/$name" ] && seeds=("$BUILD/seeds/$name")
  echo "== $name: ${each}s"
  "$t" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$BUILD/artifacts/$name-" "$corpus" "${seeds[@]}"
done
