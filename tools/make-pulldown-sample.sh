#!/usr/bin/env bash
# Makes a sample movie like the film on an NTSC DVD: progressive 23.976 fps frames in a 29.97
# MPEG-2 stream with soft pulldown (the 3:2 pattern in top_field_first / repeat_first_field),
# 720x480 16:9, in a program stream with 48 kHz stereo MPEG audio of exactly the same length.
# Usage: make-pulldown-sample.sh OUTPUT [SECONDS]
#   SECONDS defaults to 4 and is rounded to whole 3:2 cycles of four film frames.
# Needs ffmpeg and a C++20 compiler; mpeg2_pulldown_flags.cpp next to this script is built on
# the fly, since ffmpeg cannot write pulldown flags.
set -euo pipefail
fail() { echo "make-pulldown-sample.sh: $*" >&2; exit 1; }

[ $# -ge 1 ] && [ $# -le 2 ] || fail "usage: make-pulldown-sample.sh OUTPUT [SECONDS]"
out=$1
seconds=${2:-4}
[[ $seconds =~ ^[0-9]+([.][0-9]+)?$ ]] || fail "SECONDS must be a number, not '$seconds'"
[ -d "$(dirname "$out")" ] || fail "no directory for $out"
for tool in ffmpeg c++; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# Whole cycles end on a complete frame of both fields, so the video lasts exactly
# frames * 1001/24000 s, which is frames * 2002 samples at 48 kHz.
frames=$(awk -v s="$seconds" 'BEGIN { n = int(s * 24000 / 1001 / 4 + 0.5) * 4; print (n < 4 ? 4 : n) }')

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
# Written next to OUTPUT and renamed at the end, so OUTPUT is either complete or absent.
partial="$out.part$$"
trap 'rm -rf "$work"; rm -f "$partial"' EXIT
trap 'exit 1' INT TERM

c++ -O2 -std=c++20 -o "$work/pulldown" "$here/mpeg2_pulldown_flags.cpp" \
  || fail "cannot compile mpeg2_pulldown_flags.cpp"

# One coded picture per film frame. The encoder is told 29.97 because soft pulldown keeps that
# frame rate code; the time stamps it would imply are replaced by the field-based ones.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" -frames:v "$frames" \
  -c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k -g 15 -bf 2 -aspect 16:9 -pix_fmt yuv420p \
  -f mpeg2video "$work/film.m2v" \
  || fail "ffmpeg could not encode the film frames"

"$work/pulldown" "$work/film.m2v" "$work/pulldown.mpg" \
  || fail "could not set the pulldown flags"

# The video is copied, so the flags and the time stamps survive. ffmpeg starts both inputs at the
# first picture; the first MP2 packet then comes 481 samples (10 ms) earlier, which is the
# encoder's filter delay, so the tone itself starts with the first picture.
ffmpeg -hide_banner -loglevel error -y \
  -f mpeg -i "$work/pulldown.mpg" \
  -f lavfi -i "aevalsrc=0.25*sin(2*PI*1000*t)|0.25*sin(2*PI*1500*t):s=48000:c=stereo" \
  -map 0:v -map 1:a -c:v copy \
  -af "atrim=end_sample=$((frames * 2002))" -c:a mp2 -b:a 192k \
  -f vob "$partial" \
  || fail "ffmpeg could not write the program stream"
mv -f "$partial" "$out" || fail "cannot write $out"
