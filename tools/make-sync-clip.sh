#!/usr/bin/env bash
# Makes a clip for measuring lip sync: dark grey pictures with one white picture about once a
# second, and a 1 kHz beep that starts at the very instant that white picture starts, silence
# otherwise. Read back with sync-offset.sh (ffmpeg) or sync-offset-gst.py (GStreamer), the clip
# itself measures 0 ms.
# Usage: make-sync-clip.sh KIND OUTPUT [SECONDS]
#   KIND     ntsc-mp2        720x480 29.97 interlaced MPEG-2 and MP2 48 kHz, program stream
#            pal-mp2         720x576 25 interlaced MPEG-2 and MP2 48 kHz, program stream
#            film-ac3        23.976 film in 29.97 MPEG-2 with soft pulldown and AC-3, program stream
#            h264-aac44-mkv  H.264 with B-frames and AAC 44.1 kHz stereo, Matroska
#            opus-mkv        H.264 and Opus 48 kHz stereo, Matroska
#            audio-late      as ntsc-mp2, but the sound starts 200 ms after the pictures
#            audio-early     as pal-mp2, but the sound starts 200 ms before the pictures
#            sif-ac3         352x240 29.97 progressive MPEG-2 in closed 15-picture GOPs and AC-3 48 kHz,
#                            program stream: small and quick, for DVD titles (make-dvd-sample.sh)
#   SECONDS  defaults to 6.
# The white picture is the first of each marker period (30 pictures at 29.97, 25 at 25, 24 film
# frames), starting half a period in, so that no marker sits on the first picture or sample,
# where converters that get the start wrong would hide the fault.
set -euo pipefail
fail() { echo "make-sync-clip.sh: $*" >&2; exit 1; }

[ $# -ge 2 ] && [ $# -le 3 ] || fail "usage: make-sync-clip.sh KIND OUTPUT [SECONDS]"
kind=$1
out=$2
seconds=${3:-6}
[[ $seconds =~ ^[0-9]+([.][0-9]+)?$ ]] || fail "SECONDS must be a number, not '$seconds'"
[ -d "$(dirname "$out")" ] || fail "no directory for $out"
command -v ffmpeg >/dev/null || fail "ffmpeg is not installed"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
# Written next to OUTPUT and renamed at the end, so OUTPUT is either complete or absent.
partial="$out.part$$"
trap 'rm -rf "$work"; rm -f "$partial"' EXIT
trap 'exit 1' INT TERM

beep_seconds=0.06
beep_hz=1000

# Pictures at rate NUM/DEN, white where the picture number is FIRST modulo PERIOD.
pictures() {
  local size=$1 num=$2 den=$3 period=$4 first=$5
  echo "color=c=0x202020:size=$size:rate=$num/$den,format=yuv420p,noise=alls=16:allf=t,drawbox=c=white:t=fill:enable='eq(mod(n,$period),$first)'"
}

# The matching sound at RATE Hz, CHANNELS identical channels. SHIFT is the sound's start minus
# the pictures' start, in samples. The beep starts with the cosine, at full height, so that its
# onset is one sharp edge. All arithmetic is on whole numbers below 2^53, so it is exact in the
# expression evaluator's doubles: u counts time since the first marker in units of
# 1/(RATE*NUM) s, and the beep sounds while u modulo the period is shorter than the beep.
sound() {
  local rate=$1 channels=$2 num=$3 den=$4 period=$5 first=$6 shift=$7
  local u="((n+($shift))*$num-$first*$den*$rate)"
  local q=$((period * den * rate))
  local len
  len=$(awk -v s="$beep_seconds" -v r="$rate" -v n="$num" 'BEGIN { printf "%d", s * r * n }')
  local e="if(gte($u,0)*lt(mod($u,$q),$len),0.5*cos(2*PI*$beep_hz*mod($u,$q)/($rate*$num)),0)"
  local all=$e c
  for ((c = 1; c < channels; c++)); do all="$all|$e"; done
  echo "aevalsrc=exprs='$all':sample_rate=$rate"
}

mpeg2_interlaced=(-c:v mpeg2video -b:v 6M -maxrate 8M -bufsize 1835k -g 15 -bf 2
                  -flags +ilme+ildct -top 1 -aspect 16:9 -pix_fmt yuv420p)
run_ffmpeg() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

case $kind in
  ntsc-mp2)
    run_ffmpeg -f lavfi -i "$(pictures 720x480 30000 1001 30 15)" \
      -f lavfi -i "$(sound 48000 2 30000 1001 30 15 0)" -t "$seconds" \
      "${mpeg2_interlaced[@]}" -c:a mp2 -b:a 192k -f vob "$partial" ;;
  pal-mp2)
    run_ffmpeg -f lavfi -i "$(pictures 720x576 25 1 25 12)" \
      -f lavfi -i "$(sound 48000 2 25 1 25 12 0)" -t "$seconds" \
      "${mpeg2_interlaced[@]}" -c:a mp2 -b:a 192k -f vob "$partial" ;;
  audio-late)
    # The sound input is stamped 200 ms later and starts 200 ms further into the marker pattern.
    run_ffmpeg -f lavfi -i "$(pictures 720x480 30000 1001 30 15)" \
      -itsoffset 0.2 -f lavfi -i "$(sound 48000 2 30000 1001 30 15 9600)" \
      -map 0:v -map 1:a -t "$seconds" \
      "${mpeg2_interlaced[@]}" -c:a mp2 -b:a 192k -f vob "$partial" ;;
  audio-early)
    # Passthrough, or the constant rate output would fill the first 200 ms with copies of the
    # first picture.
    run_ffmpeg -itsoffset 0.2 -f lavfi -i "$(pictures 720x576 25 1 25 12)" \
      -f lavfi -i "$(sound 48000 2 25 1 25 12 -9600)" \
      -map 0:v -map 1:a -t "$seconds" -fps_mode passthrough \
      "${mpeg2_interlaced[@]}" -c:a mp2 -b:a 192k -f vob "$partial" ;;
  sif-ac3)
    # Closed GOPs of exactly 15 pictures (no extra I-pictures where a flash starts), so that a
    # DVD's chapters can start on any multiple of 15 pictures. A closed GOP ends on a P-picture,
    # so with two B-pictures in a row it would have 13 or 16. The white pictures get noise too: a
    # flat white picture codes so small at this size that the muxer starts the next picture in
    # the same packet and stamps the white one with that picture's time.
    run_ffmpeg -f lavfi -i "$(pictures 352x240 30000 1001 30 15),noise=alls=12:allf=t" \
      -f lavfi -i "$(sound 48000 2 30000 1001 30 15 0)" -t "$seconds" \
      -c:v mpeg2video -b:v 1500k -maxrate 4M -bufsize 1835k -g 15 -bf 1 -flags +cgop -sc_threshold 1000000000 \
      -aspect 4:3 -pix_fmt yuv420p -c:a ac3 -b:a 192k -f vob "$partial" ;;
  h264-aac44-mkv)
    run_ffmpeg -f lavfi -i "$(pictures 640x360 30000 1001 30 15)" \
      -f lavfi -i "$(sound 44100 2 30000 1001 30 15 0)" -t "$seconds" \
      -c:v libx264 -preset veryfast -bf 3 -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k \
      -f matroska "$partial" ;;
  opus-mkv)
    # libavformat up to 59.30.100 writes CodecDelay but not the Opus blocks' time stamps shifted
    # by it: readers then take the sound 6.5 ms (libopus's 312-sample pre-skip) too early. For
    # those, the sound goes in 312 samples later, which makes the file say what it means.
    late=0
    lavf=$(ffmpeg -hide_banner -version | awk '$1 == "libavformat" { gsub(/ /, ""); print }')
    if [[ $lavf =~ ^libavformat([0-9]+)\.([0-9]+)\.([0-9]+) ]] \
      && (( BASH_REMATCH[1] * 1000000 + BASH_REMATCH[2] * 1000 + BASH_REMATCH[3] <= 59030100 )); then
      late=0.0065
    fi
    run_ffmpeg -f lavfi -i "$(pictures 640x360 25 1 25 12)" \
      -itsoffset "$late" -f lavfi -i "$(sound 48000 2 25 1 25 12 0)" -t "$seconds" \
      -c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p -c:a libopus -b:a 128k \
      -f matroska "$partial" ;;
  film-ac3)
    # Soft pulldown as make-pulldown-sample.sh makes it: one coded picture per film frame, the
    # flags and field-based time stamps set by mpeg2_pulldown_flags, then the sound muxed in.
    # Whole 3:2 cycles keep the end on a complete frame; markers every 24 film frames from frame
    # 12 fall on the first frame of a cycle, which starts on a top field.
    command -v c++ >/dev/null || fail "c++ is not installed"
    frames=$(awk -v s="$seconds" 'BEGIN { n = int(s * 24000 / 1001 / 4 + 0.5) * 4; print (n < 4 ? 4 : n) }')
    c++ -O2 -std=c++20 -o "$work/pulldown" "$here/mpeg2_pulldown_flags.cpp" \
      || fail "cannot compile mpeg2_pulldown_flags.cpp"
    run_ffmpeg -f lavfi -i "$(pictures 720x480 30000 1001 24 12)" -frames:v "$frames" \
      -c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k -g 15 -bf 2 -aspect 16:9 -pix_fmt yuv420p \
      -f mpeg2video "$work/film.m2v" || fail "ffmpeg could not encode the film frames"
    "$work/pulldown" "$work/film.m2v" "$work/pulldown.mpg" || fail "could not set the pulldown flags"
    # The film's marker period of 24 frames lasts 24 x 1001/24000 s: in the sound's terms the
    # same as 24 pictures at 24000/1001.
    run_ffmpeg -f mpeg -i "$work/pulldown.mpg" -f lavfi -i "$(sound 48000 2 24000 1001 24 12 0)" \
      -map 0:v -map 1:a -c:v copy -af "atrim=end_sample=$((frames * 2002))" -c:a ac3 -b:a 192k \
      -f vob "$partial" ;;
  *)
    fail "unknown KIND '$kind'" ;;
esac || fail "ffmpeg could not make the $kind clip"
mv -f "$partial" "$out" || fail "cannot write $out"
