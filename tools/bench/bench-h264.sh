#!/usr/bin/env bash
# Benchmark of the H.264 adapter against x264's command-line tool (Debian package x264, needed
# only here): the same 720x480 pictures, the same parameters (the console's lower preset; the
# two streams decode to the same pictures, which the script checks), pinned to one core and
# then on both cores with x264's automatic threads. Medians of alternating runs.
#   bench-h264.sh [SECONDS] [RUNS]       (defaults: 10 seconds of pictures, 3 runs)
set -euo pipefail
# shellcheck source=tools/bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
seconds=${1:-10}
runs=${2:-3}
command -v x264 >/dev/null || { echo "bench-h264.sh: needs x264's command-line tool (apt-get install x264)" >&2; exit 1; }
build="$root/build-bench"
bench_build "$build" quillmar_h264_bench
bench="$build/tools/bench/quillmar_h264_bench"
movie="$build/bench-$seconds.m2p"
pictures="$build/bench-$seconds.yuv"
sample_movie "$movie" "$seconds"
sample_pictures "$movie" "$pictures"

# The adapter's settings for the console's lower preset, spelled for x264's tool.
x264_args=(--demuxer raw --input-res 720x480 --fps 30000/1001 --crf 25 --qpmin 15 --qpmax 30 --qpstep 4
  --ref 2 --subme 5 --me umh --merange 16 --bframes 0 --b-adapt 1 --weightb --no-8x8dct --slices 1
  --keyint 899 --min-keyint 25 --scenecut 40 --b-pyramid none --no-mixed-refs --ssim
  --deadzone-inter 21 --deadzone-intra 11 --ipratio 1.4 --pbratio 1.3 --qcomp 0.6 --qblur 0.5
  --cplxblur 20 --trellis 0 --direct auto --nr 0 --level 5.1 --sar 1:1 --partitions all
  --colorprim undef --transfer undef --colormatrix undef --range tv --overscan undef
  --videoformat undef --chromaloc 0 --verbose)

ours_fps() { "$@" "$bench" "$pictures" 720 480 console-lower "$build/bench-ours.264" 2>/dev/null | awk '/^fps/ { print $2 }'; }
tool_fps() { "$@" x264 "${x264_args[@]}" -o "$build/bench-x264.264" "$pictures" 2>&1 | awk '/^encoded/ { print $4 }'; }

for cores in "taskset -c 0" "taskset -c 0,1"; do
  ours=(); tool=()
  for _ in $(seq "$runs"); do
    ours+=("$(ours_fps $cores)")
    tool+=("$(tool_fps $cores)")
  done
  ours_median=$(printf '%s\n' "${ours[@]}" | median)
  tool_median=$(printf '%s\n' "${tool[@]}" | median)
  echo "$cores: adapter $ours_median fps, x264 tool $tool_median fps, ratio $(echo "scale=3; $ours_median / $tool_median" | bc)"
done
same=$(for f in ours x264; do ffmpeg -v error -i "$build/bench-$f.264" -f md5 -; done | uniq | wc -l)
[ "$same" = 1 ] && echo "both streams decode to the same pictures" || echo "the streams differ: parameters are not the same"
