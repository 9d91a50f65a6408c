#!/usr/bin/env bash
# Fuzzes the input side (opening, the packet pump, the frame timing and the picture services)
# with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, in build-fuzz.
# Usage: fuzz.sh [SECONDS] [libFuzzer options...]
#   SECONDS defaults to 600. One process, one input at a time. The run stops at the first
#   finding unless told otherwise (for example -fork=1 -ignore_crashes=1 -ignore_timeouts=1
#   -ignore_ooms=1 keeps going, still with one worker).
# The seeds come from make-fuzz-corpus.sh (build-fuzz/seeds, made once); what the fuzzer learns
# goes to build-fuzz/corpus, findings to build-fuzz/artifacts/ and the log to build-fuzz/fuzz.log.
# A finding is replayed with: build-fuzz/tests/fuzz/quillmar_input_fuzzer FILE
set -euo pipefail
fail() { echo "fuzz.sh: $*" >&2; exit 1; }

seconds=${1:-600}
[[ $seconds =~ ^[0-9]+$ ]] || fail "SECONDS must be a whole number, not '$seconds'"
shift $(($# > 0 ? 1 : 0))

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"

"$root/tools/install-deps.sh" clang libclang-rt-14-dev
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUILLMAR_FUZZ=ON -DQUILLMAR_TESTS=OFF >/dev/null
cmake --build "$build" --target quillmar_input_fuzzer quillmar_fuzz_regressions

if [ ! -d "$build/seeds" ]; then
  "$root/tools/make-fuzz-corpus.sh" "$build/seeds.part" >/dev/null
  mv "$build/seeds.part" "$build/seeds"
fi
mkdir -p "$build/corpus" "$build/artifacts"

# The target silences the engine's trace itself, so standard error carries only what libFuzzer,
# the sanitizers and the harness report. The seeds are at most 60 KB.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log="$build/fuzz.log"
set +e
"$build/tests/fuzz/quillmar_input_fuzzer" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$@" "$build/corpus" "$build/seeds" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

last=$(grep -E 'cov: [0-9]+' "$log" | tail -n 1 || true)
echo
echo "== fuzz.sh summary (exit status $status)"
echo "executions: $(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")"
echo "cov: $(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")  ft: $(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")"
echo "exec/s: $(sed -nE 's/.*exec\/s:? ([0-9]+).*/\1/p' <<<"$last")"
echo "corpus: $(find "$build/corpus" -type f | wc -l) files"
echo "artifacts:"
find "$build/artifacts" -type f -printf '  %p (%s bytes)\n' | sort
