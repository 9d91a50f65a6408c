#!/usr/bin/env bash
# Installs what is missing, builds QuillmarDOS and runs it on the given movie, or on a small
# sample movie made with the ffmpeg CLI when none is given. Further arguments go to QuillmarDOS.
# "output.mp4" is written in the current directory. The movie may be a DVD as QuillmarDOS takes
# one (a folder holding VIDEO_TS, a VIDEO_TS folder, an .iso image, a block device; its main
# title, or the one QUILLMAR_DVD_TITLE names; QUILLMAR_DVD_TITLE=list lists its titles).
#
# When standard error is a terminal, the trace goes to "output.log" beside the output and one
# line shows how far the conversion is; at the end it says where the file and the log are.
# Otherwise the trace comes on standard error as QuillmarDOS writes it. The exit status is
# QuillmarDOS's.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUILLMAR_BUILD:-$root/build}
# shellcheck source=tools/lib/conversion.sh
source "$root/tools/lib/conversion.sh"

quillmar_ensure_build "$root" "$build"

if [ $# -gt 0 ]; then
  movie=$1
  shift
else
  movie="$build/sample.m2p"
  [ -f "$movie" ] || "$root/tools/make-sample.sh" "$movie"
fi
# A DVD's list of titles (QUILLMAR_DVD_TITLE=list) is for the person to read, not a conversion.
if [ ! -t 2 ] || [ "${QUILLMAR_DVD_TITLE:-}" = list ]; then
  exec "$build/console/QuillmarDOS" "$movie" "$@"
fi

output="$PWD/output.mp4"
log="$PWD/output.log"
# The progress line names the movie; a VIDEO_TS folder by the disc folder that holds it.
label=$(basename -- "$movie")
if [ "$(quillmar_disc_kind "$movie" || true)" = video_ts ]; then
  label=$(quillmar_disc_name "$movie" video_ts)
fi
# Ctrl+C reaches the converter too: it stops, finishes the file, and the report below follows.
trap ':' INT
started=$SECONDS
set +e
{ "$build/console/QuillmarDOS" "$movie" "$@" 2>&1 1>&3 3>&- |
    "$build/console/quillmar_progress" "$log" "$label" 3>&-; } 3>&1
status=${PIPESTATUS[0]}
set -e
elapsed=$(quillmar_clock $((SECONDS - started)))
pictures=$(grep -c '^sys: video processing ' "$log" || true)

if [ "$status" -ne 0 ]; then
  echo "conversion failed: $(quillmar_failure_reason "$log" "$status")" >&2
else
  size=$(quillmar_human_size "$(stat -c %s "$output")")
  if grep -q '^sys: interrupted$' "$log"; then
    echo "stopped after $pictures pictures ($elapsed): $output ($size) ends there" >&2
  else
    echo "converted $pictures pictures in $elapsed: $output ($size)" >&2
  fi
fi
echo "trace: $log" >&2
exit "$status"
