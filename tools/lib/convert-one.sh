#!/usr/bin/env bash
# One movie of a batch; tools/convert-many.sh runs it through GNU parallel, here or on another
# machine with the same build and the same files.
#
#   convert-one.sh --converter PROGRAM --progress-program PROGRAM --state DIR --seq N
#                  [--out DIR] [--force] [--level L] [--title T] [--name NAME]
#                  [--min-title-seconds S] [--progress OF] SOURCE
#
# --converter is QuillmarDOS, --progress-program quillmar_progress: a build's or an installed
# copy's, as the batch found them.
#
# SOURCE is a movie file or a DVD (a folder holding VIDEO_TS, a VIDEO_TS folder, an .iso image,
# a block device). --title T: the DVD's title T (QUILLMAR_DVD_TITLE for QuillmarDOS), its main
# title when empty, or "none" when the DVD has no title of at least S seconds (the movie is
# then skipped). --name NAME: the target's name without ".mp4", else the movie's file name
# without its extension (a DVD's: its folder's or image's). A DVD without --out is converted
# beside its folder or image; a block device needs --out.
# --progress OF: show the progress line of movie N of OF on standard error (a terminal).
#
# Converts SOURCE with QuillmarDOS in a private working directory beside the target, so that
# the finished "output.mp4" reaches NAME.mp4 in one step on the same file system (a hard link,
# or a rename with --force): a file under the final name is always complete. An existing
# NAME.mp4 is never replaced (the file is skipped) unless --force, and the source itself never.
# The trace is kept as NAME.log beside the target only when the conversion failed.
#
# When STATE/stop appears, QuillmarDOS is told to stop as Ctrl+C would tell it; the file it then
# finishes holds the movie's first part only and is kept as NAME.stopped.mp4 (when that name is
# free), never under the movie's own.
#
# Writes the result to STATE/results/N (status, source, target, input bytes, output bytes,
# seconds, reason, the DVD or nothing; each ended by a NUL, since a file name may hold any
# other byte, a line break too) and one line for the person watching on standard output.
# Exit status: 0 converted or skipped, 1 failed, 3 stopped (a resumed batch converts it again).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/lib/conversion.sh
source "$here/conversion.sh"

converter='' progress_program='' state='' seq='' out='' force=0 level=lower progress='' title='' name='' min_title=60
while [ $# -gt 0 ]; do
  case $1 in
    --converter) converter=$2; shift 2 ;;
    --progress-program) progress_program=$2; shift 2 ;;
    --state) state=$2; shift 2 ;;
    --seq) seq=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --force) force=1; shift ;;
    --level) level=$2; shift 2 ;;
    --progress) progress=$2; shift 2 ;;
    --title) title=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    --min-title-seconds) min_title=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "convert-one.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
source_path=${1:?usage: convert-one.sh --converter PROGRAM --progress-program PROGRAM --state DIR --seq N [options] SOURCE}
case $level in
  lower) level_args=() ;;
  higher) level_args=(higher) ;;
  high-profile) level_args=(higher high-profile) ;;
  *) echo "convert-one.sh: unknown level $level" >&2; exit 2 ;;
esac

# Only a number chooses a title; without one QuillmarDOS takes the main title, whatever the
# user's environment says.
if [[ $title =~ ^[0-9]+$ ]]; then
  export QUILLMAR_DVD_TITLE=$title
else
  unset QUILLMAR_DVD_TITLE
fi
base=$(basename -- "$source_path")
disc=$(quillmar_disc_kind "$source_path") || disc=''
if [ -n "$name" ]; then
  :
elif [ -n "$disc" ]; then
  name=$(quillmar_disc_name "$source_path" "$disc")
else
  name=${base%.*}
  [ -n "$name" ] || name=$base
fi
# The movie as the lines for the person name it.
shown=$(quillmar_shown_name "$source_path")
[ -z "${QUILLMAR_DVD_TITLE:-}" ] || shown="$shown (title $title)"
# A VIDEO_TS folder stands for the disc folder holding it: the target goes beside that.
case $disc in
  video_ts) beside=$(dirname -- "$(dirname -- "$source_path")") ;;
  device) beside='' ;;
  *) beside=$(dirname -- "$source_path") ;;
esac
target_dir=${out:-$beside}
target=
[ -z "$target_dir" ] || target="$target_dir/$name.mp4"
started=$SECONDS
work=
result_status='' reason='' out_bytes=0

# A DVD's bytes are the whole disc's: the summary counts them once however many of its
# titles were converted.
input_bytes() {
  case $disc in
    folder) du -c -b -- "$source_path"/VIDEO_TS "$source_path"/video_ts 2>/dev/null | tail -n 1 | cut -f 1 ;;
    video_ts) du -s -b -- "$source_path" 2>/dev/null | cut -f 1 ;;
    device) blockdev --getsize64 "$source_path" 2>/dev/null || echo 0 ;;
    *) stat -c %s -- "$source_path" 2>/dev/null || echo 0 ;;
  esac
}

# status reason: the result file, then the line for the person, then the exit status.
finish() {
  result_status=$1 reason=$2
  local seconds=$((SECONDS - started)) in_bytes line code
  in_bytes=$(input_bytes)
  [ -n "$in_bytes" ] || in_bytes=0
  [ -z "$work" ] || rm -rf -- "$work"
  mkdir -p -- "$state/results"
  printf '%s\0' "$result_status" "$shown" "$target" "$in_bytes" "$out_bytes" "$seconds" "$reason" \
    "${disc:+$source_path}" > "$state/results/$seq.tmp" && mv -f -- "$state/results/$seq.tmp" "$state/results/$seq"
  case $result_status in
    converted) line="converted $shown -> $(quillmar_shown_name "$target") ($(quillmar_human_size "$out_bytes"), $(quillmar_clock "$seconds"))"; code=0 ;;
    skipped) line="skipped   $shown: $reason"; code=0 ;;
    failed) line="failed    $shown: $reason"; code=1 ;;
    *) line="stopped   $shown: $reason"; code=3 ;;
  esac
  printf '%s\n' "$line"
  exit "$code"
}

# A second stop from the batch (parallel's TERM) ends the conversion at once: nothing is kept.
on_terminate() {
  [ -z "${dos_pid:-}" ] || kill -KILL "$dos_pid" 2>/dev/null
  finish stopped "ended before the end, nothing kept"
}
trap on_terminate TERM HUP

# A trace of QuillmarDOS's begins with one of its own lines: its first step, the DVD it opened
# or why it could not.
is_trace() {
  local first
  first=$(head -n 1 -- "$1" 2>/dev/null)
  [[ $first == "qlm: "* || $first == "dvd: "* ]]
}

# A file that holds a failure's trace, never one of the user's: NAME.log, or NAME-2.log ...
failure_log_name() {
  local candidate="$target_dir/$name.log" n=2
  while [ -e "$candidate" ] && ! is_trace "$candidate"; do
    candidate="$target_dir/$name-$n.log"
    n=$((n + 1))
  done
  printf '%s\n' "$candidate"
}

[ -e "$state/stop" ] && finish stopped "not started, the batch was stopped"
if [ -z "$disc" ]; then
  [ ! -d "$source_path" ] || finish failed "a folder without VIDEO_TS, not a DVD"
  [ -f "$source_path" ] || finish failed "not a file"
fi
[ -r "$source_path" ] || finish failed "cannot be read"
[ "$title" != none ] || finish skipped "no title of at least $min_title s"
[ -n "$target_dir" ] || finish failed "a disc drive has no folder beside it; choose one with --out"
[ -d "$target_dir" ] || finish failed "the folder $(quillmar_shown_name "$target_dir") does not exist"
if [ -e "$target" ] || [ -L "$target" ]; then
  [ ! "$target" -ef "$source_path" ] || finish failed "$(quillmar_shown_name "$target") is the movie itself; choose another folder with --out"
  [ ! -d "$target" ] || finish failed "$(quillmar_shown_name "$target") is a folder"
  [ "$force" = 1 ] || finish skipped "$(quillmar_shown_name "$target") exists"
fi
work=$(mktemp -d -- "$target_dir/.$name.quillmar.XXXXXX" 2>/dev/null) || {
  work=
  finish failed "cannot write in $(quillmar_shown_name "$target_dir")"
}

# QuillmarDOS runs in the background so that a stop can reach it; its working directory is
# the private one, where it writes "output.mp4".
trace="$work/trace.log"
reader_pid=
if [ -n "$progress" ]; then
  mkfifo -- "$work/trace.fifo"
  label=$base
  [ -z "$disc" ] || label=$name
  "$progress_program" "$trace" "[$seq/$progress] $label" < "$work/trace.fifo" &
  reader_pid=$!
  (cd -- "$work" && exec "$converter" "$source_path" "${level_args[@]}" 2> trace.fifo > /dev/null) &
else
  (cd -- "$work" && exec "$converter" "$source_path" "${level_args[@]}" 2> trace.log > /dev/null) &
fi
dos_pid=$!
stop_sent=0
# QuillmarDOS takes Ctrl+C as a stop once it has written its first line; before that the signal
# would end it.
while kill -0 "$dos_pid" 2>/dev/null; do
  if [ "$stop_sent" = 0 ] && [ -e "$state/stop" ] && [ -s "$trace" ]; then
    kill -INT "$dos_pid" 2>/dev/null
    stop_sent=1
  fi
  sleep 0.2
done
wait "$dos_pid"
status=$?
dos_pid=
[ -z "$reader_pid" ] || wait "$reader_pid"

if [ "$stop_sent" = 1 ] && [ "$status" -eq $((128 + 2)) ]; then
  finish stopped "stopped before the end, nothing kept"
fi
if [ "$status" -ne 0 ]; then
  reason=$(quillmar_failure_reason "$trace" "$status" "$source_path")
  log=$(failure_log_name)
  if mv -f -- "$trace" "$log" 2>/dev/null; then
    finish failed "$reason (trace in $(quillmar_shown_name "$log"))"
  fi
  finish failed "$reason"
fi
# A stopped conversion is a finished file of the movie's first part: it is kept under a name
# that says so, never under the movie's.
if [ "$stop_sent" = 1 ] || grep -q '^sys: interrupted$' "$trace"; then
  part="$target_dir/$name.stopped.mp4"
  if [ -s "$work/output.mp4" ] && ln -- "$work/output.mp4" "$part" 2>/dev/null; then
    finish stopped "stopped after $(grep -c '^sys: video processing ' "$trace") pictures; the part converted is in $(quillmar_shown_name "$part")"
  fi
  finish stopped "stopped before the end, nothing kept"
fi
[ -s "$work/output.mp4" ] || finish failed "QuillmarDOS wrote no output.mp4"

out_bytes=$(stat -c %s -- "$work/output.mp4")
if [ "$force" = 1 ]; then
  [ ! "$target" -ef "$source_path" ] || finish failed "$(quillmar_shown_name "$target") is the movie itself; choose another folder with --out"
  mv -f -T -- "$work/output.mp4" "$target" || finish failed "cannot move the output to $(quillmar_shown_name "$target")"
# A hard link is created only when the name is free, in one step: a file that appeared under
# it meanwhile (another job's, a user's) stays as it is.
elif ! ln -- "$work/output.mp4" "$target" 2>/dev/null; then
  if [ -e "$target" ] || [ -L "$target" ]; then
    out_bytes=0
    finish skipped "$(quillmar_shown_name "$target") appeared while converting, not replaced"
  fi
  # A file system without hard links.
  mv -n -T -- "$work/output.mp4" "$target" 2>/dev/null
  [ ! -e "$work/output.mp4" ] || finish failed "cannot move the output to $(quillmar_shown_name "$target")"
fi
finish converted ""
