#!/usr/bin/env bash
# Makes a small DVD-Video sample, and damaged copies of it, for trying and testing disc input.
# Usage: make-dvd-sample.sh OUTDIR
# Writes into OUTDIR (made when missing; earlier results of this script there are replaced):
#   disc/VIDEO_TS/    authored by dvdauthor, two title sets with one title each, NTSC 352x240:
#                     title 1: 3.0 s (90 pictures), chapters at pictures 0 and 45 (1.5 s), one MP2
#                       stream in "ja";
#                     title 2, the main title: 8.0 s (240 pictures) from two program streams of 165
#                       and 75 pictures, each with its own time stamps from about 0.5 s on, which
#                       dvdauthor keeps, so they restart at the seam; chapters at pictures 0, 75
#                       (2.5 s) and 165 (5.5 s, the seam), three cells; audio stream 1 AC-3 stereo
#                       in "en", audio stream 2 MP2 stereo in "fr", a steady 440 Hz tone (the
#                       commentary; dvdauthor keeps its MPEG stream number 0 and maps it in the
#                       program chain's audio table).
#                     The pictures and the first audio stream are make-sync-clip.sh's sif-ac3 clip:
#                     a white picture and a beep together at 0.5 s into each source and every second
#                     after (title 2: 0.5, 1.5, 2.5, 3.5, 4.5, 6.0 and 7.0 s).
#   disc.iso          the same as a UDF image (genisoimage -dvd-video), volume label QUILLMAR_SAMPLE
#   split/VIDEO_TS/   the same, title 2's VTS_02_1.VOB cut in two (VTS_02_1.VOB, VTS_02_2.VOB) at a
#                     sector boundary in its middle
#   scrambled/VIDEO_TS/ the same, every audio and video packet of the titles' VOBs marked as
#                     scrambled (PES scrambling control 01), as a CSS-protected disc reads without keys
#   missing/VIDEO_TS/ the same without VTS_02_1.VOB
#   plain.vob         a title set's VOB, 8.0 s: the sync clip's pictures with its sound as MP2 from the
#                     start, and a second audio stream, AC-3 440 Hz, that starts 6 s in, past the
#                     5 s FFmpeg probes: FFmpeg lists it with 0 channels and 0 Hz
# Needs ffmpeg, ffprobe, dvdauthor, genisoimage and python3 (tools/install-deps.sh).
set -euo pipefail
fail() { echo "make-dvd-sample.sh: $*" >&2; exit 1; }

[ $# -eq 1 ] || fail "usage: make-dvd-sample.sh OUTDIR"
outdir=$1
for tool in ffmpeg ffprobe dvdauthor genisoimage python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps.sh installs it)"
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$outdir" || fail "cannot make $outdir"
outdir=$(cd "$outdir" && pwd)
work=$(mktemp -d "$outdir/.make-dvd-sample.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

run_ffmpeg() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
clip() { bash "$here/make-sync-clip.sh" sif-ac3 "$1" "$2" || fail "cannot make the clip $1"; }
tone() { echo "sine=frequency=440:sample_rate=48000"; }
# dvdauthor asks for the TV standard when the XML leaves it open, and for the menu domain always.
author() { VIDEO_FORMAT=NTSC dvdauthor -x "$1" >"$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; fail "dvdauthor failed"; }; }

# The sources. -f dvd leaves room for the navigation packs, which dvdauthor fills in. Whole
# seconds minus a little, so that -t ends after a whole picture: 165, 75 and 90 pictures.
clip "$work/part1.mpg" 5.5
clip "$work/part2.mpg" 2.5
clip "$work/title1.mpg" 3
for part in part1 part2; do
  run_ffmpeg -i "$work/$part.mpg" -f lavfi -i "$(tone)" -map 0:v -map 0:a -map 1:a -c:v copy -c:a:0 copy \
    -c:a:1 mp2 -b:a:1 128k -ac:a:1 2 -shortest -f dvd "$work/$part.vob" || fail "cannot mux $part"
done
run_ffmpeg -i "$work/title1.mpg" -c:v copy -c:a mp2 -b:a 192k -f dvd "$work/title1.vob" || fail "cannot mux title 1"

cat >"$work/disc.xml" <<EOF
<dvdauthor dest="$work/disc">
  <vmgm/>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio lang="ja"/>
      <pgc><vob file="$work/title1.vob" chapters="0,1.5"/></pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio lang="en"/>
      <audio lang="fr"/>
      <pgc>
        <vob file="$work/part1.vob" chapters="0,2.5"/>
        <vob file="$work/part2.vob" chapters="0"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
author "$work/disc.xml"
vts=$work/disc/VIDEO_TS
[ -f "$vts/VTS_02_1.VOB" ] || fail "dvdauthor made no VTS_02_1.VOB"

genisoimage -quiet -dvd-video -V QUILLMAR_SAMPLE -o "$work/disc.iso" "$work/disc" || fail "genisoimage failed"

mkdir -p "$work/split" "$work/missing" "$work/scrambled"
cp -r "$vts" "$work/split/"
cp -r "$vts" "$work/missing/"
cp -r "$vts" "$work/scrambled/"

vob=$work/split/VIDEO_TS/VTS_02_1.VOB
# Whole sectors on either side of the cut.
# shellcheck disable=SC2017
cut=$(($(stat -c %s "$vob") / 4096 * 2048))
head -c "$cut" "$vob" >"$work/split/VIDEO_TS/first"
tail -c +$((cut + 1)) "$vob" >"$work/split/VIDEO_TS/VTS_02_2.VOB"
mv "$work/split/VIDEO_TS/first" "$vob"

rm "$work/missing/VIDEO_TS/VTS_02_1.VOB"

# Each 2048-byte pack: the pack header (00 00 01 BA, its stuffing length in the low 3 bits of
# byte 13), then a PES packet whose 7th byte holds the scrambling control in bits 0x30.
python3 - "$work"/scrambled/VIDEO_TS/VTS_0*_[1-9].VOB <<'EOF' || fail "cannot mark the packs as scrambled"
import sys

SCRAMBLED = 0x10
for name in sys.argv[1:]:
    data = bytearray(open(name, "rb").read())
    marked = 0
    for pack in range(0, len(data) - 2047, 2048):
        if data[pack:pack + 4] != b"\x00\x00\x01\xba":
            continue
        pes = pack + 14 + (data[pack + 13] & 7)
        if data[pes:pes + 3] != b"\x00\x00\x01":
            continue
        stream = data[pes + 3]
        if 0xE0 <= stream <= 0xEF or 0xC0 <= stream <= 0xDF or stream == 0xBD:
            data[pes + 6] = (data[pes + 6] & ~0x30) | SCRAMBLED
            marked += 1
    if marked == 0:
        sys.exit(f"no audio or video packs in {name}")
    open(name, "wb").write(data)
EOF

# plain.vob: its own title set; the late stream goes in through -itsoffset, so that the program
# stream holds none of its packets before 6 s.
clip "$work/plain.mpg" 8
run_ffmpeg -i "$work/plain.mpg" -itsoffset 6 -f lavfi -i "$(tone)" -map 0:v -map 0:a -map 1:a -c:v copy \
  -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k -ac:a:1 2 -shortest -f dvd "$work/plain-source.vob" \
  || fail "cannot mux plain.vob's source"
cat >"$work/plain.xml" <<EOF
<dvdauthor dest="$work/plain">
  <vmgm/>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <pgc><vob file="$work/plain-source.vob"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
author "$work/plain.xml"
mv "$work/plain/VIDEO_TS/VTS_01_1.VOB" "$work/plain.vob"
late=$(ffprobe -v error -select_streams a:1 -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 \
  "$work/plain.vob")
[ "$late" = "ac3,0,0" ] || fail "FFmpeg found the late stream of plain.vob as '$late', not 'ac3,0,0'"

for item in disc disc.iso split scrambled missing plain.vob; do
  rm -rf "${outdir:?}/$item"
  mv "$work/$item" "$outdir/$item"
done
echo "make-dvd-sample.sh: made in $outdir:"
echo "  disc/VIDEO_TS       2 titles; title 2 (main): 8.0 s, 3 chapters, audio en ac3 + fr mp2, 2 source files"
echo "  disc.iso            the same, UDF, volume label QUILLMAR_SAMPLE"
echo "  split/VIDEO_TS      VTS_02_1.VOB cut into VTS_02_1.VOB and VTS_02_2.VOB"
echo "  scrambled/VIDEO_TS  the titles' packs marked as scrambled"
echo "  missing/VIDEO_TS    without VTS_02_1.VOB"
echo "  plain.vob           a VOB whose second audio stream starts at 6 s (FFmpeg: 0 channels, 0 Hz)"
