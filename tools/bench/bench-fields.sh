#!/usr/bin/env bash
# Deinterlacing quality of two QuillmarDOS programs ("before" and "after") on video shot field by
# field: progressive pictures at the field rate (59.94 at 720x480, 50 at 720x576) are woven two
# by two into interlaced pictures, top field first, as a camera's fields would be (picture i holds
# the top field of progressive picture 2i and the bottom field of 2i + 1), encoded as interlaced
# MPEG-2 at a high quality in a program stream with sound, and converted by both programs with
# the same quality arguments. Each output picture i is held against progressive picture 2i, the
# instant of its first field: PSNR of luma (Y) and of all three planes (as ffmpeg's psnr filter
# gives them over the whole clip, from the mean squared error). The sources have square pixels,
# so that neither program rescales and the pictures compare as they are.
#
# Two scenes: testsrc2 (colour bars, moving line and squares, changing digits), and "fabric", a
# grained, softly patterned texture the camera pans across slowly with a ball passing in front.
# Two yardsticks, both converted by the "after" program: "yadif", the interlaced source
# deinterlaced by ffmpeg's yadif (one picture per picture) and re-encoded as progressive MPEG-2
# at the same quality, what a known motion-adaptive filter reaches on the scene; and "ceiling",
# the progressive pictures 2i themselves at the picture rate, what x264 and the colour boost
# leave when no field is missing.
#   bench-fields.sh BEFORE AFTER [SECONDS [QUALITY...]]
#     BEFORE, AFTER  QuillmarDOS programs
#     SECONDS        of each clip, default 4
#     QUALITY        QuillmarDOS's quality arguments for both (none: the console's lower level;
#                    "x": the higher level)
set -euo pipefail
fail() { echo "bench-fields.sh: $*" >&2; exit 1; }

[ $# -ge 2 ] || fail "usage: bench-fields.sh BEFORE AFTER [SECONDS [QUALITY...]]"
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
before=$(absolute "$1")
after=$(absolute "$2")
seconds=${3:-4}
shift $(( $# >= 3 ? 3 : 2 ))
quality=("$@")
[ -x "$before" ] || fail "no program $before"
[ -x "$after" ] || fail "no program $after"
if ! [[ $seconds =~ ^[0-9]+$ ]] || (( seconds == 0 )); then
  fail "SECONDS must be a whole number above 0, not '$seconds'"
fi
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# scene NAME WIDTH HEIGHT RATE PICTURES: the filter graph of the progressive pictures.
scene() {
  local name=$1 width=$2 height=$3 rate=$4 pictures=$5
  local clock="settb=1/90000,setpts=N*90000/($rate)"
  case $name in
    testsrc2)
      echo "testsrc2=size=${width}x${height}:rate=$rate,trim=end_frame=$pictures,$clock,format=yuv420p" ;;
    fabric)
      # The texture is drawn once, larger than the picture, and the window moves over it by
      # 0.4 pixel a field (whole pixels, now and then); the ball moves 4 pixels a field.
      local texture="nullsrc=size=1600x$((height + 320)):rate=$rate,trim=end_frame=1"
      texture+=",geq=lum='clip(110+45*sin(X/23+2*sin(Y/37))*cos(Y/29+X/71)+25*sin(X/5.3+Y/7.1)*sin(Y/3.7)+(random(1)-0.5)*36,16,235)'"
      texture+=":cb='128+18*sin(X/97+Y/61)':cr='128+14*cos(Y/83-X/131)',gblur=sigma=0.7"
      texture+=",loop=loop=$((pictures - 1)):size=1,$clock,crop=$width:$height:x='floor(n*0.4)':y=100"
      local ball="nullsrc=size=120x120:rate=$rate,trim=end_frame=1"
      ball+=",geq=lum='if(lt(hypot(X-60,Y-60),50),200-1.2*hypot(X-60,Y-60),16)':cb=100:cr=170"
      ball+=":a='if(lt(hypot(X-60,Y-60),50),255,0)',format=yuva420p,loop=loop=$((pictures - 1)):size=1,$clock"
      echo "${texture}[bg];${ball}[ball];[bg][ball]overlay=x='40+n*4':y='$((height / 2 - 60))+80*sin(n/30)',format=yuv420p" ;;
  esac
}

run_ffmpeg() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# convert PROGRAM SOURCE DIR: the program's output.mp4 in DIR.
convert() {
  mkdir -p "$3"
  (cd "$3" && "$1" "$2" "${quality[@]}" >/dev/null 2>"$3/trace.log") || fail "$1 could not convert $2"
}

# psnr OUTPUT REFERENCE WIDTH HEIGHT: "y=..  all=..", picture by picture in order.
psnr() {
  ffmpeg -nostdin -hide_banner -v info -i "$1" -f rawvideo -pix_fmt yuv420p -s "$3x$4" -i "$2" \
    -lavfi "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\) .* average:\([0-9.inf]*\) .*/y=\1 all=\2/p' | tail -1
}

pictures_of() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}

printf '%-5s %-9s %-9s %-16s %-16s %-16s %s\n' clip scene pictures "before Y / all" "after Y / all" \
  "yadif Y / all" "ceiling Y / all (dB)"
for standard in ntsc pal; do
  case $standard in
    ntsc) width=720 height=480 field_rate=60000/1001 picture_rate=30000/1001 ;;
    pal) width=720 height=576 field_rate=50 picture_rate=25 ;;
  esac
  pictures=$(awk -v s="$seconds" -v r="$picture_rate" 'BEGIN { split(r, f, "/"); print int(s * f[1] / (f[2] ? f[2] : 1)) }')
  for name in testsrc2 fabric; do
    dir="$work/$standard-$name"
    mkdir -p "$dir"
    run_ffmpeg -filter_complex "$(scene "$name" "$width" "$height" "$field_rate" $((2 * pictures)))" \
      -fps_mode passthrough -f rawvideo "$dir/fields.yuv"
    raw=(-f rawvideo -pix_fmt yuv420p -s "${width}x$height")
    sound=(-f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" -c:a mp2 -b:a 192k)
    mpeg2=(-c:v mpeg2video -q:v 2 -g 15 -bf 2 -pix_fmt yuv420p)
    run_ffmpeg "${raw[@]}" -framerate "$field_rate" -i "$dir/fields.yuv" "${sound[@]}" \
      -vf "tinterlace=mode=interleave_top,setfield=tff" -r "$picture_rate" "${mpeg2[@]}" \
      -flags +ilme+ildct -top 1 -f vob "$dir/interlaced.mpg"
    run_ffmpeg "${raw[@]}" -i "$dir/fields.yuv" -vf "select='not(mod(n,2))'" -fps_mode passthrough \
      -f rawvideo "$dir/first-fields.yuv"
    run_ffmpeg "${raw[@]}" -framerate "$picture_rate" -i "$dir/first-fields.yuv" "${sound[@]}" "${mpeg2[@]}" \
      -f vob "$dir/progressive.mpg"
    run_ffmpeg -i "$dir/interlaced.mpg" -vf "yadif=mode=send_frame:parity=tff" "${mpeg2[@]}" -c:a copy \
      -f vob "$dir/yadif.mpg"
    convert "$before" "$dir/interlaced.mpg" "$dir/before"
    convert "$after" "$dir/interlaced.mpg" "$dir/after"
    convert "$after" "$dir/yadif.mpg" "$dir/yadif"
    convert "$after" "$dir/progressive.mpg" "$dir/ceiling"
    counts=""
    for which in before after yadif ceiling; do
      n=$(pictures_of "$dir/$which/output.mp4")
      [ "$n" = "$pictures" ] || counts+=" $which has $n pictures, not $pictures;"
    done
    row() {
      psnr "$dir/$1/output.mp4" "$dir/first-fields.yuv" "$width" "$height" |
        awk '{ sub("y=", "", $1); sub("all=", "", $2); printf "%.2f / %.2f", $1, $2 }'
    }
    printf '%-5s %-9s %-9s %-16s %-16s %-16s %s%s\n' "$standard" "$name" "$pictures" "$(row before)" "$(row after)" \
      "$(row yadif)" "$(row ceiling)" "${counts:+  (!$counts)}"
  done
done
