#!/usr/bin/env bash
# Builds and runs every test tier:
#   1. the shell build: unit, integration and end-to-end tests (the installed bundle under Xvfb);
#   2. the same unit and integration tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the libFuzzer targets, each for a bounded time;
#   4. in a Debian 13 root (scripts/debian13.sh): the shell build's unit and integration tests and its
#      locale, desktop and window end-to-end tests; with --all-distros, every tier above there too.
# --this-system leaves out tier 4 (the Debian 13 root runs this script so). VANTORO_JUNIT_DIR, when
# set, keeps a copy of every ctest report.
# Ends with one line "N passed, N failed, N skipped" over all tiers (counted from ctest's JUnit
# reports); exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

distros=debian13-subset
for arg in "$@"; do
  case "$arg" in
    --all-distros) distros=debian13-all ;;
    --this-system) distros=none ;;
    *) echo "usage: scripts/test.sh [--all-distros | --this-system]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh || exit 1

jobs=$(nproc)
e2e_jobs=$(( jobs > 8 ? 4 : (jobs > 2 ? 2 : 1) ))
total_passed=0
total_failed=0
total_skipped=0
status=0

# Runs ctest in build dir $1 with the remaining arguments and adds its counts to the totals, read
# from ctest's JUnit report (scripts/ctest_counts.py). A run without a readable report counts as one
# failure.
run_ctest() {
  local dir=$1; shift
  local report rc
  report=$(mktemp --suffix=.xml)
  (cd "$dir" && ctest --output-on-failure --no-tests=ignore --output-junit "$report" "$@")
  rc=$?
  [ -z "${VANTORO_JUNIT_DIR:-}" ] || cp "$report" "$VANTORO_JUNIT_DIR/$(basename "$dir")-$(basename "$report")" 2>/dev/null
  add_counts "$report" "$rc"
  rm -f "$report"
}

# Adds the counts of JUnit report $1, from a ctest that exited with $2, to the totals.
add_counts() {
  local report=$1 rc=$2 counts
  if counts=$(python3 "$root/scripts/ctest_counts.py" "$report"); then
    local passed failed skipped
    read -r passed failed skipped <<<"$counts"
    total_passed=$(( total_passed + passed ))
    total_failed=$(( total_failed + failed ))
    total_skipped=$(( total_skipped + skipped ))
    # ctest failing with no failed test in its report (a bad argument, an aborted run) still counts.
    [ "$rc" -eq 0 ] || [ "$failed" -gt 0 ] || total_failed=$(( total_failed + 1 ))
  else
    total_failed=$(( total_failed + 1 ))
  fi
  [ "$rc" -eq 0 ] || status=1
}

build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null || { echo "test: configuring $dir failed"; cmake -S "$root" -B "$dir" "$@"; return 1; }
  cmake --build "$dir" -j"$jobs" || { echo "test: building $dir failed"; return 1; }
}

echo "== shell build: unit, integration and end-to-end tests"
# The installed bundle's updater points at an unused loopback port: tests never reach the network.
if build build -DVANTORO_BUILD_SHELL=ON -DVANTORO_UPDATE_HOST=127.0.0.1:9; then
  rm -rf build/bundle
  cmake --install build --prefix build/bundle >/dev/null || status=1
  run_ctest build -j"$jobs" -L 'unit|integration'
  run_ctest build -j"$e2e_jobs" -L e2e
else
  status=1; total_failed=$(( total_failed + 1 ))
fi

echo "== sanitizer build: unit and integration tests"
if build build-asan -DVANTORO_BUILD_SHELL=OFF -DVANTORO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_ctest build-asan -j"$jobs" -L 'unit|integration'
  unset ASAN_OPTIONS UBSAN_OPTIONS
else
  status=1; total_failed=$(( total_failed + 1 ))
fi

echo "== fuzz build: bounded fuzzing runs"
if CC=clang CXX=clang++ build build-fuzz -DVANTORO_BUILD_SHELL=OFF -DVANTORO_TESTS=OFF -DVANTORO_FUZZ=ON; then
  run_ctest build-fuzz -j"$jobs" -L fuzz
else
  status=1; total_failed=$(( total_failed + 1 ))
fi

if [ "$distros" != none ]; then
  echo "== Debian 13 root: $([ "$distros" = debian13-all ] && echo "every tier" || echo "unit, integration, locale, desktop and window tests")"
  reports=$(mktemp -d)
  rc=0
  bash scripts/debian13.sh test "$reports" $([ "$distros" = debian13-all ] && echo --all) || rc=$?
  failed_before=$total_failed
  for report in "$reports"/*.xml; do
    [ -e "$report" ] && add_counts "$report" 0
  done
  # A root that could not be made or a build that failed there still counts.
  if [ "$rc" -ne 0 ]; then
    status=1
    [ "$total_failed" -gt "$failed_before" ] || total_failed=$(( total_failed + 1 ))
  fi
  rm -rf "$reports"
fi

echo "${total_passed} passed, ${total_failed} failed, ${total_skipped} skipped"
exit $status
