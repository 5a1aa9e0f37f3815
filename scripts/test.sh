#!/usr/bin/env bash
# Builds the library and its tests in build/ and runs every test. The number-text test
# runs under a comma-decimal locale made in build/locales; every test that still skips
# is listed with its reason at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh "${SC_BASE_PACKAGES[@]}" python3 locales
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSC_BUILD_TESTS=ON -DSC_BUILD_EXAMPLES=ON ${SC_CMAKE_ARGS:-}
cmake --build "$BUILD" --parallel "$SC_JOBS"
sc_comma_locale "$PWD/$BUILD/locales"
status=0
(cd "$BUILD" && ctest --output-on-failure --no-tests=error -j"$SC_JOBS" --timeout 300) || status=$?
skips=$(sc_report_skips "$BUILD")
if [ -n "$skips" ]; then
  echo "$skips"
  # The locale made above is there for this test: a skip means it was not found.
  if grep -q "NumberTextIgnoresTheLocale" <<<"$skips"; then
    echo "the comma-decimal locale in $LOCPATH did not reach the number-text test" >&2
    status=1
  fi
fi
exit $status
