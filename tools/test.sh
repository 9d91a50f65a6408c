#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests.
#   test.sh             the normal build
#   test.sh --sanitize  the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#   test.sh --thread    the tests whose own threads meet (label "threads") under ThreadSanitizer
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-tests"
options=()
targets=()
ctest_options=()
if [ "${1:-}" = "--sanitize" ]; then
  build="$root/build-sanitize"
  options+=(-DQUILLMAR_SANITIZE=ON -DQUILLMAR_BENCHMARKS=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export LSAN_OPTIONS="suppressions=$root/tools/lsan-suppressions.txt:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif [ "${1:-}" = "--thread" ]; then
  build="$root/build-thread"
  options+=(-DQUILLMAR_THREAD_SANITIZE=ON -DQUILLMAR_BENCHMARKS=OFF)
  targets+=(--target desktop_dialog_test transcode_job_test)
  ctest_options+=(-L threads)
  export TSAN_OPTIONS="halt_on_error=1:suppressions=$root/tools/tsan-suppressions.txt"
fi

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$build" "${targets[@]}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 "${ctest_options[@]}"
