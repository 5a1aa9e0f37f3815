#!/usr/bin/env bash
# Runs one Windows program under wine for ctest (the cross build's test launcher).
#
# The program's output goes to a file of its own and is printed when the program has
# ended: a wine service started from the program inherits its output, and a pipe held
# open by such a service would keep ctest waiting for the end of the output until its
# timeout. The exit code is the program's.
#
# A program that wine did not start at all (no output whatever) is run again, once,
# and the output says so. A program that printed anything is never run again, with one
# exception below.
#
# A death test's parent sends its own standard error to a temporary file while a child
# runs, so a check of its own that fails there (the child's process could not be made,
# a wait or a read failed) leaves its message in that file and ends the program with
# code 3 and no word in the output. The message is printed here. When the check that
# failed was the start of the child's process, wine did not start a process, as above:
# the program is run again, once, and the output says so.
set -u
dir=${TMPDIR:-/tmp}
out=$(mktemp "$dir/wine-run.XXXXXX") || exit 125
mark=$(mktemp "$dir/wine-run-mark.XXXXXX") || exit 125
trap 'rm -f "$out" "$mark" "$mark.check"' EXIT
captures="${WINEPREFIX:-$HOME/.wine}/drive_c/users/$(id -un)/Temp"
run() {
  touch "$mark"
  WINEDEBUG=-all wine "$@" </dev/null >"$out" 2>&1
}
# Prints the failed check a death test's parent left since the run began; true when
# there was one.
lost_check() {
  local found=1 f
  [ -d "$captures" ] || return 1
  while IFS= read -r -d '' f; do
    if grep -q "CHECK failed" "$f" 2>/dev/null; then
      echo "wine-run: a death test's parent stopped on a failed check; its message:"
      cat "$f"
      echo
      found=0
    fi
  done < <(find "$captures" -maxdepth 1 -name 'gte*.tmp' -newer "$mark" -print0 2>/dev/null)
  return $found
}
# The parent's check on the start of a death test's child failed.
child_not_started() {
  [ "$1" -eq 3 ] || return 1
  grep -q "^\[==========\] .* ran\." "$out" && return 1
  lost_check >"$mark.check" || { rm -f "$mark.check"; return 1; }
  grep -q "CreateProcess" "$mark.check"
}
run "$@"
rc=$?
if [ ! -s "$out" ]; then
  echo "wine-run: wine started no process (exit code $rc, no output at all): running it again, once"
  run "$@"
  rc=$?
  if [ ! -s "$out" ] && [ "$rc" -eq 0 ]; then
    echo "wine-run: again no output at all"
    rc=1
  fi
elif child_not_started "$rc"; then
  cat "$out" "$mark.check"
  rm -f "$mark.check"
  echo "wine-run: wine did not start a death test's child process: running it again, once"
  run "$@"
  rc=$?
fi
cat "$out"
if [ "$rc" -ne 0 ] && ! grep -q "^\[==========\] .* ran\." "$out"; then lost_check; fi
exit "$rc"
