#!/usr/bin/env bash
# Installs the library into empty prefixes with scripts/install.sh and builds hosts
# outside the tree against them: the outside host and the example host with
# find_package, C++17, C++20 and plain C hosts with pkg-config, every installed header
# alone in each language mode, and a parent project that embeds the tree
# (add_subdirectory and FetchContent). Natively, and cross-built for Windows and run
# under wine in a prefix inside the build tree. Checks the layout (one folder of the
# package's own under include/), that the library exports exactly what SC_API marks,
# and reads the SONAME and the DLL's version resource back against the package version.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh g++ clang cmake ninja-build libloki-dev pkgconf binutils git \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
OUT=$PWD/${BUILD:-build-install-check}
mkdir -p "$OUT"
rm -rf "$OUT/linux-prefix" "$OUT/windows-prefix" "$OUT/windows-moved" "$OUT/hosts" "$OUT/wine"
fail() { echo "install check: $*" >&2; exit 1; }
run() { echo "-- $*" >&2; "$@" || fail "$1 exited $?"; }
# As in tests/install: warnings are errors, but for g++ 12's false positives in Loki's
# small-string code inlined into the host.
WARN=(-Wall -Wextra -Werror -Wno-free-nonheap-object -Wno-stringop-overflow)

# The installed headers go into include/StreamComponent/ and nowhere else under include/.
check_layout() {
  local entries
  entries=$(cd "$1/include" && ls -A)
  [ "$entries" = StreamComponent ] ||
    fail "$1/include holds $(tr '\n' ' ' <<<"$entries")- the headers belong in include/StreamComponent/ alone"
}

# The -std= word for C++<year>, or nothing when the compiler knows no such mode
# (clang 14 calls C++23 c++2b).
std_flag() {
  local cxx=$1 year=$2 flag
  for flag in "c++$year" $([ "$year" = 23 ] && echo c++2b); do
    if "$cxx" -std="$flag" -x c++ -fsyntax-only - </dev/null 2>/dev/null; then
      echo "$flag"
      return
    fi
  done
}

# Compiles every installed public header alone, in a source of its own, with each
# compiler given and each of C++17, C++20 and C++23; warnings are errors.
#   headers_alone <header root> <compiler>... -- <compile flags>...
headers_alone() {
  local root=$1 compilers=() flags jobs=$OUT/headers-alone
  shift
  while [ "$1" != -- ]; do compilers+=("$1"); shift; done
  shift
  rm -rf "$jobs"
  mkdir -p "$jobs"
  local cxx year std header n=0
  mapfile -t headers < <(cd "$root" && find . -name '*.h' -not -path './thirdparty/*' | sed 's|^\./||' | sort)
  [ ${#headers[@]} -gt 0 ] || fail "no headers under $root"
  for cxx in "${compilers[@]}"; do
    for year in 17 20 23; do
      std=$(std_flag "$cxx" "$year")
      [ -n "$std" ] || fail "$cxx has no C++$year mode"
      for header in "${headers[@]}"; do
        n=$((n + 1))
        printf '#include "%s"\n' "$header" >"$jobs/$n.cpp"
        # g++ knows the two -Wno- words of WARN; clang would call them unknown.
        case $cxx in *clang*) flags=(-Wall -Wextra -Werror) ;; *) flags=("${WARN[@]}") ;; esac
        printf '%s\0' "$cxx -std=$std ${flags[*]} $* -c $jobs/$n.cpp -o $jobs/$n.o # $header" >>"$jobs/commands"
      done
    done
  done
  # shellcheck disable=SC2016  # the command line is expanded by the inner shell
  xargs -0 -P "$SC_JOBS" -n 1 sh -c 'out=$(eval "$1" 2>&1) || { printf "FAILED: %s\n%s\n" "$1" "$out"; exit 1; }' sh \
    <"$jobs/commands" || fail "a public header does not compile alone (above)"
  echo "-- ${#headers[@]} headers compile alone: ${compilers[*]}, C++17, C++20 and C++23" >&2
  rm -rf "$jobs"
}

# The tree as a host would fetch it: the tracked files, as they stand in the worktree.
archive=$OUT/StreamComponent-src.tar.gz
git ls-files -z | tar --null -T - -czf "$archive" --transform 's|^|StreamComponent/|'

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
check_layout "$linux"
run tests/install/check-exports.sh linux "$linux/lib/libStreamComponent.so.$version" "$OUT/lib-linux/CMakeFiles/sc_objects.dir"
# shellcheck disable=SC2046
headers_alone "$linux/include/StreamComponent" g++ clang++ -- $(pkg-config --cflags StreamComponent)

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
# A C++20 host links the same library: the string type is one type in every mode.
# shellcheck disable=SC2046
clang++ -std=c++20 -Wall -Wextra -Werror tests/install/host.cpp $(pkg-config --cflags --libs StreamComponent) \
    -o "$hosts/linux-pkgconfig/host_cpp20"
# shellcheck disable=SC2046
gcc -std=c11 "${WARN[@]}" tests/install/c_host.c $(pkg-config --libs StreamComponent) \
    -o "$hosts/linux-pkgconfig/host_c"
LD_LIBRARY_PATH=$linux/lib run "$hosts/linux-pkgconfig/host_cpp"
LD_LIBRARY_PATH=$linux/lib run "$hosts/linux-pkgconfig/host_cpp20"
LD_LIBRARY_PATH=$linux/lib run "$hosts/linux-pkgconfig/host_c"

# A parent project that builds the tree inside its own build, both ways.
for embed in "subdirectory -DSC_TREE=$PWD" "fetchcontent -DSC_ARCHIVE=$archive"; do
  dir=$hosts/linux-parent-${embed%% *}
  # shellcheck disable=SC2086  # the embedding and its one setting, as two words
  cmake -S tests/install/parent -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSC_EMBED=$embed
  cmake --build "$dir" --parallel "$SC_JOBS"
  run "$dir/parent_host"
done

# ---- Windows: the SDK layout, its version resource, cross-built hosts under wine ----
BUILD=$OUT/lib-windows scripts/install.sh --windows "$OUT/windows-prefix"
# The folder is handed on as it stands: everything below works from where it is moved to.
win=$OUT/windows-moved
mv "$OUT/windows-prefix" "$win"
for f in bin/StreamComponent.dll lib/libStreamComponent.dll.a lib/StreamComponent.def \
         include/StreamComponent/StreamComponent/Export.h include/StreamComponent/stream/Stream.h \
         include/StreamComponent/thirdparty/loki/flex/flex_string.h \
         lib/cmake/StreamComponent/StreamComponentConfig.cmake lib/pkgconfig/StreamComponent.pc; do
  [ -f "$win/$f" ] || fail "the Windows layout has no $f"
done
dll=$win/bin/StreamComponent.dll
grep -qw Infra_daysSince1970 "$win/lib/StreamComponent.def" || fail "StreamComponent.def lacks the C functions"
check_layout "$win"
run tests/install/check-exports.sh windows "$dll" "$OUT/lib-windows/CMakeFiles/sc_objects.dir"
# shellcheck disable=SC2046
headers_alone "$win/include/StreamComponent" x86_64-w64-mingw32-g++-posix -- \
  $(PKG_CONFIG_LIBDIR=$win/lib/pkgconfig pkg-config --cflags StreamComponent)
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
dir=$hosts/windows-parent
cmake -S tests/install/parent -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DSC_EMBED=subdirectory -DSC_TREE="$PWD"
cmake --build "$dir" --parallel "$SC_JOBS"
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
run wine "$hosts/windows-parent/parent_host.exe"
echo "install check: Linux and Windows packages of StreamComponent $version work from outside the tree"
