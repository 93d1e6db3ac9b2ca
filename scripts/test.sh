#!/usr/bin/env bash
# Installs what the build needs, builds the launcher and runs every test: once in a
# normal build (unit and end-to-end tests), once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded parts once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

build_and_test() {
  local dir=$1 ctest_filter=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir" -j"$jobs"
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 600 $ctest_filter)
}

echo "== release build: all tests"
build_and_test build ""

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: all tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test build-asan "" -DCORVANE_SANITIZE=address,undefined -DCORVANE_BUILD_BENCHMARKS=OFF

echo "== ThreadSanitizer: threaded parts"
TSAN_OPTIONS=halt_on_error=1 \
  build_and_test build-tsan "-L platform|logging|intake" -DCORVANE_SANITIZE=thread \
  -DCORVANE_BUILD_BENCHMARKS=OFF
