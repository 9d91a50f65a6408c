#!/usr/bin/env bash
# Benchmark of the packet pump: decoding a 720x480 MPEG-2 program stream with no encoding,
# against `ffmpeg -threads 1 -i IN -f null -` on the same file, alternating runs, medians.
# With heaptrack installed it also counts the allocations of a short and a long run, to show
# that nothing is allocated per packet beyond what libavformat does for each packet it reads.
#   bench-pump.sh [SECONDS] [RUNS]      (defaults: 60 seconds of movie, 5 runs)
set -euo pipefail
# shellcheck source=tools/bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
seconds=${1:-60}
runs=${2:-5}
build="$root/build-bench"
bench_build "$build" quillmar_pump_bench
bench="$build/tools/bench/quillmar_pump_bench"
movie="$build/bench-$seconds.m2p"
sample_movie "$movie" "$seconds"

elapsed() {  # seconds taken by a command, its output discarded
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$build/bench-trace.txt"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

ffmpeg_times=()
pump_times=()
deinterlace_times=()
for _ in $(seq "$runs"); do
  ffmpeg_times+=("$(elapsed ffmpeg -hide_banner -loglevel error -threads 1 -i "$movie" -f null -)")
  pump_times+=("$(elapsed "$bench" "$movie")")
  deinterlace_times+=("$(elapsed "$bench" "$movie" --deinterlace)")
done
ffmpeg_median=$(printf '%s\n' "${ffmpeg_times[@]}" | median)
pump_median=$(printf '%s\n' "${pump_times[@]}" | median)
deinterlace_median=$(printf '%s\n' "${deinterlace_times[@]}" | median)
echo "movie: $seconds s of 720x480 MPEG-2 with MP2 audio, $runs runs each, medians"
echo "ffmpeg -threads 1 -f null:   $ffmpeg_median s"
echo "pump:                         $pump_median s  (speed ratio $(echo "scale=2; $ffmpeg_median / $pump_median" | bc))"
echo "pump + deinterlacing:         $deinterlace_median s"

if command -v heaptrack >/dev/null && command -v heaptrack_print >/dev/null; then
  short="$build/bench-10.m2p"
  sample_movie "$short" 10
  # Allocation calls and peak heap of one run, then the allocations by the call that left our
  # code: the function of ours and the library function it called.
  calls() {
    local data="$build/heaptrack.$1"
    rm -f "$data".*
    heaptrack -o "$data" "$bench" "$2" >/dev/null 2>&1
    heaptrack_print "$data".* 2>/dev/null | grep -E '^(calls to allocation functions|peak heap memory consumption)'
    heaptrack_print "$data".* -F "$data.stacks" --flamegraph-cost-type allocations >/dev/null 2>&1
    awk '{
      count = $NF; sub(/ [0-9]+$/, ""); n = split($0, frame, ";"); ours = 0
      for (i = 1; i <= n; i++) if (frame[i] ~ /^(C[A-Z][A-Za-z]*::|main$)/) ours = i
      if (ours) sum[frame[ours] " -> " (ours < n ? frame[ours + 1] : "itself")] += count
    } END { for (k in sum) printf "  %7d %s\n", sum[k], k }' "$data.stacks" | sort -rn | head -8
  }
  echo "allocations, 10 s of movie:"; calls short "$short"
  echo "allocations, $seconds s of movie:"; calls long "$movie"
fi
