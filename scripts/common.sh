# Shared by the build scripts: the packages every build needs.
SC_BASE_PACKAGES=(g++ cmake ninja-build libloki-dev googletest libgtest-dev libgmock-dev)
SC_JOBS=${SC_JOBS:-$(nproc 2>/dev/null || echo 4)}

# Makes a comma-decimal locale (de_DE.UTF-8) in a private folder and points LOCPATH at
# it, for the tests that check number text under such a locale; a fresh system has
# none, and nothing is added to the system's own locales. Needs the package locales.
#   sc_comma_locale <folder>
sc_comma_locale() {
  local dir=$1
  if [ ! -f "$dir/de_DE.UTF-8/LC_NUMERIC" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    # localedef exits 1 for warnings about the locale source; a missing output is the error.
    localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" >/dev/null 2>&1 || true
    [ -f "$dir/de_DE.UTF-8/LC_NUMERIC" ] || { echo "could not make the de_DE.UTF-8 locale in $dir" >&2; return 1; }
  fi
  export LOCPATH=$dir
}

# Lists the tests of the last ctest run in <build> that were skipped, each with the
# reason it printed, so that a skip never passes unseen.
#   sc_report_skips <build>
sc_report_skips() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '
    / Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); reason = ""; grab = 0; next }
    /: Skipped$/ { grab = 1; next }
    grab && /^\[  SKIPPED \]/ { grab = 0; next }
    grab { reason = reason (reason == "" ? "" : " ") $0; next }
    /^Skip regular expression found in output/ || /^Test Skipped/ {
      skipped[++n] = name ": " (reason == "" ? "(no reason given)" : reason)
    }
    END {
      if (n == 0) exit
      printf "%d test(s) skipped:\n", n
      for (i = 1; i <= n; ++i) printf "  %s\n", skipped[i]
    }' "$log"
}
