#!/usr/bin/env bash
# Compares what the shared library exports with what SC_API marks in its objects:
#   check-exports.sh linux   <libStreamComponent.so> <directory of the library's objects>
#   check-exports.sh windows <StreamComponent.dll>   <directory of the library's objects>
# On Linux the marked symbols are the objects' defined symbols of default visibility;
# on Windows, the objects' export directives. The standard library's own templates and
# type_info objects take default visibility (or an export mark) too; they belong to
# no interface of ours and must not be exported. Prints the difference either way.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 linux|windows <library> <object directory>" >&2; exit 2; }
platform=$1 library=$2 objects=$3
# Mangled names whose first scope is namespace std or __gnu_cxx (or AddressSanitizer's
# marker of such a name).
std_symbol='^(__odr_asan\.)?_Z(T[ISVHW]|GV|Z)?N?K?(St|9__gnu_cxx)'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t files < <(find "$objects" -type f \( -name '*.o' -o -name '*.obj' \) | sort)
[ ${#files[@]} -gt 0 ] || { echo "check-exports: no objects under $objects" >&2; exit 1; }

case $platform in
  linux)
    nm -D --defined-only "$library" | awk '{print $NF}' | sort -u >"$work/exported"
    for f in "${files[@]}"; do
      # Num: Value Size Type Bind Vis Ndx Name
      readelf -sW "$f" | awk '($5=="GLOBAL"||$5=="WEAK"||$5=="UNIQUE") && $6=="DEFAULT" && $7!="UND" {print $8}'
    done | sort -u >"$work/marked-all"
    ;;
  windows)
    objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
    objcopy=${OBJCOPY:-x86_64-w64-mingw32-objcopy}
    "$objdump" -p "$library" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort -u >"$work/exported"
    for f in "${files[@]}"; do
      "$objcopy" --dump-section .drectve="$work/drectve" "$f" 2>/dev/null || continue
      { tr ' \0' '\n\n' <"$work/drectve"; echo; } | sed -n 's/^-export:"\{0,1\}\([^",]*\)"\{0,1\}\(,data\)\{0,1\}$/\1/p'
    done | sort -u >"$work/marked-all"
    ;;
  *) echo "check-exports: unknown platform $platform" >&2; exit 2 ;;
esac
grep -Ev "$std_symbol" "$work/marked-all" >"$work/marked" || true
[ -s "$work/exported" ] || { echo "check-exports: $library exports nothing" >&2; exit 1; }
[ -s "$work/marked" ] || { echo "check-exports: no SC_API symbols found in $objects" >&2; exit 1; }

status=0
if comm -23 "$work/exported" "$work/marked" >"$work/extra" && [ -s "$work/extra" ]; then
  echo "check-exports: $library exports $(wc -l <"$work/extra") symbols that SC_API does not mark:" >&2
  c++filt <"$work/extra" | sed 's/^/  /' >&2
  status=1
fi
if comm -13 "$work/exported" "$work/marked" >"$work/missing" && [ -s "$work/missing" ]; then
  echo "check-exports: $library lacks $(wc -l <"$work/missing") symbols that SC_API marks:" >&2
  c++filt <"$work/missing" | sed 's/^/  /' >&2
  status=1
fi
[ $status -eq 0 ] && echo "check-exports: $library exports exactly its $(wc -l <"$work/marked") SC_API symbols"
exit $status
