#!/usr/bin/env bash
# Runs one Windows program under wine for ctest (the cross build's test launcher).
#
# The program's output goes to a file of its own and is printed when the program has
# ended: a wine service started from the program inherits its output, and a pipe held
# open by such a service would keep ctest waiting for the end of the output until its
# timeout. The exit code is the program's.
#
# A program that wine did not start at all (no output whatever) is run again, once,
# and the output says so. A program that printed anything is never run again.
set -u
dir=${TMPDIR:-/tmp}
out=$(mktemp "$dir/wine-run.XXXXXX") || exit 125
trap 'rm -f "$out"' EXIT
run() {
  WINEDEBUG=-all wine "$@" </dev/null >"$out" 2>&1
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
fi
cat "$out"
exit "$rc"
