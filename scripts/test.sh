#!/usr/bin/env bash
# Builds and runs every test tier:
#   1. the shell build: unit, integration and end-to-end tests (the installed bundle under Xvfb);
#   2. the same unit and integration tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the libFuzzer targets, each for a bounded time.
# Ends with one line "N passed, N failed, N skipped" over all tiers (counted from ctest's JUnit
# reports); exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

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
  local report counts rc
  report=$(mktemp --suffix=.xml)
  (cd "$dir" && ctest --output-on-failure --no-tests=ignore --output-junit "$report" "$@")
  rc=$?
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
  rm -f "$report"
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

echo "${total_passed} passed, ${total_failed} failed, ${total_skipped} skipped"
exit $status
