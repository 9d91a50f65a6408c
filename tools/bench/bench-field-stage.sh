#!/usr/bin/env bash
# The field stage (field matching, the film cadence, the weave or the motion-adaptive
# deinterlacer, and the copies in and out) against x264 alone, per picture, on one core, at
# 854x480 and at 1920x1080 (1080i). Two kinds of pictures at each size: 3:2 telecined film
# (testsrc2 at 23.976 through telecine) and true interlaced video (59.94p woven into 29.97i),
# both with film grain so that x264 has a camera's work. In each round the stage runs on the
# raw pictures (quillmar_field_stage_bench) and x264 alone encodes the same pictures with the
# console's lower preset (quillmar_h264_bench); both are pinned to the first core and alternate
# which goes first. Reported: milliseconds per picture, best and median over the rounds, and
# the stage's share of x264's time.
#   bench-field-stage.sh [PICTURES] [ROUNDS]    (defaults: 60 pictures, 3 rounds)
set -euo pipefail
# shellcheck source=tools/bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
pictures=${1:-60}
rounds=${2:-3}
build=${QUILLMAR_BENCH_BUILD:-$root/build-bench}
bench_build "$build" quillmar_field_stage_bench quillmar_h264_bench
stage_bench="$build/tools/bench/quillmar_field_stage_bench"
h264_bench="$build/tools/bench/quillmar_h264_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_pictures() { # SIZE KIND OUT
  local source filter
  if [ "$2" = film ]; then
    source="testsrc2=size=$1:rate=24000/1001"
    filter="noise=alls=8:allf=t,telecine=pattern=23"
  else
    source="testsrc2=size=$1:rate=60000/1001"
    filter="noise=alls=8:allf=t,tinterlace=mode=interleave_top"
  fi
  ffmpeg -nostdin -v error -y -f lavfi -i "$source" -vf "$filter,format=yuv420p" -frames:v "$pictures" \
    -f rawvideo "$3"
}

for size in 854x480 1920x1080; do
  width=${size%x*}
  height=${size#*x}
  for kind in film video; do
    raw="$build/bench-fields-$kind-$size-$pictures.yuv"
    [ -f "$raw" ] || make_pictures "$size" "$kind" "$raw"
    : > "$work/stage"
    : > "$work/x264"
    for round in $(seq "$rounds"); do
      run_stage() {
        taskset -c 0 "$stage_bench" "$raw" "$width" "$height" 5 > "$work/stage-out"
        sed -E 's/.*median ([0-9.]+) ms.*/\1/' "$work/stage-out" >> "$work/stage"
      }
      run_x264() {
        taskset -c 0 "$h264_bench" "$raw" "$width" "$height" console-lower - 30000/1001 2>/dev/null |
          awk '/^pictures/ { n = $2 } /^seconds/ { s = $2 } END { printf "%.2f\n", s * 1000 / n }' >> "$work/x264"
      }
      if (( round % 2 )); then run_stage; run_x264; else run_x264; run_stage; fi
    done
    stage_best=$(sort -n "$work/stage" | head -1)
    stage_median=$(median < "$work/stage")
    x264_best=$(sort -n "$work/x264" | head -1)
    x264_median=$(median < "$work/x264")
    echo "$size $kind: $(sed -E 's/; best.*//' "$work/stage-out");" \
      "stage best $stage_best ms, median $stage_median ms per picture;" \
      "x264 alone best $x264_best ms, median $x264_median ms;" \
      "share $(awk -v p="$stage_median" -v x="$x264_median" 'BEGIN { printf "%.1f", 100 * p / x }') % (medians)," \
      "$(awk -v p="$stage_median" -v x="$x264_best" 'BEGIN { printf "%.1f", 100 * p / x }') % (against x264's best)"
  done
done
