#!/usr/bin/env bash
# Installs what the build needs, builds the launcher and runs every test: once in a
# normal build (unit and end-to-end tests), once under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded parts once more under ThreadSanitizer, and
# the fuzz targets over what others hand the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

build_and_test() {
  local dir=$1 ctest_filter=$2 target=$3
  shift 3
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir" -j"$jobs" $target
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 600 $ctest_filter)
}

echo "== release build: all tests"
build_and_test build "" ""

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: all tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test build-asan "" "" -DCORVANE_SANITIZE=address,undefined -DCORVANE_BUILD_BENCHMARKS=OFF

echo "== ThreadSanitizer: threaded parts"
TSAN_OPTIONS=halt_on_error=1 \
  build_and_test build-tsan "-L platform|logging|intake" "" -DCORVANE_SANITIZE=thread \
  -DCORVANE_BUILD_BENCHMARKS=OFF

echo "== libFuzzer targets: their seeds and a fixed number of inputs made from them"
CC=clang CXX=clang++ ASAN_OPTIONS=detect_leaks=1 \
  build_and_test build-fuzz "-L fuzz" corvane_fuzzers -DCORVANE_BUILD_FUZZERS=ON \
  -DCORVANE_SANITIZE=address,undefined -DCORVANE_BUILD_BENCHMARKS=OFF
