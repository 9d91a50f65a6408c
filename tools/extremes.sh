#!/usr/bin/env bash
# Converts the extremes of valid input with QuillmarDOS and prints one row each: what was
# expected (status 0 with a whole file, or status 1 with one reason line), the status, the reason
# line, the output checks (a full decode with -xerror; each track's start and duration as ffprobe
# reports them against the source's), the peak memory and the time taken. Never a crash, a hang
# (each row has a time limit) or memory beyond the bound: 1.2 GB for 8192 x 4320, 600 MB for
# everything else.
#   extremes.sh [--quick] [--keep] [QUILLMARDOS] [ROW...]
#     --quick       leaves out the long rows (8K, 4K, the 10-minute stills)
#     --keep        keeps the folder of inputs and outputs and says where it is
#     QUILLMARDOS   a built program to run (default: a Release build in build-extremes/)
#     ROW...        only the rows named (see the table below)
# The inputs are made with the ffmpeg CLI in a temporary folder. Not part of the test suite: the
# 8K and 10-minute rows take minutes; their cheap cousins are tests/ExtremeInputTest.cpp.

# The makers below are called by name, from the table's input files.
# shellcheck disable=SC2317
set -euo pipefail
[ -x /usr/bin/time ] || { echo "extremes.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

quick=0
keep=0
program=""
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) if [ -z "$program" ] && [ -x "$1" ] && [ -f "$1" ]; then program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
       else only+=("$1"); fi ;;
  esac
  shift
done

if [ -z "$program" ]; then
  "$root/tools/install-deps.sh"
  build="$root/build-extremes"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
  cmake --build "$build" --target QuillmarDOS >/dev/null
  program="$build/console/QuillmarDOS"
fi

work=$(mktemp -d)
if [ $keep = 1 ]; then echo "extremes.sh: inputs and outputs kept in $work" >&2
else trap 'rm -rf "$work"' EXIT; fi
cd "$work"

# The sources. Each maker writes the file named by its row; sound is a sine, pictures ffmpeg's
# test pattern, so that every picture differs from the one before (testsrc for odd sizes, which
# testsrc2 rounds down to even).
ff() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }
pattern() { echo "testsrc2=size=$1:rate=$2:duration=$3"; }            # size rate seconds
tone() { echo "sine=frequency=440:sample_rate=${2:-48000}:duration=$1"; }   # seconds [rate]
h264_aac() {   # file size rate video-seconds audio-seconds [more output options]
  local file=$1 size=$2 rate=$3 vs=$4 as=$5; shift 5
  ff -f lavfi -i "$(pattern "$size" "$rate" "$vs")" -f lavfi -i "$(tone "$as")" -ac 2 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k "$@" "$file"
}
pcm_sound() {   # file audio-rate channel-layout [codec] [filter]
  ff -f lavfi -i "$(pattern 320x240 25 2)" -f lavfi -i "$(tone 2 "$2")" \
    -af "${5:-aformat=channel_layouts=$3}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a "${4:-pcm_s16le}" "$1"
}
# MPEG-2 with MP2 whose 33-bit clock (2^33 / 90000 s = 95443.7 s, 26.5 hours) wraps 1.5 s in.
wrapping() {   # file format
  ff -f lavfi -i "$(pattern 720x480 29.97 5)" -f lavfi -i "$(tone 5)" -ac 2 \
    -c:v mpeg2video -b:v 4M -c:a mp2 -b:a 192k -output_ts_offset 95441.5 -muxdelay 0.7 -f "$2" "$1"
}

make_2x2()         { h264_aac "$1" 2x2 25 2 2; }
make_16x16()       { h264_aac "$1" 16x16 25 2 2; }
make_33x17()       { ff -f lavfi -i "testsrc=size=33x17:rate=25:duration=2" -f lavfi -i "$(tone 2)" -ac 2 -c:v ffv1 -pix_fmt yuv420p -c:a flac "$1"; }
make_1919x1079()   { ff -f lavfi -i "testsrc=size=1919x1079:rate=25:duration=2" -f lavfi -i "$(tone 2)" -ac 2 -c:v ffv1 -pix_fmt yuv420p -c:a flac "$1"; }
make_4096x2304()   { h264_aac "$1" 4096x2304 25 2 2; }
make_8192x4320()   { h264_aac "$1" 8192x4320 25 2 2; }
make_1fps()        { h264_aac "$1" 320x240 1 10 10; }
make_240fps()      { h264_aac "$1" 320x240 240 3 3; }
make_one_picture() { h264_aac "$1" 320x240 25 0.04 0.04; }
make_0_2s()        { h264_aac "$1" 320x240 25 0.2 0.2; }
make_still_25fps() {   # a still picture at 25 fps for ten minutes, as a picture made into a video
  ff -f lavfi -i "$(pattern 1280x720 1 1)" -frames:v 1 "$work/still.png"
  ff -loop 1 -framerate 25 -i "$work/still.png" -f lavfi -i "$(tone 600)" -ac 2 -t 600 \
    -c:v libx264 -preset ultrafast -tune stillimage -pix_fmt yuv420p -c:a aac -b:a 128k "$1"
}
make_still_one()   {   # one picture shown for ten minutes
  ff -f lavfi -i "$(pattern 1280x720 1 1)" -frames:v 1 "$work/still.png"
  ff -loop 1 -framerate 1/600 -i "$work/still.png" -f lavfi -i "$(tone 600)" -ac 2 -t 600 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k "$1"
}
make_8khz()        { pcm_sound "$1" 8000 mono; }
make_96khz()       { pcm_sound "$1" 96000 stereo; }
make_192khz()      { pcm_sound "$1" 192000 stereo; }
make_7_1()         { pcm_sound "$1" 48000 7.1 flac "pan=7.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0|SL=c0|SR=c0"; }
make_8_discrete()  { pcm_sound "$1" 48000 8c pcm_s16le "pan=8c|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0"; }
make_u8_mono()     {
  ff -f lavfi -i "$(pattern 320x240 25 2)" -f lavfi -i "$(tone 2 22050)" -ac 1 -c:v mpeg4 -q:v 4 -c:a pcm_u8 "$1"
}
make_negative()    {   # both streams start half a second before zero
  ff -f lavfi -i "$(pattern 320x240 25 2)" -f lavfi -i "$(tone 2)" -ac 2 -c:v mpeg4 -q:v 4 -c:a mp3 \
    -output_ts_offset -0.5 -avoid_negative_ts disabled "$1"
}
make_wrap_ts()     { wrapping "$1" mpegts; }
make_wrap_ps()     { wrapping "$1" vob; }
make_sar_255()     { h264_aac "$1" 320x256 25 2 2 -vf setsar=sar=255/1:max=255; }
make_long_sound()  { h264_aac "$1" 320x240 25 1 10; }
make_long_video()  { h264_aac "$1" 320x240 25 10 1; }

# row | input file | expected status | video s | audio s | picture s (at least 0.05) | time limit s |
# memory bound MB | long
rows="
2x2|2x2.mp4|0|2|2|0.05|120|600|
16x16|16x16.mp4|0|2|2|0.05|120|600|
33x17|33x17.mkv|0|2|2|0.05|120|600|
1919x1079|1919x1079.mkv|0|2|2|0.05|300|600|
4096x2304|4096x2304.mp4|0|2|2|0.05|600|600|long
8192x4320|8192x4320.mp4|0|2|2|0.05|900|1200|long
1fps|1fps.mp4|0|10|10|1|120|600|
240fps|240fps.mp4|0|3|3|0.05|120|600|
one-picture|one_picture.mp4|0|0.04|0.04|0.05|120|600|
0.2s|0_2s.mp4|0|0.2|0.2|0.05|120|600|
still-25fps-10min|still_25fps.mp4|0|600|600|0.05|1800|600|long
still-one-picture-10min|still_one.mp4|0|600|600|0.05|600|600|long
8kHz-mono|8khz.mkv|0|2|2|0.05|120|600|
96kHz|96khz.mkv|0|2|2|0.05|120|600|
192kHz|192khz.mkv|1|2|2|0.05|120|600|
7.1|7_1.mkv|0|2|2|0.05|120|600|
8-discrete|8_discrete.mkv|0|2|2|0.05|120|600|
u8-mono|u8_mono.avi|0|2|2|0.05|120|600|
negative-start|negative.mkv|0|2|2|0.05|120|600|
wrap-26h-ts|wrap_ts.ts|0|5|5|0.05|120|600|
wrap-26h-ps|wrap_ps.vob|0|5|5|0.05|120|600|
sar-255to1|sar_255.mkv|0|2|2|0.05|120|600|
long-sound|long_sound.mp4|0|1|10|0.05|120|600|
long-video|long_video.mp4|0|10|1|0.05|120|600|
"

maker_of() { local name=${1%.*}; echo "make_$name"; }

probe() {   # file stream entry
  ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1" 2>/dev/null | head -1
}
count() {   # pictures decoded (a transport stream lists its streams twice: in its program and alone)
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$1" \
    2>/dev/null | head -1
}
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }

# The output checks of one converted file: a clean full decode of every stream; the pictures as
# many as the source's; each track starting at 0 and lasting as its source's stream, the pictures
# within one source picture (at least 50 ms), the sound within 50 ms (an AAC frame at 22 kHz);
# the source's pixel shape.
checks() {   # output source video-seconds audio-seconds picture-seconds
  local out=$1 src=$2 want_v=$3 want_a=$4 tol=$5 verdict=""
  # A single picture with minutes of sound overflows the CLI's queue of packets waiting for the
  # other stream's first one, which is no fault of the file's: the queue may hold the whole file.
  ffmpeg -nostdin -v error -xerror -i "$out" -map 0 -max_muxing_queue_size 1000000 -f null - >/dev/null 2>&1 ||
    verdict+="DECODE "
  local vs vd as ad n_out n_src sar_out sar_src
  vs=$(probe "$out" v:0 start_time); vd=$(probe "$out" v:0 duration)
  as=$(probe "$out" a:0 start_time); ad=$(probe "$out" a:0 duration)
  n_out=$(count "$out"); n_src=$(count "$src")
  sar_out=$(probe "$out" v:0 sample_aspect_ratio); sar_src=$(probe "$src" v:0 sample_aspect_ratio)
  case "$sar_out" in N/A|0:1|"") sar_out=1:1 ;; esac
  case "$sar_src" in N/A|0:1|"") sar_src=1:1 ;; esac
  if [ -z "$vd" ] || [ -z "$ad" ]; then verdict+="TRACK-MISSING "
  else
    near "$vs" 0 0.001 && near "$as" 0 0.001 || verdict+="START "
    near "$vd" "$want_v" "$tol" || verdict+="VIDEO-LENGTH "
    near "$ad" "$want_a" 0.05 || verdict+="AUDIO-LENGTH "
    [ "$n_out" = "$n_src" ] || verdict+="PICTURES "
    [ "$sar_out" = "$sar_src" ] || verdict+="SAR "
  fi
  echo "${verdict:-ok}: v ${vs:-?}+${vd:-?} a ${as:-?}+${ad:-?} ${n_out} pictures SAR ${sar_out}"
}

printf '%-24s %-8s %-6s %-70s %-72s %8s %8s\n' row expected status reason checks "peak MB" seconds
failed=0
while IFS='|' read -r name file expected want_v want_a tolerance limit bound long; do
  [ -n "$name" ] || continue
  if [ ${#only[@]} -gt 0 ]; then
    wanted=0; for o in "${only[@]}"; do [ "$o" = "$name" ] && wanted=1; done
    [ $wanted = 1 ] || continue
  elif [ $quick = 1 ] && [ "$long" = long ]; then continue; fi
  "$(maker_of "$file")" "$work/$file"
  run="$work/run-$name"; mkdir -p "$run"
  set +e
  (cd "$run" && /usr/bin/time -o "$run/time" -f "%M %e" timeout -s KILL "$limit" "$program" "$work/$file" \
    </dev/null >/dev/null 2>"$run/trace")
  status=$?
  set -e
  read -r peak_kb seconds < <(tail -1 "$run/time")
  peak_mb=$(awk -v k="$peak_kb" 'BEGIN { printf "%.0f", k / 1024 }')
  reason=""
  outcome="$status"
  if [ "$status" -eq 1 ]; then reason=$(grep -m1 -E '^[a-z0-9]+: error' "$run/trace" | sed "s|$work/||" | cut -c1-70); fi
  if [ "$status" -eq 137 ] || [ "$status" -gt 128 ]; then outcome="KILLED"; fi
  if [ "$status" -eq 0 ]; then result=$(checks "$run/output.mp4" "$work/$file" "$want_v" "$want_a" "$tolerance")
  else result="-"; fi
  bad=0
  [ "$status" = "$expected" ] || bad=1
  case "$result" in ok:*|-) ;; *) bad=1 ;; esac
  [ "$peak_mb" -le "$bound" ] || { bad=1; outcome="$outcome MEM>$bound"; }
  [ $bad = 0 ] || failed=1
  printf '%-24s %-8s %-6s %-70s %-72s %8s %8s\n' "$name" "$expected" "$outcome" "${reason:--}" "$result" "$peak_mb" "$seconds"
  [ $keep = 1 ] || rm -f "$run/output.mp4" "$work/$file"
done <<<"$rows"
exit $failed
