#!/usr/bin/env bash
# Converts long generated program streams (720x480 interlaced MPEG-2 with MPEG audio, as from a
# recorder) with QuillmarDOS and reports, for each length: the peak memory, the time taken, the
# video and audio durations of the output and their difference (it must stay within one
# frame), and whether the output decodes cleanly. Memory must stay flat as the input grows.
#   long-input.sh [MINUTES...]     (default: 1 10 30)
# The movies are made once and kept in build-long/. Not part of the test suite: the 30-minute
# run alone takes several minutes.
set -euo pipefail
[ -x /usr/bin/time ] || { echo "long-input.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-long"
lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(1 10 30)

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
cmake --build "$build" --target QuillmarDOS >/dev/null

duration() {   # seconds of one stream of a file, from its packets
  ffprobe -v error -select_streams "$2" -show_entries stream=duration -of default=nw=1:nk=1 "$1"
}

printf '%-8s %10s %9s %12s %12s %10s %s\n' minutes "peak MB" seconds "video s" "audio s" "diff ms" decode
failed=0
for minutes in "${lengths[@]}"; do
  movie="$build/long-$minutes.m2p"
  [ -f "$movie" ] || "$root/tools/make-sample.sh" "$movie" $((minutes * 60))
  work=$(mktemp -d)
  # The program writes output.mp4 in its working directory.
  (cd "$work" && /usr/bin/time -o "$work/time" -f "%M %e" "$build/console/QuillmarDOS" "$movie" \
    </dev/null >/dev/null 2>&1) || failed=1
  read -r peak_kb seconds < <(tail -1 "$work/time")
  output="$work/output.mp4"
  video=$(duration "$output" v:0)
  audio=$(duration "$output" a:0)
  if ffmpeg -nostdin -v error -xerror -i "$output" -f null - 2>/dev/null; then decode=clean; else decode=ERRORS; failed=1; fi
  diff_ms=$(awk -v v="$video" -v a="$audio" 'BEGIN { d = (v - a) * 1000; if (d < 0) d = -d; printf "%.1f", d }')
  awk -v d="$diff_ms" 'BEGIN { exit !(d <= 1001 / 30) }' || failed=1
  printf '%-8s %10.1f %9s %12s %12s %10s %s\n' "$minutes" "$(awk -v k="$peak_kb" 'BEGIN { print k / 1024 }')" \
    "$seconds" "$video" "$audio" "$diff_ms" "$decode"
  rm -rf "$work"
done
exit $failed
