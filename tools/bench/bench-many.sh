#!/usr/bin/env bash
# How the time of a batch changes with the number of conversions at once: 8 copies of a clip
# through tools/convert-many.sh with each --jobs count, the counts alternating round by round.
# The clip is DVD-like (720x480 interlaced 16:9 MPEG-2, converted to 854x480), or with --hd a
# 1080i MPEG-2 transport stream (deinterlaced, 1920x1080).
#   bench-many.sh [--hd] [SECONDS] [ROUNDS] [JOBS...]     (defaults: 60, 3, jobs 1 2 4)
# Prints each round's wall time and, per count, the minimum, the median and the time per movie.
set -euo pipefail
# shellcheck source=tools/bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
hd=0
if [ "${1:-}" = --hd ]; then
  hd=1
  shift
fi
seconds=${1:-60}
rounds=${2:-3}
shift $(($# < 2 ? $# : 2))
job_counts=("$@")
[ ${#job_counts[@]} -gt 0 ] || job_counts=(1 2 4)
movies=8

build=${QUILLMAR_BUILD:-$root/build-bench}
if [ -z "${QUILLMAR_BUILD:-}" ]; then
  bench_build "$build" QuillmarDOS quillmar_progress
fi
export QUILLMAR_BUILD=$build
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
if [ "$hd" = 1 ]; then
  clip="$work/clip.ts"
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=30000/1001" -f lavfi -i "sine=frequency=1000:sample_rate=48000" \
    -t "$seconds" -c:v mpeg2video -b:v 15M -maxrate 20M -bufsize 9M -g 15 -bf 2 \
    -flags +ilme+ildct -top 1 -pix_fmt yuv420p -c:a mp2 -ac 2 -b:a 192k "$clip"
  kind="1920x1080 interlaced MPEG-2"
else
  clip="$work/clip.m2p"
  "$root/tools/make-sample.sh" "$clip" "$seconds"
  kind="720x480 MPEG-2"
fi
mkdir -p "$work/movies"
for n in $(seq "$movies"); do
  ln "$clip" "$work/movies/movie$n.${clip##*.}"
done

minimum() { sort -n | head -n 1; }

echo "$movies conversions of a $seconds s $kind clip, $(nproc) cores, $rounds rounds"
for round in $(seq "$rounds"); do
  for jobs in "${job_counts[@]}"; do
    rm -rf "$work/out"
    start=$(date +%s.%N)
    "$root/tools/convert-many.sh" --jobs "$jobs" --out "$work/out" --batch "$work/batch" "$work"/movies/* \
      >/dev/null 2>"$work/summary"
    end=$(date +%s.%N)
    grep -q "^converted $movies, skipped 0, failed 0 of $movies" "$work/summary" || { cat "$work/summary"; exit 1; }
    t=$(echo "$end - $start" | bc)
    echo "$jobs $t" >> "$work/times"
    printf 'round %d, %d jobs: %.1f s\n' "$round" "$jobs" "$t"
  done
done
echo "jobs  minimum  median  per movie (median)"
for jobs in "${job_counts[@]}"; do
  min=$(awk -v j="$jobs" '$1 == j { print $2 }' "$work/times" | minimum)
  med=$(awk -v j="$jobs" '$1 == j { print $2 }' "$work/times" | median)
  printf '%4d  %7.1f  %6.1f  %5.1f s\n' "$jobs" "$min" "$med" "$(echo "$med / $movies" | bc -l)"
done
