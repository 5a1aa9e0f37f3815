#!/bin/sh
# Takes the standard library's symbols out of the export directives (the .drectve
# section) of the DLL's objects, so the DLL exports only what SC_API marks:
#   filter-dll-exports.sh <objcopy> <object>...
# A standard-library symbol is one whose mangled name names namespace std or
# __gnu_cxx first (functions, type_info objects and names, vtables, guards). Running
# it twice changes nothing.
set -eu
objcopy=$1
shift
tmp=$(mktemp)
trap 'rm -f "$tmp" "$tmp.new"' EXIT
for obj in "$@"; do
  "$objcopy" --dump-section .drectve="$tmp" "$obj" 2>/dev/null || continue
  LC_ALL=C sed -E 's/ -export:"?_Z(T[ISVHW]|GV|Z)?N?K?(St|9__gnu_cxx)[^ ",]*"?(,data)?//g' "$tmp" >"$tmp.new"
  if ! cmp -s "$tmp" "$tmp.new"; then
    "$objcopy" --update-section .drectve="$tmp.new" "$obj"
  fi
done
