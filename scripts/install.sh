#!/usr/bin/env bash
# Builds the library (Release) and installs it under a prefix: the public headers, the
# shared library, the CMake package and the pkg-config file.
#   scripts/install.sh [prefix]              Linux; prefix defaults to /usr/local
#   scripts/install.sh --windows [prefix]    the Windows layout, cross-built with mingw-w64:
#                                            bin/StreamComponent.dll, lib/, include/;
#                                            prefix defaults to dist/windows
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
windows=0
if [ "${1:-}" = "--windows" ]; then
  windows=1
  shift
fi
[ $# -le 1 ] || { echo "usage: $0 [--windows] [prefix]" >&2; exit 2; }
if [ $windows = 1 ]; then
  scripts/deps.sh g++-mingw-w64-x86-64-posix cmake ninja-build libloki-dev
  BUILD=${BUILD:-build-install-win}
  prefix=${1:-dist/windows}
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake")
else
  scripts/deps.sh g++ cmake ninja-build libloki-dev
  BUILD=${BUILD:-build-install}
  prefix=${1:-/usr/local}
  toolchain=()
fi
prefix=$(realpath -m "$prefix")
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DSC_BUILD_TESTS=OFF -DSC_BUILD_EXAMPLES=OFF "${toolchain[@]}"
cmake --build "$BUILD" --parallel "$SC_JOBS"
SUDO=""
if [ "$(id -u)" -ne 0 ] && ! { mkdir -p "$prefix" 2>/dev/null && [ -w "$prefix" ]; }; then
  SUDO="sudo"
fi
$SUDO cmake --install "$BUILD" --prefix "$prefix"
echo "installed into $prefix"
