#!/usr/bin/env bash
# Converts many movies, each into NAME.mp4 beside it or in --out DIR, with GNU parallel running
# the conversions (on this machine's cores, and with --sshlogin on other machines too).
#
#   tools/convert-many.sh [options] FILE...
#   find DIR -name '*.m2p' -print0 | tools/convert-many.sh -0 [options]
#
# A FILE may also be a DVD: a folder holding VIDEO_TS, a VIDEO_TS folder, an .iso image or a
# block device. Its NAME is its volume label, else the folder's name (a VIDEO_TS folder's
# parent's) or the image's without ".iso"; NAME.mp4 goes beside the disc's folder or image (a
# block device needs --out). Its main title is converted unless --title or --all-titles says
# otherwise.
#
# Options:
#   --out DIR          write NAME.mp4 into DIR instead of beside each movie
#   --force            replace an existing NAME.mp4 (never the movie itself)
#   --level L          lower (default), higher or high-profile: QuillmarDOS's quality levels
#   --title N          convert title N of each DVD, as NAME-tNN.mp4 (NN: N in two digits)
#   --all-titles       convert every title of each DVD that lasts at least --min-title-seconds,
#                      each as NAME-tNN.mp4 (the episodes of a series disc)
#   --min-title-seconds S
#                      the shortest title --all-titles converts (default 60, which leaves out
#                      menus and trailers; lower it to take short titles too)
#   --jobs N           conversions at once on each machine (default 2)
#   --sshlogin LOGIN   run conversions on another machine too (GNU parallel's option; may be
#                      given more than once; ":" is this machine)
#   --retries N        try a failed conversion up to N times (GNU parallel's option)
#   --batch DIR        where the batch keeps its job log and results (default ./quillmar-batch)
#   -0, --null         names on standard input end with a NUL instead of a line break (as
#                      find -print0 writes them): the only way to give a name with a line
#                      break through standard input
#   --resume           go on with the stopped or failed batch in --batch DIR: its movies and
#                      titles, its --out, --level, --force, --title and --all-titles (movies
#                      given must be the same, in order)
#
# A file named "-" stands for the names on standard input, one a line (one per NUL with -0);
# without FILE, names are read from standard input when it is not a terminal. Any name works,
# one with blanks or line breaks too; lines for the person show a name with a line break or
# another control character quoted as bash reads it back ($'two\nlines.mpg').
#
# Ctrl+C (or SIGTERM, or SIGHUP when the terminal closes) stops the batch: no conversion starts
# any more, and the running ones stop as QuillmarDOS does on Ctrl+C; a stopped movie is not moved
# into place, and --resume converts it again. A second Ctrl+C ends the running conversions at once.
#
# Exit status: 0 every movie converted or skipped; 1 at least one failed; 2 the command line
# or the set-up was wrong; 130 nothing failed but the batch was stopped before its end.
set -uo pipefail
# Run from a source tree (tools/convert-many.sh, with tools/lib beside it) or installed as
# quillmar-convert-many (in bin, with lib/quillmar beside bin).
here=$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")
if [ -f "$here/lib/conversion.sh" ]; then
  installed=0 root=$(cd -- "$here/.." && pwd) lib=$here/lib me=convert-many.sh command_name=tools/convert-many.sh
else
  installed=1 me=quillmar-convert-many command_name=quillmar-convert-many
  if ! lib=$(cd -- "$here/../lib/quillmar" 2>/dev/null && pwd); then
    echo "$me: its helpers are missing from $here/../lib/quillmar; install Quillmar again" >&2
    exit 2
  fi
fi
# shellcheck source=tools/lib/conversion.sh
source "$lib/conversion.sh"

# The comment above, as the help text; status 2 when the command line was wrong.
usage() {
  awk -v name="$command_name" 'NR > 1 && /^#/ { sub(/^# ?/, ""); gsub("tools/convert-many.sh", name); print; next }
                               NR > 1 { exit }' "${BASH_SOURCE[0]}" >&2
  exit "${1:-2}"
}

# A wrong command line: status 2.
wrong() {
  echo "$me: $*" >&2
  exit 2
}

out='' force=0 level=lower jobs=2 retries='' batch=./quillmar-batch resume=0 title='' all_titles=0 min_title=60
sshlogins=()
files=()
read_stdin=0 null_separated=0
while [ $# -gt 0 ]; do
  case $1 in
    --out|--level|--jobs|-j|--sshlogin|-S|--retries|--batch|--title|--min-title-seconds)
      if [ $# -lt 2 ] || [ -z "$2" ]; then wrong "$1 needs a value"; fi ;;
  esac
  case $1 in
    --out) out=$2; shift 2 ;;
    --force) force=1; shift ;;
    --level) level=$2; shift 2 ;;
    --jobs|-j) jobs=$2; shift 2 ;;
    --sshlogin|-S) sshlogins+=("$2"); shift 2 ;;
    --retries) retries=$2; shift 2 ;;
    --batch) batch=$2; shift 2 ;;
    --title) title=$2; shift 2 ;;
    --all-titles) all_titles=1; shift ;;
    --min-title-seconds) min_title=$2; shift 2 ;;
    --resume) resume=1; shift ;;
    -0|--null) null_separated=1; shift ;;
    -h|--help) usage 0 ;;
    -) read_stdin=1; shift ;;
    --) shift; files+=("$@"); break ;;
    -*) echo "$me: unknown option $1" >&2; usage ;;
    *) files+=("$1"); shift ;;
  esac
done
case $level in lower|higher|high-profile) ;; *) wrong "--level is lower, higher or high-profile" ;; esac
[[ $jobs =~ ^[1-9][0-9]*$ ]] || wrong "--jobs needs a number above 0"
[ -z "$retries" ] || [[ $retries =~ ^[0-9]+$ ]] || wrong "--retries needs a number"
[ -z "$title" ] || [[ $title =~ ^[1-9][0-9]*$ ]] || wrong "--title needs a title number (1 is the first)"
[ -z "$title" ] || [ "$all_titles" = 0 ] || wrong "--title and --all-titles exclude each other"
[[ $min_title =~ ^[0-9]+([.][0-9]+)?$ ]] || wrong "--min-title-seconds needs a number of seconds"
if [ ${#files[@]} -eq 0 ] && [ ! -t 0 ]; then
  read_stdin=1
fi
if [ "$read_stdin" = 1 ]; then
  separator=$'\n'
  [ "$null_separated" = 0 ] || separator=''
  while IFS= read -r -d "$separator" name || [ -n "$name" ]; do
    [ -z "$name" ] || files+=("$name")
  done
fi
[ ${#files[@]} -gt 0 ] || [ "$resume" = 1 ] || usage

# The whole path, without the trailing slashes a completed folder name brings along (a
# DVD's folder names the disc), NUL-ended.
absolute() {
  local path=$1
  while [[ $path == ?*/ ]]; do
    path=${path%/}
  done
  case $path in
    /*) printf '%s\0' "$path" ;;
    *) printf '%s\0' "$PWD/${path#./}" ;;
  esac
}
# The programs a conversion runs: a build's (made here when missing), or the installed ones.
if [ "$installed" = 0 ]; then
  build=${QUILLMAR_BUILD:-$root/build}
  quillmar_ensure_build "$root" "$build" || exit 2
  build=$(cd -- "$build" && pwd)
  converter=$build/console/QuillmarDOS progress_program=$build/console/quillmar_progress
  parallel_hint="tools/install-deps.sh installs it"
else
  converter=$here/QuillmarDOS progress_program=$lib/quillmar_progress
  if [ ! -x "$converter" ]; then
    converter=$(command -v QuillmarDOS) || wrong "QuillmarDOS is neither beside $me nor on the PATH"
  fi
  [ -x "$progress_program" ] || wrong "$progress_program is missing; install Quillmar again"
  parallel_hint="install Debian's parallel package"
fi
if ! command -v parallel >/dev/null; then
  echo "$me: GNU parallel is missing; $parallel_hint" >&2
  exit 2
fi

# One conversion for GNU parallel's input: SOURCE, TITLE (empty: the main title or a file;
# "none": the DVD has no title long enough) and the target's NAME (empty: from the file name).
queue() {
  printf '%s\0' "$1" "$2" "$3" >> "$jobs_new"
}

# A volume label as a file name: no slashes, no blanks at either end.
label_as_name() {
  local name=${1//\//_}
  name=${name#"${name%%[![:space:]]*}"}
  name=${name%"${name##*[![:space:]]}"}
  case $name in .|..) name='' ;; esac
  printf '%s\n' "$name"
}

# Queues the conversions of the DVD at $1 (its kind in $2), after asking QuillmarDOS for its
# volume label and titles. A DVD it cannot read is queued as it is: its conversion fails
# and says why.
queue_disc() {
  local disc=$1 kind=$2 name='' line listed=0 queued=0 numbers=() seconds=() i
  if (cd -- "$batch" && QUILLMAR_DVD_TITLE=list exec "$converter" "$disc" > /dev/null 2> "$batch/listing"); then
    listed=1
    while IFS= read -r line; do
      if [[ $line =~ ^dvd:\ volume\ label\ (.*)$ ]]; then
        name=$(label_as_name "${BASH_REMATCH[1]}")
      elif [[ $line =~ ^dvd:\ title\ ([0-9]+):\ ([0-9.]+)\ s ]]; then
        numbers+=("${BASH_REMATCH[1]}")
        seconds+=("${BASH_REMATCH[2]}")
      fi
    done < "$batch/listing"
  fi
  rm -f -- "$batch/listing"
  [ -n "$name" ] || name=$(quillmar_disc_name "$disc" "$kind")
  if [ -n "$title" ]; then
    queue "$disc" "$title" "$(printf '%s-t%02d' "$name" "$title")"
  elif [ "$all_titles" = 0 ] || [ "$listed" = 0 ]; then
    queue "$disc" '' "$name"
  else
    for i in "${!numbers[@]}"; do
      if awk -v s="${seconds[$i]}" -v min="$min_title" 'BEGIN { exit !(s + 0 >= min + 0) }'; then
        queue "$disc" "${numbers[$i]}" "$(printf '%s-t%02d' "$name" "${numbers[$i]}")"
        queued=$((queued + 1))
      fi
    done
    [ "$queued" -gt 0 ] || queue "$disc" none "$name"
    echo "$(quillmar_shown_name "$disc") ($(quillmar_shown_name "$name")): $queued of its ${#numbers[@]} titles last at least $min_title s" >&2
  fi
}

# The batch folder: the movies as given, the conversions (GNU parallel's input, a DVD's titles
# listed when the batch begins), the options, GNU parallel's job log, the results.
mkdir -p -- "$batch" || exit 2
batch=$(cd -- "$batch" && pwd)
exec 9> "$batch/lock"
if ! flock -n 9; then
  echo "$me: another batch is using $batch; choose another with --batch" >&2
  exit 2
fi
movies_new="$batch/movies.new"
: > "$movies_new"
for f in "${files[@]}"; do
  absolute "$f" >> "$movies_new"
done
# The options, like every list of the batch, NUL-ended: a folder's name may hold a line break.
options_format="quillmar-batch 3"
if [ "$resume" = 1 ]; then
  # GNU parallel resumes by job number: the conversions must be those the batch began with,
  # and so are the options the movies were converted with.
  if [ ! -f "$batch/joblog" ] || [ ! -f "$batch/jobs" ] || [ ! -f "$batch/movies" ] || [ ! -f "$batch/options" ]; then
    rm -f -- "$movies_new"
    wrong "$batch holds no batch to resume"
  fi
  IFS= read -r -d '' format < "$batch/options"
  if [ "$format" != "$options_format" ]; then
    rm -f -- "$movies_new"
    wrong "the batch in $batch was begun by another version of this script; begin it anew without --resume"
  fi
  if [ ${#files[@]} -gt 0 ] && ! cmp -s "$movies_new" "$batch/movies"; then
    rm -f -- "$movies_new"
    wrong "these movies are not those of the batch in $batch; give --resume without movies to go on with its own"
  fi
  rm -f -- "$movies_new" "$batch/stop"
  { IFS= read -r -d '' _; IFS= read -r -d '' out; IFS= read -r -d '' force; IFS= read -r -d '' level; IFS= read -r -d '' title
    IFS= read -r -d '' all_titles; IFS= read -r -d '' min_title; } < "$batch/options"
else
  if [ -n "$out" ]; then
    mkdir -p -- "$out" || exit 2
    out=$(cd -- "$out" && pwd && echo .) || exit 2
    out=${out%$'\n.'}   # a name may end with a line break, which $(...) would take away
  fi
  jobs_new="$batch/jobs.new"
  : > "$jobs_new"
  # A stop while the DVDs are listed leaves the batch folder as it was.
  trap 'rm -f -- "$movies_new" "$jobs_new"; exit 130' INT TERM HUP
  while IFS= read -r -d '' movie; do
    if kind=$(quillmar_disc_kind "$movie"); then
      queue_disc "$movie" "$kind"
    else
      queue "$movie" '' ''
    fi
  done < "$movies_new"
  trap - INT TERM HUP
  rm -rf -- "$batch/results" "$batch/joblog" "$batch/stop"
  rm -f -- "$batch/inputs"   # an older version's list of movies
  mv -f -- "$movies_new" "$batch/movies"
  mv -f -- "$jobs_new" "$batch/jobs"
  printf '%s\0' "$options_format" "$out" "$force" "$level" "$title" "$all_titles" "$min_title" > "$batch/options"
fi
mkdir -p -- "$batch/results"
count=$(($(tr -cd '\0' < "$batch/jobs" | wc -c) / 3))

worker=("$lib/convert-one.sh" --converter "$converter" --progress-program "$progress_program" --state "$batch")
[ -z "$out" ] || worker+=(--out "$out")
[ "$force" = 0 ] || worker+=(--force)
worker+=(--level "$level" --min-title-seconds "$min_title")
parallel_options=(--null --arg-file "$batch/jobs" -N 3 --jobs "$jobs" --joblog "$batch/joblog" -q)
# A resumed batch runs again what did not end well: the failed and the stopped.
[ "$resume" = 0 ] || parallel_options+=(--resume-failed)
[ -z "$retries" ] || parallel_options+=(--retries "$retries")
for login in "${sshlogins[@]}"; do
  parallel_options+=(--sshlogin "$login")
done
# One conversion on this machine, watched on a terminal: its progress line, passed through
# as it comes. Otherwise a line per movie as each one ends.
if [ -t 2 ] && [ "$jobs" = 1 ] && [ ${#sshlogins[@]} -eq 0 ]; then
  worker+=(--progress "$count")
  parallel_options+=(--ungroup)
fi

echo "converting $count movies, $jobs at a time; the batch is kept in $batch" >&2
started=$SECONDS
# GNU parallel runs in a process group of its own: Ctrl+C on the terminal reaches this script
# only, which stops the batch its own way below (parallel's own would end the conversions
# before they have finished their files).
set -m
parallel "${parallel_options[@]}" "${worker[@]}" --seq '{#}' --title '{2}' --name '{3}' -- '{1}' &
parallel_pid=$!
set +m

stops=0
on_stop() {
  stops=$((stops + 1))
  if [ "$stops" = 1 ]; then
    [ ! -t 2 ] || echo >&2   # off the progress line
    echo "stopping: no conversion starts any more; the running ones finish their files (Ctrl+C again ends them at once)" >&2
    touch -- "$batch/stop"
    kill -HUP "$parallel_pid" 2>/dev/null
  else
    kill -TERM "$parallel_pid" 2>/dev/null
  fi
}
# A closed terminal (SIGHUP) stops it too: GNU parallel, in its own process group, would
# otherwise go on with the whole batch unseen.
trap on_stop INT TERM HUP
while kill -0 "$parallel_pid" 2>/dev/null; do
  wait "$parallel_pid"
done
trap - INT TERM HUP
elapsed=$((SECONDS - started))

# "12345678 bytes (12.3 MB)"
bytes_text() {
  if [ "$1" -lt 1000 ]; then
    echo "$1 bytes"
  else
    echo "$1 bytes ($(quillmar_human_size "$1"))"
  fi
}

# The summary, over every movie of the batch, also those converted before a resume.
converted=0 skipped=0 failed=0 stopped=0 in_total=0 out_total=0
details=()
declare -A disc_counted   # a DVD is read once however many of its titles were converted
for ((seq = 1; seq <= count; seq++)); do
  result="$batch/results/$seq"
  if [ ! -f "$result" ]; then
    stopped=$((stopped + 1))
    continue
  fi
  disc=''
  { IFS= read -r -d '' status; IFS= read -r -d '' source_path; IFS= read -r -d '' _; IFS= read -r -d '' in_bytes
    IFS= read -r -d '' out_bytes; IFS= read -r -d '' _; IFS= read -r -d '' reason; IFS= read -r -d '' disc; } < "$result"
  case $status in
    converted)
      converted=$((converted + 1))
      if [ -z "$disc" ] || [ -z "${disc_counted[$disc]:-}" ]; then
        in_total=$((in_total + in_bytes))
        [ -z "$disc" ] || disc_counted[$disc]=1
      fi
      out_total=$((out_total + out_bytes)) ;;
    skipped)
      skipped=$((skipped + 1))
      details+=("skipped: $source_path: $reason") ;;
    failed)
      failed=$((failed + 1))
      details+=("failed:  $source_path: $reason") ;;
    *)
      stopped=$((stopped + 1)) ;;
  esac
done

{
  echo "converted $converted, skipped $skipped, failed $failed$( [ "$stopped" = 0 ] || echo ", not converted (stopped) $stopped") of $count in $(quillmar_clock "$elapsed")"
  echo "read $(bytes_text "$in_total"), wrote $(bytes_text "$out_total")"
  for line in "${details[@]}"; do
    echo "$line"
  done
} >&2

if [ "$failed" -gt 0 ] || [ "$stopped" -gt 0 ]; then
  echo "the batch is kept in $batch: $command_name --resume$([ "$batch" = "$PWD/quillmar-batch" ] || printf ' --batch %q' "$batch") converts the failed and stopped movies again" >&2
  exec 9>&-
  [ "$failed" -eq 0 ] || exit 1
  exit 130
fi
# Nothing is left to resume: the batch's own files go, and its folder when it is empty then.
rm -rf -- "$batch/results"
rm -f -- "$batch/movies" "$batch/jobs" "$batch/options" "$batch/joblog" "$batch/stop" "$batch/lock"
exec 9>&-
rmdir -- "$batch" 2>/dev/null
exit 0
