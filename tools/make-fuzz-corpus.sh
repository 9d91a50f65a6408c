#!/usr/bin/env bash
# Makes the seed corpus for the fuzzers (the input side and the whole pipeline): tiny clips in
# the containers and codings the converter meets, each cut to at most 60 KB so that the fuzzer
# can afford to mutate them.
# Usage: make-fuzz-corpus.sh DIRECTORY
# Needs ffmpeg and a C++20 compiler (the soft-pulldown clip gets its flags from
# mpeg2_pulldown_flags.cpp next to this script, as in make-pulldown-sample.sh).
set -euo pipefail
fail() { echo "make-fuzz-corpus.sh: $*" >&2; exit 1; }

[ $# -eq 1 ] || fail "usage: make-fuzz-corpus.sh DIRECTORY"
out=$1
for tool in ffmpeg c++; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
mkdir -p "$out" || fail "cannot create $out"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
max_bytes=60000

# Small pictures and low rates keep a second of video within a few tens of KB, so every seed
# still reaches the packet pump's steady state, not only the headers.
video() { echo "testsrc2=size=$1:rate=$2"; }
tone() { echo "sine=frequency=1000:sample_rate=$1"; }

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# NAME: a clip made by the command in the remaining arguments into $work/NAME, then cut short.
seed() {
  local name=$1
  shift
  "$@" "$work/$name" || fail "ffmpeg could not make $name"
  head -c "$max_bytes" "$work/$name" >"$out/$name"
}

# The home ground: a DVD-like program stream, interlaced with B-frames, and a progressive one.
seed ps-interlaced.mpg ff -f lavfi -i "$(video 176x120 30000/1001)" -f lavfi -i "$(tone 48000)" -t 1 \
  -c:v mpeg2video -b:v 300k -g 15 -bf 2 -flags +ilme+ildct -top 1 -aspect 16:9 -pix_fmt yuv420p \
  -c:a mp2 -ac 2 -b:a 64k -f vob
seed ps-progressive-pal.mpg ff -f lavfi -i "$(video 160x128 25)" -f lavfi -i "$(tone 44100)" -t 1 \
  -c:v mpeg2video -b:v 250k -g 12 -c:a mp2 -ac 1 -b:a 64k -f mpeg
# 4:2:2 pictures go through the decoder's conversion to 4:2:0; AC-3 audio as on many DVDs.
seed ps-422-ac3.vob ff -f lavfi -i "$(video 96x64 30000/1001)" -f lavfi -i "$(tone 48000)" -t 1 \
  -c:v mpeg2video -pix_fmt yuv422p -b:v 200k -c:a ac3 -ac 2 -b:a 96k -f vob
# Odd picture sizes: the chroma planes round up, the services must stay inside them.
# MPEG-2 rounds sizes to even ones, so the odd size is uncompressed.
seed size-not-multiple-of-16.mpg ff -f lavfi -i "$(video 34x20 30000/1001)" -f lavfi -i "$(tone 32000)" -t 1 \
  -c:v mpeg2video -b:v 100k -c:a mp2 -ac 1 -b:a 64k -f vob
seed odd-size.avi ff -f lavfi -i "$(video 36x22 30000/1001)" -f lavfi -i "$(tone 32000)" -t 1 -vf scale=35:21 \
  -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f avi
# A transport stream with H.264 and AAC, and one whose picture size changes half-way.
seed ts-h264-aac.ts ff -f lavfi -i "$(video 128x72 30000/1001)" -f lavfi -i "$(tone 48000)" -t 1 \
  -c:v libx264 -preset ultrafast -b:v 200k -c:a aac -ac 2 -b:a 64k -f mpegts
ff -f lavfi -i "$(video 64x48 25)" -f lavfi -i "$(tone 48000)" -t 0.5 \
  -c:v mpeg2video -b:v 100k -c:a mp2 -b:a 64k -f mpegts "$work/small.ts" || fail "ffmpeg could not make small.ts"
ff -f lavfi -i "$(video 80x64 25)" -f lavfi -i "$(tone 48000)" -t 0.5 \
  -c:v mpeg2video -b:v 100k -c:a mp2 -b:a 64k -f mpegts "$work/large.ts" || fail "ffmpeg could not make large.ts"
cat "$work/small.ts" "$work/large.ts" | head -c "$max_bytes" >"$out/ts-size-change.ts"
# Matroska rounds 29.97 fps durations to whole milliseconds; MJPEG gives full-range 4:2:2.
seed mkv-mpeg4-vorbis.mkv ff -f lavfi -i "$(video 120x90 30000/1001)" -f lavfi -i "$(tone 44100)" -t 1 \
  -c:v mpeg4 -b:v 200k -c:a libvorbis -ac 2 -f matroska
seed avi-mjpeg-pcm.avi ff -f lavfi -i "$(video 48x32 24000/1001)" -f lavfi -i "$(tone 22050)" -t 0.5 \
  -c:v mjpeg -q:v 10 -c:a pcm_s16le -ac 1 -f avi
seed mp4-h264-aac.mp4 ff -f lavfi -i "$(video 112x64 24)" -f lavfi -i "$(tone 48000)" -t 1 \
  -c:v libx264 -preset ultrafast -b:v 150k -c:a aac -b:a 48k -movflags +faststart -f mp4
# No video at all: the job then encodes audio only.
seed audio-only.mpg ff -f lavfi -i "$(tone 48000)" -t 1 -c:a mp2 -ac 2 -b:a 128k -f mpeg
seed audio-only.wav ff -f lavfi -i "$(tone 8000)" -t 1 -c:a pcm_s16le -f wav

# Soft-pulldown film: one coded picture per film frame, flagged 3:2 by our own tool.
c++ -O2 -std=c++20 -o "$work/pulldown" "$here/mpeg2_pulldown_flags.cpp" || fail "cannot compile mpeg2_pulldown_flags.cpp"
ff -f lavfi -i "$(video 96x64 30000/1001)" -frames:v 24 -c:v mpeg2video -b:v 200k -g 12 -bf 2 -aspect 16:9 \
  -pix_fmt yuv420p -f mpeg2video "$work/film.m2v" || fail "ffmpeg could not encode the film frames"
"$work/pulldown" "$work/film.m2v" "$work/film.mpg" || fail "could not set the pulldown flags"
seed pulldown.vob ff -f mpeg -i "$work/film.mpg" -f lavfi -i "$(tone 48000)" -map 0:v -map 1:a -c:v copy \
  -af "atrim=end_sample=$((24 * 2002))" -c:a mp2 -b:a 64k -f vob

# What the stages after the decoder take their own ways for. QuickTime, DV (4:1:1, interlaced,
# PCM), HEVC 10-bit, 5.1 sound only (the downmix), a variable rate (per-picture timing), a display
# matrix (rotation), an HLG picture (the HDR pass, BT.2020), and interlaced DVD-sized MPEG-2,
# wide enough for the console to deinterlace it through the field stage.
seed mov-h264-pcm.mov ff -f lavfi -i "$(video 96x64 25)" -f lavfi -i "$(tone 48000)" -t 1 \
  -c:v libx264 -preset ultrafast -b:v 150k -c:a pcm_s16le -ac 2 -movflags +faststart -f mov
seed dv-ntsc.dv ff -f lavfi -i "$(video 720x480 30000/1001)" -f lavfi -i "$(tone 48000)" -t 0.1 \
  -target ntsc-dv -f dv
seed mp4-hevc-10bit.mp4 ff -f lavfi -i "$(video 64x48 25)" -f lavfi -i "$(tone 48000)" -t 1 \
  -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le -tag:v hvc1 \
  -c:a aac -b:a 48k -f mp4
seed mkv-surround-51.mkv ff -f lavfi -i "$(video 64x48 25)" \
  -f lavfi -i "aevalsrc=sin(1000*2*PI*t)|0|sin(500*2*PI*t)|0|0|0:channel_layout=5.1:sample_rate=48000" -t 1 \
  -c:v libx264 -preset ultrafast -b:v 100k -c:a ac3 -b:a 192k -f matroska
seed mp4-variable-rate.mp4 ff -f lavfi -i "$(video 64x48 30)" -f lavfi -i "$(tone 48000)" -t 1 \
  -vf "select='lt(t,0.4)+not(mod(n,3))'" -fps_mode vfr -c:v libx264 -preset ultrafast -bf 0 \
  -c:a aac -b:a 48k -f mp4
ff -f lavfi -i "$(video 80x48 30)" -f lavfi -i "$(tone 48000)" -t 1 -c:v libx264 -preset ultrafast \
  -b:v 100k -c:a aac -b:a 48k "$work/landscape.mp4" || fail "ffmpeg could not make landscape.mp4"
seed mp4-rotated-90.mp4 ff -i "$work/landscape.mp4" -c copy -metadata:s:v:0 rotate=90 -f mp4
seed mp4-hlg-10bit.mp4 ff -f lavfi -i "$(video 64x48 25)" -f lavfi -i "$(tone 48000)" -t 0.5 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67 \
  -colorspace bt2020nc -c:a aac -b:a 48k -f mp4
seed ps-interlaced-720x480.vob ff -f lavfi -i "$(video 720x480 30000/1001)" -f lavfi -i "$(tone 48000)" \
  -frames:v 8 -t 0.27 -c:v mpeg2video -q:v 31 -g 8 -bf 2 -flags +ilme+ildct -top 1 -aspect 16:9 \
  -pix_fmt yuv420p -c:a mp2 -ac 2 -b:a 64k -f vob

ls -l "$out"
