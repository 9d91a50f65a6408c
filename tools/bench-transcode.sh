#!/usr/bin/env bash
# Benchmark of the whole console transcode (QuillmarDOS, lower preset) against x264 alone on the
# very pictures it feeds x264 (written out by quillmar_prep_bench; on one core the two streams
# must decode to the same pictures, which the script checks), and against two other converters
# doing the same job: the ffmpeg tool (yadif, bicubic scale, libx264, its own AAC encoder) and,
# when installed, HandBrakeCLI. Every encoder gets the lower preset's x264 parameters as
# bench-h264.sh spells them for x264's tool; the script reads back from each stream the options
# x264 reports and says whether they agree.
#   1. one core: seconds, and ratios to x264 alone;   2. both cores, each program's own threads;
#   3. the frame preparation per picture;   4. peak memory;   5. the cost of the trace on stderr;
#   6. the same preparation share and peak memory for a 1280x720 60 fps H.264 clip (a camera's or
#      a phone's) and a 3840x2160 one.
# Alternating runs (ours, the others, ours again...), medians. On one core a program's figure is
# its processor time (user + system), which other work on the machine disturbs less than the
# elapsed time; on both cores it is the elapsed time, since using the second core well is the
# point there. Either way the figures are only as good as the machine is quiet.
#   bench-transcode.sh [SECONDS] [RUNS]       (defaults: 60 seconds of movie, 3 runs)
# QUILLMAR_BENCH_BUILD names a build directory other than build-bench.
set -euo pipefail
[ -x /usr/bin/time ] || { echo "bench-transcode.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
runs=${2:-3}
build=${QUILLMAR_BENCH_BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
cmake --build "$build" --target QuillmarDOS quillmar_h264_bench quillmar_prep_bench >/dev/null
ours="$build/console/QuillmarDOS"
h264_bench="$build/tools/quillmar_h264_bench"
prep_bench="$build/tools/quillmar_prep_bench"
width=854
height=480
movie="$build/bench-$seconds.m2p"
[ -f "$movie" ] || "$root/tools/make-sample.sh" "$movie" "$seconds"
handbrake=$(command -v HandBrakeCLI || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/ffmpeg" "$work/handbrake" "$work/x264"
# Made afresh every time: they change with the code that prepares them.
pictures="$work/prepared.yuv"
"$prep_bench" "$movie" "$pictures" >/dev/null 2>&1 ||
  { echo "bench-transcode.sh: quillmar_prep_bench could not write the prepared pictures" >&2; exit 1; }
picture_count=$(( $(stat -c %s "$pictures") / (width * height * 3 / 2) ))

# The parameters are bench-h264.sh's list, read from that script so that the two benchmarks
# cannot drift apart. x264's tool takes "--name value" and "--flag"; libx264 in ffmpeg and
# HandBrake take "name=value:..." through x264_param_parse, where ":" separates options, so
# "sar 1:1" becomes "sar=1/1". The input description and the verbosity are not parameters.
x264_args=()
eval "$(sed -n '/^x264_args=(/,/)$/p' "$root/tools/bench-h264.sh")"
[ "${#x264_args[@]}" -gt 0 ] || { echo "bench-transcode.sh: no x264_args list in bench-h264.sh" >&2; exit 1; }
params=()
i=0
while [ "$i" -lt "${#x264_args[@]}" ]; do
  name=${x264_args[$i]#--}
  value=1
  i=$((i + 1))
  if [ "$i" -lt "${#x264_args[@]}" ] && [[ ${x264_args[$i]} != --* ]]; then
    value=${x264_args[$i]}
    i=$((i + 1))
  fi
  case $name in
    demuxer | input-res | fps | verbose) continue ;;
    no-*) name=${name#no-}; value=0 ;;
  esac
  params+=("$name=${value//:/\/}")
done
x264_params=$(IFS=:; echo "${params[*]}")
crf=$(sed -n 's/.*\bcrf=\([0-9.]*\).*/\1/p' <<<"$x264_params")

# One program's run, appended to a record file as
# "elapsed-seconds processor-seconds peak-kB system-seconds".
# measure RECORD DIRECTORY STDERR COMMAND...
measure() {
  local record=$1 dir=$2 errors=$3 start end status=0
  shift 3
  start=$(date +%s.%N)
  (cd "$dir" && exec /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$errors") || status=$?
  end=$(date +%s.%N)
  if [ "$status" != 0 ]; then
    echo "bench-transcode.sh: $* failed with exit status $status" >&2
    exit 1
  fi
  awk -F': ' -v elapsed="$(echo "$end - $start" | bc)" '
    /User time/ { cpu += $2 }
    /System time/ { cpu += $2; sys = $2 }
    /Maximum resident set size/ { kb = $2 }
    END { print elapsed, cpu, kb, sys }' "$work/time.txt" >>"$work/times-$record"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
elapsed_of() { awk '{ print $1 }' "$work/times-$1" | median; }
cpu_of() { awk '{ print $2 }' "$work/times-$1" | median; }
system_of() { awk '{ print $4 }' "$work/times-$1" | median; }
peak_mb_of() { awk '$3 > m { m = $3 } END { printf "%.0f", m / 1024 }' "$work/times-$1"; }
ratio() { echo "scale=3; $1 / $2" | bc | sed 's/^\./0./'; }
verdict() { awk -v value="$1" -v limit="$2" 'BEGIN { print (value <= limit ? "met" : "NOT met") }'; }

run_ours() {
  rm -f "$work/ours/output.mp4"
  measure "$1" "$work/ours" "$3" "${@:4}" "$ours" "$movie"
  cp "$work/ours/output.mp4" "$work/ours-$2.mp4" 2>/dev/null || true
}
run_ffmpeg() {
  local threads=()
  [ "$2" = one ] && threads=(-threads 1)
  measure "$1" "$work/ffmpeg" /dev/null "${@:3}" ffmpeg -nostdin -v error -y "${threads[@]}" -i "$movie" \
    -vf "yadif,scale=$width:$height,setsar=1" -c:v libx264 -x264-params "$x264_params" -c:a aac -b:a 128k \
    "$work/ffmpeg-$2.mp4"
}
run_handbrake() {
  measure "$1" "$work/handbrake" /dev/null "${@:3}" "$handbrake" -i "$movie" -o "$work/handbrake-$2.mp4" -f av_mp4 \
    -e x264 -q "$crf" -x "$x264_params" -r 29.97 --cfr -w "$width" -l "$height" --crop 0:0:0:0 --non-anamorphic \
    --deinterlace --no-comb-detect --no-decomb --no-detelecine --no-hqdn3d -E av_aac -B 128 -6 stereo
}

# The options x264 wrote into a stream's SEI, without the thread counts, which each program
# chooses for itself.
x264_options() {
  grep -a -o -m1 'options: [[:print:]]*' "$1" | tr ' ' '\n' |
    grep -v -E '^(options:|threads=|lookahead_threads=)' || true
}
failures=0
# A readable output: every stream decodes without an error, and it holds an H.264 track at the
# output size and an AAC track, with the same x264 options as our encoder's stream.
verify() {
  local label=$1 file=$2 reference=$3 streams differences
  if [ ! -s "$file" ]; then
    echo "  $label: NO OUTPUT FILE"; failures=$((failures + 1)); return
  fi
  if ! ffmpeg -nostdin -v error -xerror -i "$file" -f null - 2>"$work/decode.txt"; then
    echo "  $label: DOES NOT DECODE: $(head -c 300 "$work/decode.txt")"; failures=$((failures + 1)); return
  fi
  streams=$(ffprobe -v error -show_entries stream=codec_name,width,height,nb_frames -of csv=p=0 "$file" |
    sort | paste -sd ' ')
  if ! grep -q "^aac.* h264,$width,$height," <<<"$streams"; then
    echo "  $label: UNEXPECTED STREAMS: $streams"; failures=$((failures + 1)); return
  fi
  differences=$(diff <(x264_options "$reference") <(x264_options "$file") | grep '^[<>]' | tr '\n' ' ' || true)
  echo "  $label: decodes cleanly; streams (codec,width,height,frames) $streams; x264 options" \
    "${differences:+DIFFER: $differences}${differences:-as ours}"
}

echo "movie: $seconds s of 720x480 interlaced 29.97 fps MPEG-2 with MP2 stereo, $picture_count pictures;" \
  "medians of $runs alternating runs"
[ -n "$handbrake" ] || echo "HandBrakeCLI not installed, skipped"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# The frame preparation runs in the same rounds as x264 alone, so that the share it is given of
# x264's time compares figures taken under the same conditions. The runs with and without the
# trace are neighbours, in turns first, so that slow drift does not pass for the trace's cost.
one="taskset -c 0"
for run in $(seq "$runs"); do
  if [ $((run % 2)) = 1 ]; then
    run_ours ours1 one /dev/null $one
    run_ours traced one "$work/trace.txt" $one
  else
    run_ours traced one "$work/trace.txt" $one
    run_ours ours1 one /dev/null $one
  fi
  measure x264 "$work/x264" /dev/null $one "$h264_bench" "$pictures" "$width" "$height" console-lower "$work/ours.264"
  measure decode "$work/x264" /dev/null $one ffmpeg -nostdin -v error -threads 1 -i "$movie" -f null -
  run_ffmpeg ffmpeg1 one $one
  [ -z "$handbrake" ] || run_handbrake handbrake1 one $one
  $one "$prep_bench" "$movie" 2>/dev/null >>"$work/prep.txt" ||
    { echo "bench-transcode.sh: quillmar_prep_bench failed" >&2; exit 1; }
done
# One line of section 1: label, record; processor seconds, ratio to x264 alone, elapsed seconds.
one_core_line() {
  printf '  %-46s %7.2f s  %5s   (%.2f s elapsed)\n' "$1" "$(cpu_of "$2")" "$(ratio "$(cpu_of "$2")" "$x264_s")" \
    "$(elapsed_of "$2")"
}
x264_s=$(cpu_of x264)
decode_s=$(cpu_of decode)
ours1_s=$(cpu_of ours1)
both_s=$(echo "$x264_s + $decode_s" | bc)
echo
echo "1. one core (taskset -c 0): processor seconds, ratio to (a)"
one_core_line "(a) x264 alone on the prepared ${width}x$height pictures" x264
one_core_line "(b) MPEG-2 decode alone (ffmpeg -f null)" decode
printf '  %-46s %7.2f s  %5s\n' "    (a) + (b)" "$both_s" "$(ratio "$both_s" "$x264_s")"
one_core_line "(c) ours, QuillmarDOS" ours1
one_core_line "(d) ffmpeg yadif,scale + libx264 + aac" ffmpeg1
if [ -n "$handbrake" ]; then
  one_core_line "(e) HandBrakeCLI" handbrake1
else
  echo "  (e) HandBrakeCLI not installed, skipped"
fi
echo "  target: ours <= 1.15 x (a): $(verdict "$(ratio "$ours1_s" "$x264_s")" 1.15)"
verify ours "$work/ours-one.mp4" "$work/ours.264"
verify ffmpeg "$work/ffmpeg-one.mp4" "$work/ours.264"
[ -z "$handbrake" ] || verify HandBrakeCLI "$work/handbrake-one.mp4" "$work/ours.264"
# With one thread x264 is deterministic, so (a) is exactly the encode inside ours or not at all.
same=$(for f in "$work/ours.264" "$work/ours-one.mp4"; do ffmpeg -nostdin -v error -i "$f" -map 0:v -f md5 -; done |
  uniq | wc -l)
if [ "$same" = 1 ]; then
  echo "  (a) and ours decode to the same pictures: (a) is the encode inside ours"
else
  echo "  (a) and ours DIFFER: x264 alone was not given what ours encodes"; failures=$((failures + 1))
fi

for _ in $(seq "$runs"); do
  run_ours ours2 both /dev/null
  run_ffmpeg ffmpeg2 both
  [ -z "$handbrake" ] || run_handbrake handbrake2 both
done
ours2_s=$(elapsed_of ours2)
ffmpeg2_s=$(elapsed_of ffmpeg2)
echo
echo "2. both cores (each program's own threading, one slice per picture): elapsed seconds, ratio of ours to each"
printf '  %-46s %7.2f s\n' "ours, QuillmarDOS" "$ours2_s"
printf '  %-46s %7.2f s  %5s\n' "ffmpeg yadif,scale + libx264 + aac" "$ffmpeg2_s" "$(ratio "$ours2_s" "$ffmpeg2_s")"
fastest_other=$ffmpeg2_s
if [ -n "$handbrake" ]; then
  handbrake2_s=$(elapsed_of handbrake2)
  printf '  %-46s %7.2f s  %5s\n' "HandBrakeCLI" "$handbrake2_s" "$(ratio "$ours2_s" "$handbrake2_s")"
  fastest_other=$(printf '%s\n' "$ffmpeg2_s" "$handbrake2_s" | sort -n | head -1)
else
  echo "  HandBrakeCLI not installed, skipped"
fi
echo "  target: ours faster than each:" \
  "$(awk -v a="$ours2_s" -v b="$fastest_other" 'BEGIN { print (a < b ? "met" : "NOT met") }')"
verify ours "$work/ours-both.mp4" "$work/ours.264"
verify ffmpeg "$work/ffmpeg-both.mp4" "$work/ours.264"
[ -z "$handbrake" ] || verify HandBrakeCLI "$work/handbrake-both.mp4" "$work/ours.264"

prep() { awk -v name="$1" '$1 == name { print $2 }' "$work/prep.txt" | median; }
x264_ms=$(echo "scale=3; $x264_s * 1000 / $picture_count" | bc)
prep_total=$(prep total)
share=$(echo "scale=1; 100 * $prep_total / $x264_ms" | bc | sed 's/^\./0./')
echo
echo "3. frame preparation, processor ms per picture (one core)"
for step in deinterlace torgb boost fromrgb resize copy steps total; do
  case $step in
    torgb) label=ToRgb ;; fromrgb) label=FromRgb ;; steps) label="the steps summed" ;;
    total) label="total (PrepareMainPassPicture)" ;; *) label=$step ;;
  esac
  printf '  %-32s %7.3f\n' "$label" "$(prep "$step")"
done
echo "  total = $share % of x264's $x264_ms ms per picture in 1(a); target under 10 %:" \
  "$(awk -v s="$share" 'BEGIN { print (s < 10 ? "met" : "NOT met") }')"

echo
echo "4. peak memory (maximum resident set size, both cores, highest of $runs runs)"
echo "  ours $(peak_mb_of ours2) MB, ffmpeg $(peak_mb_of ffmpeg2) MB," \
  "HandBrakeCLI $([ -n "$handbrake" ] && echo "$(peak_mb_of handbrake2) MB" || echo "not installed, skipped")"
echo "  target: ours under 150 MB: $(awk -v m="$(peak_mb_of ours2)" 'BEGIN { print (m < 150 ? "met" : "NOT met") }')"

traced_s=$(cpu_of traced)
trace_ratio=$(ratio "$traced_s" "$ours1_s")
echo
echo "5. trace cost (one core, processor seconds)"
printf '  ours, stderr to a file %.2f s (%d kB of trace), to /dev/null %.2f s: ratio %s\n' \
  "$traced_s" "$(( $(stat -c %s "$work/trace.txt") / 1024 ))" "$ours1_s" "$trace_ratio"
printf '  of which system time (the writes): to a file %.2f s, to /dev/null %.2f s\n' \
  "$(system_of traced)" "$(system_of ours1)"
echo "  target: ratio <= 1.02: $(verdict "$trace_ratio" 1.02)"

# 6. Larger pictures from H.264 sources: the preparation's share of x264's time per picture on
# one core, x264 alone on the prepared pictures (prepared at the source's size, no resize), and
# the peak memory of the whole conversion on both cores.
echo
echo "6. other sources: frame preparation per picture against x264 alone (one core), peak memory (both cores)"
large_clip() {
  local name=$1 size=$2 rate=$3 length=$4 clip="$build/bench-$1.mp4"
  [ -f "$clip" ] || ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate" -f lavfi \
    -i "sine=frequency=1000:sample_rate=48000" -t "$length" -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p \
    -c:a aac -ac 2 "$clip"
  echo "$clip"
}
for source in "720p60 1280x720 60 5" "2160p30 3840x2160 30 2"; do
  set -- $source
  clip=$(large_clip "$1" "$2" "$3" "$4")
  clip_width=${2%x*}
  clip_height=${2#*x}
  rm -f "$work"/times-x264-large "$work"/times-ours-large "$work"/prep-large.txt
  "$prep_bench" "$clip" "$work/large.yuv" >/dev/null 2>&1 ||
    { echo "bench-transcode.sh: quillmar_prep_bench failed on $clip" >&2; exit 1; }
  clip_pictures=$(( $(stat -c %s "$work/large.yuv") / (clip_width * clip_height * 3 / 2) ))
  for _ in $(seq "$runs"); do
    measure x264-large "$work/x264" /dev/null $one "$h264_bench" "$work/large.yuv" "$clip_width" "$clip_height" \
      console-lower
    $one "$prep_bench" "$clip" 2>/dev/null >>"$work/prep-large.txt"
    rm -f "$work/ours/output.mp4"
    measure ours-large "$work/ours" /dev/null "$ours" "$clip"
  done
  rm -f "$work/large.yuv"
  large_x264_ms=$(echo "scale=3; $(cpu_of x264-large) * 1000 / $clip_pictures" | bc)
  large_prep_ms=$(awk '$1 == "total" { print $2 }' "$work/prep-large.txt" | median)
  large_share=$(echo "scale=1; 100 * $large_prep_ms / $large_x264_ms" | bc | sed 's/^\./0./')
  printf '  %-8s %s, %d pictures: preparation %.3f ms of x264 %.3f ms per picture = %s %%; peak %s MB\n' \
    "$1" "$2" "$clip_pictures" "$large_prep_ms" "$large_x264_ms" "$large_share" "$(peak_mb_of ours-large)"
done
echo "  target: 3840x2160 under 600 MB"

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

[ "$failures" = 0 ] || { echo "$failures output(s) failed the checks" >&2; exit 1; }
