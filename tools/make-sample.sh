#!/usr/bin/env bash
# Makes a small sample movie like a DVD recording: an MPEG-2 program stream, 720x480 at
# 29.97 fps, 16:9, interlaced, with B-frames, and 48 kHz stereo MPEG audio.
# Usage: make-sample.sh OUTPUT [SECONDS]
set -euo pipefail
out=${1:?usage: make-sample.sh OUTPUT [SECONDS]}
seconds=${2:-5}
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000" \
  -t "$seconds" \
  -c:v mpeg2video -b:v 6M -maxrate 8M -bufsize 1835k -g 15 -bf 2 \
  -flags +ilme+ildct -top 1 -aspect 16:9 -pix_fmt yuv420p \
  -c:a mp2 -ac 2 -b:a 192k \
  -f vob "$out"
