#!/usr/bin/env bash
# What reading a DVD costs: QuillmarDOS on a disc folder made with dvdauthor (one title of
# SECONDS of a DVD-like movie) against QuillmarDOS on the same title's bytes as one
# program-stream file (the title set's VOB, which holds that title's cells and nothing else).
# Both conversions run on one core in alternating rounds, each first in turn; the figure is the
# processor time (user + system) of each, whose ratio is the price of libdvdread, the cell
# walk and the custom I/O. The two outputs must be the same bytes, which the script checks.
# On a shared machine the times scatter more than the difference they measure, so the script
# also counts the instructions of one conversion of each under valgrind's callgrind (the same
# count for the same binary and input whatever else the machine does), on the first
# INSTRUCTION_SECONDS of the movie.
#   bench-disc.sh [SECONDS] [ROUNDS] [INSTRUCTION_SECONDS]   (defaults: 60 seconds, 5 rounds, 3)
# QUILLMAR_BENCH_BUILD names a build directory other than build-bench.
set -euo pipefail
[ -x /usr/bin/time ] || { echo "bench-disc.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
# shellcheck source=tools/bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
seconds=${1:-60}
rounds=${2:-5}
counted_seconds=${3:-3}
build=${QUILLMAR_BENCH_BUILD:-$root/build-bench}
bench_build "$build" QuillmarDOS
ours="$build/console/QuillmarDOS"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

disc="$build/bench-disc-$seconds"

# make_disc FOLDER SECONDS: a disc of one title, made once per build directory.
make_disc() {
  [ -f "$1/VIDEO_TS/VTS_01_1.VOB" ] && return
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" -f lavfi -i "sine=frequency=1000:sample_rate=48000" \
    -t "$2" -target ntsc-dvd -g 15 -aspect 16:9 -flags +ilme+ildct -ac 2 "$work/title.mpg"
  rm -rf "$1"
  VIDEO_FORMAT=NTSC dvdauthor -o "$1" -t -c 0,10:00 "$work/title.mpg" >/dev/null 2>&1
  VIDEO_FORMAT=NTSC dvdauthor -o "$1" -T >/dev/null 2>&1
}

# run NAME INPUT: one conversion in its own folder; prints the processor seconds.
run() {
  mkdir -p "$work/$1"
  (cd "$work/$1" && /usr/bin/time -f '%U %S' -o "$work/$1.time" taskset -c 0 "$ours" "$2" 2>/dev/null)
  awk '{ print $1 + $2 }' "$work/$1.time"
}
make_disc "$disc" "$seconds"
cp "$disc/VIDEO_TS/VTS_01_1.VOB" "$work/title.m2p"

: > "$work/times"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order=(disc file); else order=(file disc); fi
  for kind in "${order[@]}"; do
    if [ "$kind" = disc ]; then input=$disc; else input=$work/title.m2p; fi
    t=$(run "$kind" "$input")
    echo "$kind $t" >> "$work/times"
    printf 'round %d, %-4s: %.2f s\n' "$round" "$kind" "$t"
  done
done
if cmp -s "$work/disc/output.mp4" "$work/file/output.mp4"; then
  echo "the disc and the file gave the same output.mp4"
else
  echo "bench-disc.sh: the disc and the file gave different outputs" >&2
  exit 1
fi
echo "input  minimum  median (processor seconds, $seconds s title, $rounds rounds)"
for kind in file disc; do
  min=$(awk -v k="$kind" '$1 == k { print $2 }' "$work/times" | sort -n | head -n 1)
  med=$(awk -v k="$kind" '$1 == k { print $2 }' "$work/times" | median)
  printf '%-5s  %7.2f  %6.2f\n' "$kind" "$min" "$med"
  eval "${kind}_min=$min ${kind}_med=$med"
done
# shellcheck disable=SC2154
printf 'disc over file: %+.1f %% on the minimum, %+.1f %% on the median\n' \
  "$(echo "($disc_min / $file_min - 1) * 100" | bc -l)" "$(echo "($disc_med / $file_med - 1) * 100" | bc -l)"

if command -v valgrind >/dev/null; then
  small="$build/bench-disc-$counted_seconds"
  make_disc "$small" "$counted_seconds"
  for kind in file disc; do
    if [ "$kind" = disc ]; then input=$small; else input=$small/VIDEO_TS/VTS_01_1.VOB; fi
    mkdir -p "$work/count-$kind"
    count=$(cd "$work/count-$kind" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$ours" "$input" 2>&1 |
      awk '/Collected/ { print $NF }')
    printf 'instructions, %s s title as %-4s: %s\n' "$counted_seconds" "$kind" "$count"
    eval "${kind}_count=$count"
  done
  # shellcheck disable=SC2154
  printf 'disc over file: %+.2f %% of the instructions\n' "$(echo "($disc_count / $file_count - 1) * 100" | bc -l)"
fi
