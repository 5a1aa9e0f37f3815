#!/usr/bin/env bash
# Installs the library into empty prefixes with scripts/install.sh and builds hosts
# outside the tree against them: the outside host and the example host with
# find_package, a C++ and a plain C host with pkg-config. Natively, and cross-built
# for Windows and run under wine in a prefix inside the build tree. Reads the SONAME and
# the DLL's version resource back and compares them with the package's version.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh g++ cmake ninja-build libloki-dev pkgconf binutils \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
OUT=$PWD/${BUILD:-build-install-check}
mkdir -p "$OUT"
rm -rf "$OUT/linux-prefix" "$OUT/windows-prefix" "$OUT/windows-moved" "$OUT/hosts" "$OUT/wine"
fail() { echo "install check: $*" >&2; exit 1; }
run() { echo "-- $*" >&2; "$@" || fail "$1 exited $?"; }
# As in tests/install: warnings are errors, but for g++ 12's false positives in Loki's
# small-string code inlined into the host.
WARN=(-Wall -Wextra -Werror -Wno-free-nonheap-object -Wno-stringop-overflow)

# ---- Linux: install, SONAME, find_package and pkg-config hosts ----
linux=$OUT/linux-prefix
BUILD=$OUT/lib-linux scripts/install.sh "$linux"
export PKG_CONFIG_LIBDIR=$linux/lib/pkgconfig
version=$(pkg-config --modversion StreamComponent)
IFS=. read -r major minor patch <<<"$version"
dynamic=$(objdump -p "$linux/lib/libStreamComponent.so.$version")
grep -E "^ +SONAME +libStreamComponent\.so\.$major$" <<<"$dynamic" ||
  fail "libStreamComponent.so.$version has no SONAME libStreamComponent.so.$major"

# The package files name their places relative to themselves, never the build tree.
if grep -rl "$PWD" "$linux/lib/cmake" "$linux/lib/pkgconfig"; then
  fail "the package files above name the build tree"
fi

hosts=$OUT/hosts
for project in tests/install examples; do
  dir=$hosts/linux-$(basename "$project")
  cmake -S "$project" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$linux"
  cmake --build "$dir" --parallel "$SC_JOBS"
done
run "$hosts/linux-install/outside_host"
run "$hosts/linux-examples/example_host" >"$hosts/linux-example.log"

mkdir -p "$hosts/linux-pkgconfig"
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
g++ -std=c++17 "${WARN[@]}" tests/install/host.cpp $(pkg-config --cflags --libs StreamComponent) \
    -o "$hosts/linux-pkgconfig/host_cpp"
# shellcheck disable=SC2046
gcc -std=c11 "${WARN[@]}" tests/install/c_host.c $(pkg-config --libs StreamComponent) \
    -o "$hosts/linux-pkgconfig/host_c"
LD_LIBRARY_PATH=$linux/lib run "$hosts/linux-pkgconfig/host_cpp"
LD_LIBRARY_PATH=$linux/lib run "$hosts/linux-pkgconfig/host_c"

# ---- Windows: the SDK layout, its version resource, cross-built hosts under wine ----
BUILD=$OUT/lib-windows scripts/install.sh --windows "$OUT/windows-prefix"
# The folder is handed on as it stands: everything below works from where it is moved to.
win=$OUT/windows-moved
mv "$OUT/windows-prefix" "$win"
for f in bin/StreamComponent.dll lib/libStreamComponent.dll.a lib/StreamComponent.def include/StreamComponent/Export.h \
         include/StreamComponent/thirdparty/loki/flex/flex_string.h \
         lib/cmake/StreamComponent/StreamComponentConfig.cmake lib/pkgconfig/StreamComponent.pc; do
  [ -f "$win/$f" ] || fail "the Windows layout has no $f"
done
dll=$win/bin/StreamComponent.dll
grep -qw Infra_daysSince1970 "$win/lib/StreamComponent.def" || fail "StreamComponent.def lacks the C functions"
# Resource type 0x10 is the version resource; read its numbers back.
# (Whole outputs are read first: a grep -q that leaves a pipe early can fail it.)
resources=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/Resource Directory section/,$p')
grep -q "Entry: ID: 0x000010," <<<"$resources" || fail "StreamComponent.dll has no version resource"
rc_text=$(x86_64-w64-mingw32-windres -i "$dll" -O rc)
grep -q "FILEVERSION $major, $minor, $patch, 0" <<<"$rc_text" && grep -q "\"FileVersion\", \"$version\"" <<<"$rc_text" ||
  fail "the version resource of StreamComponent.dll does not carry $version"

toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
for project in tests/install examples; do
  dir=$hosts/windows-$(basename "$project")
  cmake -S "$project" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DStreamComponent_DIR="$win/lib/cmake/StreamComponent"
  cmake --build "$dir" --parallel "$SC_JOBS"
done
export PKG_CONFIG_LIBDIR=$win/lib/pkgconfig
dir=$hosts/windows-pkgconfig
mkdir -p "$dir"
# shellcheck disable=SC2046
x86_64-w64-mingw32-g++-posix -std=c++17 "${WARN[@]}" tests/install/host.cpp \
    $(pkg-config --cflags --libs StreamComponent) -static -o "$dir/host_cpp.exe"
# shellcheck disable=SC2046
x86_64-w64-mingw32-gcc-posix -std=c11 "${WARN[@]}" tests/install/c_host.c \
    $(pkg-config --libs StreamComponent) -static -o "$dir/host_c.exe"
cp "$dll" "$dir/"

mkdir -p "$OUT/wine/prefix" "$OUT/wine/tmp"
export WINEPREFIX=$OUT/wine/prefix TMPDIR=$OUT/wine/tmp WINEDEBUG=-all
# A persistent server for this prefix only; the prefix (about 700 MiB) goes at the end.
wineserver -p
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$OUT/wine"
}
trap cleanup EXIT
wine wineboot -i >/dev/null 2>&1 || true
# Without a crash debugger a crashing program exits non-zero instead of 0.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
     /v Debugger /t REG_SZ /d no-such-debugger.exe /f >/dev/null 2>&1
run wine "$hosts/windows-install/outside_host.exe"
run wine "$hosts/windows-examples/example_host.exe" >"$hosts/windows-example.log"
run wine "$dir/host_cpp.exe"
run wine "$dir/host_c.exe"
echo "install check: Linux and Windows packages of StreamComponent $version work from outside the tree"
