#!/usr/bin/env bash
# The HDR-to-SDR pass against x264 alone, per picture, on one core, at 1920x1080 and 3840x2160.
# The pictures are an HLG clip made from ffmpeg's testsrc2 with film grain (so that x264 has the
# work a camera's picture gives it), brought into HLG by zscale. In each round the pass runs on
# the raw 10-bit pictures (quillmar_hdr_bench, each vector path) and x264 alone encodes the
# pass's own 8-bit output with the console's lower preset (quillmar_h264_bench); both are pinned
# to the first core, and the two alternate which goes first. Reported: milliseconds per picture,
# the best and the median over the rounds, and the pass's share of x264's time.
#   bench-hdr.sh [PICTURES] [ROUNDS]    (defaults: 20 pictures, 3 rounds)
set -euo pipefail
# shellcheck source=tools/bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
pictures=${1:-20}
rounds=${2:-3}
build=${QUILLMAR_BENCH_BUILD:-$root/build-bench}
bench_build "$build" quillmar_hdr_bench quillmar_h264_bench
hdr_bench="$build/tools/bench/quillmar_hdr_bench"
h264_bench="$build/tools/bench/quillmar_h264_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 1920x1080 3840x2160; do
  width=${size%x*}
  height=${size#*x}
  raw="$build/bench-hlg-$size-$pictures.yuv"
  [ -f "$raw" ] || ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$pictures" \
    -vf "noise=alls=10:allf=t,format=yuv420p,setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709,zscale=t=linear:npl=203,format=gbrpf32le,zscale=p=bt2020:t=arib-std-b67:m=bt2020nc:r=tv:npl=203,format=yuv420p10le" \
    -f rawvideo "$raw"
  : > "$work/pass"
  : > "$work/x264"
  for round in $(seq "$rounds"); do
    run_pass() {
      taskset -c 0 "$hdr_bench" "$raw" "$width" "$height" hlg 3 "$work/sdr.yuv" > "$work/pass-out"
      grep -E 'avx2|portable' "$work/pass-out" | tail -1 | sed -E 's/.*best ([0-9.]+) ms.*/\1/' >> "$work/pass"
      cat "$work/pass-out" >> "$work/pass-all"
    }
    run_x264() {
      [ -f "$work/sdr.yuv" ] || return 0
      taskset -c 0 "$h264_bench" "$work/sdr.yuv" "$width" "$height" console-lower - 30/1 |
        awk '/^pictures/ { n = $2 } /^seconds/ { s = $2 } END { printf "%.2f\n", s * 1000 / n }' >> "$work/x264"
    }
    if (( round % 2 )); then run_pass; run_x264; else run_x264; run_pass; fi
  done
  pass_best=$(sort -n "$work/pass" | head -1)
  pass_median=$(median < "$work/pass")
  x264_best=$(sort -n "$work/x264" | head -1)
  x264_median=$(median < "$work/x264")
  echo "$size: pass (fastest path) best $pass_best ms, median $pass_median ms per picture;" \
    "x264 alone best $x264_best ms, median $x264_median ms;" \
    "share $(awk -v p="$pass_median" -v x="$x264_median" 'BEGIN { printf "%.1f", 100 * p / x }') % (medians)," \
    "$(awk -v p="$pass_best" -v x="$x264_median" 'BEGIN { printf "%.1f", 100 * p / x }') % (best pass)"
  grep -v avx2 "$work/pass-all" | sort -u | head -2
  rm -f "$work/pass-all" "$work/sdr.yuv"
done
