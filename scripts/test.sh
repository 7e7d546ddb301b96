#!/usr/bin/env bash
# Builds and runs every test tier:
#   1. the shell build: unit, integration and end-to-end tests (the installed bundle under Xvfb);
#   2. the same unit and integration tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the libFuzzer targets, each for a bounded time.
# Ends with one line "N passed, N failed" over all tiers; exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh || exit 1

jobs=$(nproc)
e2e_jobs=$(( jobs > 8 ? 4 : (jobs > 2 ? 2 : 1) ))
total_passed=0
total_failed=0
status=0

# Runs ctest in build dir $1 with the remaining arguments and adds its counts to the totals.
run_ctest() {
  local dir=$1; shift
  local log
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure --no-tests=ignore "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local failed out
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    out=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    total_passed=$(( total_passed + out - failed ))
    total_failed=$(( total_failed + failed ))
  fi
  [ "$rc" -eq 0 ] || status=1
  rm -f "$log"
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

echo "${total_passed} passed, ${total_failed} failed"
exit $status
