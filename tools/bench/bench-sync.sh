#!/usr/bin/env bash
# Compares lip sync after conversion: makes every kind of make-sync-clip.sh clip, converts each
# with QuillmarDOS, with the ffmpeg CLI (libx264 + its AAC encoder) and, when it is installed,
# with HandBrakeCLI (its defaults), and reads every file, the source too, with both readers:
# sync-offset.sh (the ffmpeg CLI's timeline) and sync-offset-gst.py (GStreamer's running time).
# Prints a table of median and worst offsets in ms, sound minus picture, and the edit list of
# each MP4's audio track (segment duration in movie time scale units @ media time in samples).
# Usage: bench-sync.sh [QUILLMARDOS [SECONDS]]
#   QUILLMARDOS defaults to build-bench's program, else build-tests'; SECONDS to 6.
set -euo pipefail
fail() { echo "bench-sync.sh: $*" >&2; exit 1; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tools=$root/tools
program=${1:-}
seconds=${2:-6}
if [ -z "$program" ]; then
  for candidate in "$root/build-bench/console/QuillmarDOS" "$root/build-tests/console/QuillmarDOS"; do
    if [ -x "$candidate" ]; then program=$candidate; break; fi
  done
fi
[ -n "$program" ] && [ -x "$program" ] || fail "no QuillmarDOS program; name it as the first argument"
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
for tool in ffmpeg ffprobe /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

kinds=(ntsc-mp2 pal-mp2 film-ac3 h264-aac44-mkv opus-mkv audio-late audio-early)
converters=(QuillmarDOS ffmpeg)
if command -v HandBrakeCLI >/dev/null; then converters+=(HandBrakeCLI); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# "median/worst" from a reader's line, or what went wrong.
reading() {
  local line
  line=$("$@" 2>&1 | tail -1) || true
  sed -n 's/.*median=\([^ ]*\) worst=\([^ ]*\).*/\1\/\2/p' <<<"$line" | grep . || echo "${line:0:16}"
}

# The audio track's edit list entries from ffprobe's trace of the boxes, or "none".
audio_edits() {
  ffprobe -v trace "$1" 2>&1 | awk '
    /type:.trak. parent:.moov./ { edits = ""; handler = "" }
    /duration=-?[0-9]+ time=-?[0-9]+ rate=/ {
      match($0, /duration=-?[0-9]+/); d = substr($0, RSTART + 9, RLENGTH - 9)
      match($0, /time=-?[0-9]+/); t = substr($0, RSTART + 5, RLENGTH - 5)
      edits = edits (edits == "" ? "" : ",") d "@" t
    }
    /stype=/ && handler == "" {
      handler = substr($0, index($0, "stype=") + 6)
      if (handler == "soun") { print (edits == "" ? "none" : edits); found = 1 }
    }
    END { if (!found) print "-" }'
}

convert() {
  local converter=$1 source=$2 out=$3
  local dir
  dir=$(dirname "$out")
  case $converter in
    QuillmarDOS)
      (cd "$dir" && "$program" "$source" >quillmar.log 2>&1) && mv "$dir/output.mp4" "$out" ;;
    ffmpeg)
      ffmpeg -nostdin -hide_banner -loglevel error -y -i "$source" -c:v libx264 -c:a aac "$out" ;;
    HandBrakeCLI)
      HandBrakeCLI -i "$source" -o "$out" >"$dir/handbrake.log" 2>&1 ;;
  esac
}

printf '%-15s %-13s %-17s %-17s %s\n' clip converter "ffmpeg med/worst" "gst med/worst" "audio elst"
for kind in "${kinds[@]}"; do
  source="$work/$kind.src"
  bash "$tools/make-sync-clip.sh" "$kind" "$source" "$seconds" || fail "cannot make the $kind clip"
  printf '%-15s %-13s %-17s %-17s %s\n' "$kind" source \
    "$(reading bash "$tools/sync-offset.sh" "$source")" \
    "$(reading /usr/bin/python3 "$tools/sync-offset-gst.py" "$source")" "-"
  for converter in "${converters[@]}"; do
    mkdir -p "$work/$kind.$converter"
    out="$work/$kind.$converter/out.mp4"
    if ! convert "$converter" "$source" "$out"; then
      printf '%-15s %-13s %s\n' "$kind" "$converter" "conversion failed"
      continue
    fi
    printf '%-15s %-13s %-17s %-17s %s\n' "$kind" "$converter" \
      "$(reading bash "$tools/sync-offset.sh" "$out")" \
      "$(reading /usr/bin/python3 "$tools/sync-offset-gst.py" "$out")" "$(audio_edits "$out")"
  done
done
