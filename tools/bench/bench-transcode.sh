#!/usr/bin/env bash
# Benchmark of the whole console transcode (QuillmarDOS, lower preset) at three picture sizes
# against x264 alone on the very pictures it feeds x264 (written out by quillmar_prep_bench; on
# one core the two streams must decode to the same pictures, which the script checks) plus
# decoding alone, and, for the SD movie, against two other converters doing the same job: the
# ffmpeg tool (yadif, bicubic scale, libx264, its own AAC encoder) and, when installed,
# HandBrakeCLI. Every encoder gets the lower preset's x264 parameters as bench-h264.sh spells them
# for x264's tool; the script reads back from each stream the options x264 reports and says
# whether they agree. The sizes: 854x480 (a 16:9 DVD recording, resized and deinterlaced),
# 1280x720 (a 59.94 fps camera clip) and 1920x1080 (a 1080i broadcast clip, deinterlaced); the
# script makes each clip.
#   1. one core: ms per picture, and ours over x264 alone plus decoding alone, round by round;
#   2. both cores, each program's own threads (SD);   3. the frame preparation per picture, step
#   by step, and its share of x264 alone, at each size;   4. peak memory;   5. the cost of the
#   trace on stderr;   6. peak memory of 1280x720 and 3840x2160 conversions.
# Alternating rounds (each size's programs in turns first and last), medians, and for the ratios
# the minimum too. On one core a program's figure is its processor time (user + system), which
# other work on the machine disturbs less than the elapsed time; on both cores it is the elapsed
# time, since using the second core well is the point there. Either way the figures are only as
# good as the machine is quiet.
#   bench-transcode.sh [SECONDS] [RUNS]    (defaults: 60 seconds of SD movie, a sixth of that of
#                                           each HD clip, 3 rounds)
# QUILLMAR_BENCH_BUILD names a build directory other than build-bench. QUILLMAR_BENCH_BEFORE names
# a folder holding an earlier build's QuillmarDOS and quillmar_prep_bench, which then run in the
# same rounds, so that a change is measured before and after under the same conditions.
set -euo pipefail
[ -x /usr/bin/time ] || { echo "bench-transcode.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
# shellcheck source=tools/bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
seconds=${1:-60}
runs=${2:-3}
build=${QUILLMAR_BENCH_BUILD:-$root/build-bench}
bench_build "$build" QuillmarDOS quillmar_h264_bench quillmar_prep_bench
ours="$build/console/QuillmarDOS"
h264_bench="$build/tools/bench/quillmar_h264_bench"
prep_bench="$build/tools/bench/quillmar_prep_bench"
width=854
height=480
movie="$build/bench-$seconds.m2p"
sample_movie "$movie" "$seconds"
handbrake=$(command -v HandBrakeCLI || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/ffmpeg" "$work/handbrake" "$work/x264"
before=${QUILLMAR_BENCH_BEFORE:-}
if [ -n "$before" ] && { [ ! -x "$before/QuillmarDOS" ] || [ ! -x "$before/quillmar_prep_bench" ]; }; then
  echo "bench-transcode.sh: $before holds no QuillmarDOS and quillmar_prep_bench" >&2
  exit 1
fi
# A clip with a 1 kHz tone, made once per build directory: make_clip NAME SECONDS LAVFI-VIDEO
# VIDEO-OPTIONS... (a "-f" among them picks the container, else MP4).
make_clip() {
  local name=$1 length=$2 video=$3 clip extension=mp4
  shift 3
  [[ " $* " == *" -f mpegts "* ]] && extension=ts
  clip="$build/bench-$name-$length.$extension"
  [ -f "$clip" ] || ffmpeg -nostdin -v error -y -f lavfi -i "$video" -f lavfi \
    -i "sine=frequency=1000:sample_rate=48000" -t "$length" -pix_fmt yuv420p "$@" -c:a aac -ac 2 "$clip"
  echo "$clip"
}

# The parameters are bench-h264.sh's list, read from that script so that the two benchmarks
# cannot drift apart. x264's tool takes "--name value" and "--flag"; libx264 in ffmpeg and
# HandBrake take "name=value:..." through x264_param_parse, where ":" separates options, so
# "sar 1:1" becomes "sar=1/1". The input description and the verbosity are not parameters.
x264_args=()
eval "$(sed -n '/^x264_args=(/,/)$/p' "$root/tools/bench/bench-h264.sh")"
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
elapsed_of() { awk '{ print $1 }' "$work/times-$1" | median; }
cpu_of() { awk '{ print $2 }' "$work/times-$1" | median; }
system_of() { awk '{ print $4 }' "$work/times-$1" | median; }
peak_mb_of() { awk '$3 > m { m = $3 } END { printf "%.0f", m / 1024 }' "$work/times-$1"; }
ratio() { echo "scale=3; $1 / $2" | bc | sed 's/^\./0./'; }
verdict() { awk -v value="$1" -v limit="$2" 'BEGIN { print (value <= limit ? "met" : "NOT met") }'; }

# run_ours RECORD NAME STDERR CLIP [WRAPPER...]: the output is kept as ours-NAME.mp4.
run_ours() {
  rm -f "$work/ours/output.mp4"
  measure "$1" "$work/ours" "$3" "${@:5}" "$ours" "$4"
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
# verify LABEL FILE REFERENCE.264 [WIDTH HEIGHT]
verify() {
  local label=$1 file=$2 reference=$3 w=${4:-$width} h=${5:-$height} streams differences
  if [ ! -s "$file" ]; then
    echo "  $label: NO OUTPUT FILE"; failures=$((failures + 1)); return
  fi
  if ! ffmpeg -nostdin -v error -xerror -i "$file" -f null - 2>"$work/decode.txt"; then
    echo "  $label: DOES NOT DECODE: $(head -c 300 "$work/decode.txt")"; failures=$((failures + 1)); return
  fi
  streams=$(ffprobe -v error -show_entries stream=codec_name,width,height,nb_frames -of csv=p=0 "$file" |
    sort | paste -sd ' ')
  if ! grep -q "^aac.* h264,$w,$h," <<<"$streams"; then
    echo "  $label: UNEXPECTED STREAMS: $streams"; failures=$((failures + 1)); return
  fi
  differences=$(diff <(x264_options "$reference") <(x264_options "$file") | grep '^[<>]' | tr '\n' ' ' || true)
  echo "  $label: decodes cleanly; streams (codec,width,height,frames) $streams; x264 options" \
    "${differences:+DIFFER: $differences}${differences:-as ours}"
}

# The three picture sizes, each from a clip of its own kind: "label width height clip". The SD
# movie is resized (16:9 anamorphic to square pixels) and deinterlaced; the 720p camera clip is
# progressive, so only its colours are prepared; the 1080i broadcast clip is deinterlaced.
hd_seconds=$(( seconds / 6 > 2 ? seconds / 6 : 2 ))
sizes=("sd $width $height 30000/1001 $movie"
  "720p 1280 720 60000/1001 $(make_clip 720p "$hd_seconds" testsrc2=size=1280x720:rate=60000/1001 -c:v libx264 -preset veryfast -crf 20)"
  "1080i 1920 1080 30000/1001 $(make_clip 1080i "$hd_seconds" testsrc2=size=1920x1080:rate=30000/1001 -c:v mpeg2video -b:v 20M \
    -flags +ilme+ildct -top 1 -f mpegts)")
for size in "${sizes[@]}"; do
  set -- $size
  "$prep_bench" "$5" "$work/$1.yuv" >/dev/null 2>&1 ||
    { echo "bench-transcode.sh: quillmar_prep_bench could not write the prepared pictures of $5" >&2; exit 1; }
  echo "$(( $(stat -c %s "$work/$1.yuv") / ($2 * $3 * 3 / 2) ))" >"$work/pictures-$1"
done

echo "sizes: $width x $height from $seconds s of 720x480 interlaced 16:9 MPEG-2 with MP2 stereo" \
  "($(cat "$work/pictures-sd") pictures); 1280x720 from $hd_seconds s of 59.94p H.264" \
  "($(cat "$work/pictures-720p")); 1920x1080 from $hd_seconds s of 1080i MPEG-2 ($(cat "$work/pictures-1080i"));" \
  "$runs alternating rounds"
[ -n "$before" ] && echo "before: the programs in $before, in the same rounds"
[ -n "$handbrake" ] || echo "HandBrakeCLI not installed, skipped"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# One round on one size: ours, x264 alone on the pictures ours prepares, decoding alone and the
# frame preparation, every one on core 0, in turns first and last. Each record gets one line per
# round, so that the ratios can be taken round by round.
one="taskset -c 0"
round_of_size() {
  local label=$1 w=$2 h=$3 rate=$4 clip=$5 run=$6 programs
  programs=(ours x264 decode prep)
  [ -n "$before" ] && programs+=(before before-prep)
  [ $((run % 2)) = 0 ] && programs=($(printf '%s\n' "${programs[@]}" | tac))
  for program in "${programs[@]}"; do
    case $program in
      ours) run_ours "ours-$label" "one-$label" /dev/null "$clip" $one ;;
      x264) measure "x264-$label" "$work/x264" /dev/null $one "$h264_bench" "$work/$label.yuv" "$w" "$h" \
              console-lower "$work/$label.264" "$rate" ;;
      decode) measure "decode-$label" "$work/x264" /dev/null $one ffmpeg -nostdin -v error -threads 1 -i "$clip" \
                -f null - ;;
      prep) $one "$prep_bench" "$clip" 2>/dev/null >>"$work/prep-$label.txt" ||
              { echo "bench-transcode.sh: quillmar_prep_bench failed on $clip" >&2; exit 1; } ;;
      before) rm -f "$work/ours/output.mp4"
              measure "before-$label" "$work/ours" /dev/null $one "$before/QuillmarDOS" "$clip" ;;
      before-prep) $one "$before/quillmar_prep_bench" "$clip" 2>/dev/null >>"$work/before-prep-$label.txt" ||
                     { echo "bench-transcode.sh: the earlier quillmar_prep_bench failed on $clip" >&2; exit 1; } ;;
    esac
  done
}
for run in $(seq "$runs"); do
  for size in "${sizes[@]}"; do
    round_of_size $size "$run"
  done
  # The SD movie's comparisons: the trace's cost, the ffmpeg tool and HandBrakeCLI. The runs with
  # and without the trace are neighbours, in turns first, so that slow drift does not pass for
  # the trace's cost.
  if [ $((run % 2)) = 1 ]; then
    run_ours untraced one /dev/null "$movie" $one
    run_ours traced one "$work/trace.txt" "$movie" $one
  else
    run_ours traced one "$work/trace.txt" "$movie" $one
    run_ours untraced one /dev/null "$movie" $one
  fi
  run_ffmpeg ffmpeg1 one $one
  [ -z "$handbrake" ] || run_handbrake handbrake1 one $one
done

# Round by round: ours over (x264 alone + decoding alone), in the order of the rounds.
round_ratios() {
  paste -d' ' <(awk '{ print $2 }' "$work/times-$1") <(awk '{ print $2 }' "$work/times-x264-$2") \
    <(awk '{ print $2 }' "$work/times-decode-$2") | awk '{ printf "%.3f\n", $1 / ($2 + $3) }'
}
# "minimum median" of those ratios.
ratios_of() { round_ratios "$1" "$2" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }'; }
# The median after each round, to see whether more rounds would still move it.
running_medians() {
  round_ratios "$1" "$2" | awk '{
      # insertion into the sorted ratios so far
      for (i = NR; i > 1 && v[i - 1] > $1; i--) v[i] = v[i - 1]
      v[i] = $1
      printf "%s%s", (NR > 1 ? " " : ""), v[int((NR + 1) / 2)]
    } END { print "" }'
}
ms_per_picture() { echo "scale=3; $1 * 1000 / $(cat "$work/pictures-$2")" | bc | sed 's/^\./0./'; }

echo
echo "1. one core (taskset -c 0): processor ms per picture (medians), and ours over x264 alone plus decoding alone"
echo "   round by round (minimum, median); target: median within 1.10"
printf '  %-6s %9s %9s %9s %9s  %-15s %s\n' size x264 decode ours "(a)+(b)" "ratio min med" ""
for size in "${sizes[@]}"; do
  set -- $size
  x264_s=$(cpu_of "x264-$1")
  decode_s=$(cpu_of "decode-$1")
  read -r ratio_min ratio_median <<<"$(ratios_of "ours-$1" "$1")"
  printf '  %-6s %9s %9s %9s %9s  %-15s %s\n' "$1" "$(ms_per_picture "$x264_s" "$1")" \
    "$(ms_per_picture "$decode_s" "$1")" "$(ms_per_picture "$(cpu_of "ours-$1")" "$1")" \
    "$(ms_per_picture "$(echo "$x264_s + $decode_s" | bc)" "$1")" "$ratio_min $ratio_median" \
    "$(verdict "$ratio_median" 1.10)"
  echo "         median after each round: $(running_medians "ours-$1" "$1")"
  if [ -n "$before" ]; then
    read -r ratio_min ratio_median <<<"$(ratios_of "before-$1" "$1")"
    printf '  %-6s %9s %9s %9s %9s  %-15s\n' "before" "" "" "$(ms_per_picture "$(cpu_of "before-$1")" "$1")" "" \
      "$ratio_min $ratio_median"
  fi
done
ours1_s=$(cpu_of ours-sd)
x264_s=$(cpu_of x264-sd)
one_core_line() {
  printf '  %-46s %7.2f s  %5s   (%.2f s elapsed)\n' "$1" "$(cpu_of "$2")" "$(ratio "$(cpu_of "$2")" "$x264_s")" \
    "$(elapsed_of "$2")"
}
echo "  the SD movie against other converters: processor seconds, ratio to x264 alone"
one_core_line "ours, QuillmarDOS" ours-sd
one_core_line "ffmpeg yadif,scale + libx264 + aac" ffmpeg1
if [ -n "$handbrake" ]; then
  one_core_line "HandBrakeCLI" handbrake1
else
  echo "  HandBrakeCLI not installed, skipped"
fi
for size in "${sizes[@]}"; do
  set -- $size
  verify "ours $1" "$work/ours-one-$1.mp4" "$work/$1.264" "$2" "$3"
done
verify ffmpeg "$work/ffmpeg-one.mp4" "$work/sd.264"
[ -z "$handbrake" ] || verify HandBrakeCLI "$work/handbrake-one.mp4" "$work/sd.264"
# With one thread x264 is deterministic, so x264 alone is exactly the encode inside ours or not at
# all; except for a source timed by its pictures' own time stamps (anything but MPEG-1/2 video),
# whose time stamps ours hands x264 and x264 alone has not got: its rate control then weighs the
# same pictures a little differently.
for size in "${sizes[@]}"; do
  set -- $size
  if [[ $5 == *.mp4 ]]; then
    echo "  $1: timed by its pictures' time stamps, which x264 alone is not given: the same pictures, not the same encode"
    continue
  fi
  same=$(for f in "$work/$1.264" "$work/ours-one-$1.mp4"; do ffmpeg -nostdin -v error -i "$f" -map 0:v -f md5 -; done |
    uniq | wc -l)
  if [ "$same" = 1 ]; then
    echo "  $1: x264 alone and ours decode to the same pictures: x264 alone is the encode inside ours"
  else
    echo "  $1: x264 alone and ours DIFFER: x264 alone was not given what ours encodes"; failures=$((failures + 1))
  fi
done

for _ in $(seq "$runs"); do
  run_ours ours2 both /dev/null "$movie"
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
verify ours "$work/ours-both.mp4" "$work/sd.264"
verify ffmpeg "$work/ffmpeg-both.mp4" "$work/sd.264"
[ -z "$handbrake" ] || verify HandBrakeCLI "$work/handbrake-both.mp4" "$work/sd.264"

# A step's median over the rounds, from one program's records ("name ms" lines; the steps
# are whatever that program times, so an earlier build's own steps are shown as they were).
prep_steps() { awk '$1 != "pictures" && !seen[$1]++ { print $1 }' "$1"; }
prep_step() { awk -v name="$2" '$1 == name { print $2 }' "$1" | median; }
share_of() { echo "scale=1; 100 * $1 / $2" | bc | sed 's/^\./0./'; }
echo
echo "3. frame preparation, processor ms per picture (one core, medians), and its share of x264 alone"
for size in "${sizes[@]}"; do
  set -- $size
  x264_ms=$(ms_per_picture "$(cpu_of "x264-$1")" "$1")
  for who in prep before-prep; do
    record="$work/$who-$1.txt"
    [ -f "$record" ] || continue
    line=""
    for step in $(prep_steps "$record"); do
      [ "$step" = total ] && continue
      line+=" $step $(prep_step "$record" "$step")"
    done
    total=$(prep_step "$record" total)
    printf '  %-6s %-7s total %.3f = %5s %% of x264 %s ms;%s\n' "$1" "${who%prep}" "$total" \
      "$(share_of "$total" "$x264_ms")" "$x264_ms" "$line"
    [ "$who" = prep ] && echo "         target: under 5 %: $(awk -v s="$(share_of "$total" "$x264_ms")" \
      'BEGIN { print (s < 5 ? "met" : "NOT met") }')"
  done
done

echo
echo "4. peak memory (maximum resident set size, both cores, highest of $runs runs)"
echo "  ours $(peak_mb_of ours2) MB, ffmpeg $(peak_mb_of ffmpeg2) MB," \
  "HandBrakeCLI $([ -n "$handbrake" ] && echo "$(peak_mb_of handbrake2) MB" || echo "not installed, skipped")"
echo "  target: ours under 150 MB: $(awk -v m="$(peak_mb_of ours2)" 'BEGIN { print (m < 150 ? "met" : "NOT met") }')"

traced_s=$(cpu_of traced)
untraced_s=$(cpu_of untraced)
trace_ratio=$(ratio "$traced_s" "$untraced_s")
echo
echo "5. trace cost (one core, processor seconds)"
printf '  ours, stderr to a file %.2f s (%d kB of trace), to /dev/null %.2f s: ratio %s\n' \
  "$traced_s" "$(( $(stat -c %s "$work/trace.txt") / 1024 ))" "$untraced_s" "$trace_ratio"
printf '  of which system time (the writes): to a file %.2f s, to /dev/null %.2f s\n' \
  "$(system_of traced)" "$(system_of untraced)"
echo "  target: ratio <= 1.02: $(verdict "$trace_ratio" 1.02)"

# 6. The peak memory of whole conversions of larger pictures on both cores.
echo
echo "6. peak memory of larger pictures (both cores, highest of $runs runs)"
clip_2160p=$(make_clip 2160p 2 testsrc2=size=3840x2160:rate=30 -c:v libx264 -preset veryfast -crf 20)
for source in "720p ${sizes[1]##* }" "2160p $clip_2160p"; do
  set -- $source
  for _ in $(seq "$runs"); do
    rm -f "$work/ours/output.mp4"
    measure "peak-$1" "$work/ours" /dev/null "$ours" "$2"
  done
  printf '  %-6s %s MB\n' "$1" "$(peak_mb_of "peak-$1")"
done
echo "  target: 3840x2160 under 600 MB"

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

[ "$failures" = 0 ] || { echo "$failures output(s) failed the checks" >&2; exit 1; }
