#!/usr/bin/env bash
# Fuzzes the converter with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-fuzz, with one of three targets:
#   (default)           the input side: opening, the packet pump, the frame timing and the
#                       picture services, without the encoders;
#   --pipeline          the whole pipeline as the console program runs it: every input is a movie
#                       converted to an MP4 file by the transcode job, x264 and FAAC included;
#   --pipeline-bframes  the same as the desktop program runs it: B-frames, deinterlacing asked
#                       for, and the optimise pass that puts the index in front.
# Usage: fuzz.sh [--pipeline | --pipeline-bframes] [SECONDS] [libFuzzer options...]
#   SECONDS defaults to 600. One process, one input at a time. The run stops at the first
#   finding unless told otherwise (for example -fork=1 -ignore_crashes=1 -ignore_timeouts=1
#   -ignore_ooms=1 keeps going, still with one worker).
# The seeds come from make-fuzz-corpus.sh (build-fuzz/seeds, made once; remove the folder to make
# it again); what the fuzzer learns goes to build-fuzz/corpus-TARGET, findings to
# build-fuzz/artifacts-TARGET/ and the log to build-fuzz/fuzz-TARGET.log.
# A finding is replayed with: build-fuzz/tests/fuzz/quillmar_TARGET_fuzzer FILE
# A pipeline finding fixed goes to tests/fuzz/regressions-pipeline/ (named "bframes-..." when the
# B-frame target found it), the input side's to tests/fuzz/regressions/.
set -euo pipefail
fail() { echo "fuzz.sh: $*" >&2; exit 1; }

target=input
case ${1:-} in
  --pipeline) target=pipeline; shift ;;
  --pipeline-bframes) target=pipeline_bframe; shift ;;
esac
seconds=${1:-600}
[[ $seconds =~ ^[0-9]+$ ]] || fail "SECONDS must be a whole number, not '$seconds'"
shift $(($# > 0 ? 1 : 0))

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"

"$root/tools/install-deps.sh" clang libclang-rt-14-dev
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUILLMAR_FUZZ=ON -DQUILLMAR_TESTS=OFF >/dev/null
cmake --build "$build" --target "quillmar_${target}_fuzzer"

if [ ! -d "$build/seeds" ]; then
  "$root/tools/make-fuzz-corpus.sh" "$build/seeds.part" >/dev/null
  mv "$build/seeds.part" "$build/seeds"
fi
corpus="$build/corpus-$target"
artifacts="$build/artifacts-$target"
mkdir -p "$corpus" "$artifacts"

# The target silences the engine's trace itself, so standard error carries only what libFuzzer,
# the sanitizers and the harness report. The seeds are at most 60 KB. x264 loses its parameter
# strings when it refuses them; that leak is its own (lsan-suppressions.txt).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$root/tools/lsan-suppressions.txt:print_suppressions=0"
log="$build/fuzz-$target.log"
# The pipeline targets write their output files under TMPDIR; a process the fuzzer kills leaves
# its folder behind, so the fuzzer gets a TMPDIR of its own, in memory where there is room.
scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/quillmar-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
set +e
"$build/tests/fuzz/quillmar_${target}_fuzzer" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" \
  "$@" "$corpus" "$build/seeds" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

last=$(grep -E 'cov: [0-9]+' "$log" | tail -n 1 || true)
echo
# Coverage once the seeds have run: libFuzzer's INITED line, or in fork mode its first figures.
first=$(grep -E '^#[0-9]+:? +(INITED )?cov: [0-9]+' "$log" | grep -m 1 -E 'INITED|^#[0-9]+:' || true)
echo "== fuzz.sh summary: $target (exit status $status)"
echo "after the seeds: cov: $(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$first")  ft: $(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$first")"
echo "executions: $(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")"
echo "cov: $(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")  ft: $(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")"
echo "exec/s: $(sed -nE 's/.*exec\/s:? ([0-9]+).*/\1/p' <<<"$last")"
echo "corpus: $(find "$corpus" -type f | wc -l) files"
echo "artifacts:"
find "$artifacts" -type f -printf '  %p (%s bytes)\n' | sort
