#!/usr/bin/env bash
# Benchmark of the desktop program's encode against the same encode on the engine alone (what
# the console program does), on a sample movie: alternating runs, one encode per process,
# medians of elapsed and processor time and their ratios, and how long the dialog's event loop
# was ever kept waiting.
#   bench-desktop.sh [SECONDS] [LEVEL] [RUNS]      (defaults: 30 seconds of movie, level 0, 5 runs)
# QUILLMAR_BENCH_BUILD names a build directory other than build-bench.
set -euo pipefail
# shellcheck source=tools/bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
seconds=${1:-30}
level=${2:-0}
runs=${3:-5}
build=${QUILLMAR_BENCH_BUILD:-$root/build-bench}
bench_build "$build" quillmar_desktop_bench
bench="$build/tools/bench/quillmar_desktop_bench"
movie="$build/bench-$seconds.m2p"
sample_movie "$movie" "$seconds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for run in $(seq "$runs"); do
  for mode in engine dialog; do
    line=$("$bench" "$mode" "$movie" "$work/$mode.mp4" "$level" -platform offscreen 2>/dev/null)
    echo "run $run: $line"
    echo "$line" >>"$work/figures"
  done
done

figure() { awk -v m="$1" -v c="$2" '$1 == m { print $c }' "$work/figures" | median; }
engine_elapsed=$(figure engine 2); engine_processor=$(figure engine 3)
dialog_elapsed=$(figure dialog 2); dialog_processor=$(figure dialog 3)
longest_gap=$(awk '$1 == "dialog" && $4 > g { g = $4 } END { print g + 0 }' "$work/figures")
echo "medians: engine ${engine_elapsed} s (processor ${engine_processor} s), dialog ${dialog_elapsed} s (processor ${dialog_processor} s)"
awk -v a="$dialog_elapsed" -v b="$engine_elapsed" -v c="$dialog_processor" -v d="$engine_processor" \
  'BEGIN { printf "dialog / engine: elapsed %.3f, processor %.3f (target <= 1.03)\n", a / b, c / d }'
echo "longest gap between the dialog's event loop iterations during its encodes: ${longest_gap} ms (target < 100)"
for mode in engine dialog; do
  ffmpeg -nostdin -v error -xerror -i "$work/$mode.mp4" -f null - || echo "the $mode output does not decode cleanly"
done
