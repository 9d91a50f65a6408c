#!/usr/bin/env bash
# Benchmarks of the MP4 writer: its share of encoding and writing the same movie (10 s of the
# sample movie's 720x480 pictures, console lower preset, AAC stereo), the optimise pass on a
# 100 MB file, and with --large a file over 4 GiB read back sample by sample.
#   bench-mp4.sh [RUNS] [--large]       (default: 3 runs; medians)
set -euo pipefail
# shellcheck source=tools/bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
runs=${1:-3}
build="$root/build-bench"
bench_build "$build" quillmar_mp4_bench
bench="$build/tools/bench/quillmar_mp4_bench"
movie="$build/bench-10.m2p"
pictures="$build/bench-10.yuv"
sample_movie "$movie" 10
sample_pictures "$movie" "$pictures"

shares=(); writes=(); optimizes=()
for _ in $(seq "$runs"); do
  out=$("$bench" overhead "$pictures" 720 480 "$build/bench-overhead.mp4" 2>/dev/null)
  shares+=("$(awk '/^share/ { print $2 }' <<<"$out")")
  writes+=("$(awk '/^write/ { print $2 }' <<<"$out")")
  out=$("$bench" optimize 100 "$build/bench-optimize.mp4" 2>/dev/null)
  optimizes+=("$(awk '/^optimize/ { print $4 }' <<<"$out")")
done
ffmpeg -v error -xerror -i "$build/bench-overhead.mp4" -f null - || { echo "written file does not decode" >&2; exit 1; }
echo "writer: $(printf '%s\n' "${writes[@]}" | median) s for 300 pictures and their audio," \
  "$(printf '%s\n' "${shares[@]}" | median) % of encode + write (median of $runs)"
echo "optimise pass on a 100 MB file: $(printf '%s\n' "${optimizes[@]}" | median) s (median of $runs)"
rm -f "$build/bench-optimize.mp4"

if [ "${2:-}" = "--large" ]; then
  "$bench" large 4.2 "$build/bench-large.mp4" 2>/dev/null
  rm -f "$build/bench-large.mp4"
fi
