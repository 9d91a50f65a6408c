#!/usr/bin/env bash
# Converts many movies, each into NAME.mp4 beside it or in --out DIR, with GNU parallel running
# the conversions (on this machine's cores, and with --sshlogin on other machines too).
#
#   tools/convert-many.sh [options] FILE...
#   find DIR -name '*.m2p' | tools/convert-many.sh [options]
#
# Options:
#   --out DIR          write NAME.mp4 into DIR instead of beside each movie
#   --force            replace an existing NAME.mp4 (never the movie itself)
#   --level L          lower (default), higher or high-profile: QuillmarDOS's quality levels
#   --jobs N           conversions at once on each machine (default 2)
#   --sshlogin LOGIN   run conversions on another machine too (GNU parallel's option; may be
#                      given more than once; ":" is this machine)
#   --retries N        try a failed conversion up to N times (GNU parallel's option)
#   --batch DIR        where the batch keeps its job log and results (default ./quillmar-batch)
#   --resume           go on with the stopped or failed batch in --batch DIR: its movies, its
#                      --out, --level and --force (movies given must be the same, in order)
#
# A file named "-" stands for the names on standard input, one a line; without FILE, names
# are read from standard input when it is not a terminal.
#
# Ctrl+C (or SIGTERM) stops the batch: no conversion starts any more, and the running ones stop
# as QuillmarDOS does on Ctrl+C; a stopped movie is not moved into place, and --resume converts
# it again. A second Ctrl+C ends the running conversions at once.
#
# Exit status: 0 every movie converted or skipped; 1 at least one failed; 2 the command line
# or the set-up was wrong; 130 nothing failed but the batch was stopped before its end.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib/conversion.sh
source "$root/tools/lib/conversion.sh"

# The comment above, as the help text; status 2 when the command line was wrong.
usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}" >&2
  exit "${1:-2}"
}

out='' force=0 level=lower jobs=2 retries='' batch=./quillmar-batch resume=0
sshlogins=()
files=()
read_stdin=0
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --force) force=1; shift ;;
    --level) level=${2:-}; shift 2 ;;
    --jobs|-j) jobs=${2:-}; shift 2 ;;
    --sshlogin|-S) sshlogins+=("${2:?--sshlogin needs a login}"); shift 2 ;;
    --retries) retries=${2:-}; shift 2 ;;
    --batch) batch=${2:?--batch needs a folder}; shift 2 ;;
    --resume) resume=1; shift ;;
    -h|--help) usage 0 ;;
    -) read_stdin=1; shift ;;
    --) shift; files+=("$@"); break ;;
    -*) echo "convert-many.sh: unknown option $1" >&2; usage ;;
    *) files+=("$1"); shift ;;
  esac
done
case $level in lower|higher|high-profile) ;; *) echo "convert-many.sh: --level is lower, higher or high-profile" >&2; exit 2 ;; esac
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "convert-many.sh: --jobs needs a number above 0" >&2; exit 2; }
[ -z "$retries" ] || [[ $retries =~ ^[0-9]+$ ]] || { echo "convert-many.sh: --retries needs a number" >&2; exit 2; }
if [ ${#files[@]} -eq 0 ] && [ ! -t 0 ]; then
  read_stdin=1
fi
if [ "$read_stdin" = 1 ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    [ -z "$line" ] || files+=("$line")
  done
fi
[ ${#files[@]} -gt 0 ] || [ "$resume" = 1 ] || usage

absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/${1#./}" ;;
  esac
}
build=${QUILLMAR_BUILD:-$root/build}
quillmar_ensure_build "$root" "$build" || exit 2
if ! command -v parallel >/dev/null; then
  echo "convert-many.sh: GNU parallel is missing; tools/install-deps.sh installs it" >&2
  exit 2
fi
build=$(cd -- "$build" && pwd)

# The batch folder: the list of movies (GNU parallel's input), its job log, the results.
mkdir -p -- "$batch" || exit 2
batch=$(cd -- "$batch" && pwd)
exec 9> "$batch/lock"
if ! flock -n 9; then
  echo "convert-many.sh: another batch is using $batch; choose another with --batch" >&2
  exit 2
fi
inputs_new="$batch/inputs.new"
: > "$inputs_new"
for f in "${files[@]}"; do
  printf '%s\0' "$(absolute "$f")" >> "$inputs_new"
done
if [ "$resume" = 1 ]; then
  # GNU parallel resumes by job number: the list must be the one the batch began with, and
  # so are the options the movies were converted with.
  if [ ! -f "$batch/joblog" ] || [ ! -f "$batch/inputs" ] || [ ! -f "$batch/options" ]; then
    rm -f -- "$inputs_new"
    echo "convert-many.sh: $batch holds no batch to resume" >&2
    exit 2
  fi
  if [ ${#files[@]} -gt 0 ] && ! cmp -s "$inputs_new" "$batch/inputs"; then
    rm -f -- "$inputs_new"
    echo "convert-many.sh: these movies are not those of the batch in $batch; give --resume without movies to go on with its own" >&2
    exit 2
  fi
  rm -f -- "$inputs_new" "$batch/stop"
  { read -r out; read -r force; read -r level; } < "$batch/options"
else
  if [ -n "$out" ]; then
    mkdir -p -- "$out" || exit 2
    out=$(cd -- "$out" && pwd)
  fi
  rm -rf -- "$batch/results" "$batch/joblog" "$batch/stop"
  mv -f -- "$inputs_new" "$batch/inputs"
  printf '%s\n' "$out" "$force" "$level" > "$batch/options"
fi
mkdir -p -- "$batch/results"
count=$(tr -cd '\0' < "$batch/inputs" | wc -c)

worker=("$root/tools/lib/convert-one.sh" --build "$build" --state "$batch")
[ -z "$out" ] || worker+=(--out "$out")
[ "$force" = 0 ] || worker+=(--force)
worker+=(--level "$level")
parallel_options=(--null --arg-file "$batch/inputs" --jobs "$jobs" --joblog "$batch/joblog" -q)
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
parallel "${parallel_options[@]}" "${worker[@]}" --seq '{#}' -- '{}' &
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
trap on_stop INT TERM
while kill -0 "$parallel_pid" 2>/dev/null; do
  wait "$parallel_pid"
done
trap - INT TERM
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
for ((seq = 1; seq <= count; seq++)); do
  result="$batch/results/$seq"
  if [ ! -f "$result" ]; then
    stopped=$((stopped + 1))
    continue
  fi
  { read -r status; read -r source_path; read -r _; read -r in_bytes; read -r out_bytes; read -r _; read -r reason; } < "$result"
  case $status in
    converted)
      converted=$((converted + 1))
      in_total=$((in_total + in_bytes))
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
  echo "the batch is kept in $batch: tools/convert-many.sh --resume$([ "$batch" = "$PWD/quillmar-batch" ] || printf ' --batch %q' "$batch") converts the failed and stopped movies again" >&2
  exec 9>&-
  [ "$failed" -eq 0 ] || exit 1
  exit 130
fi
# Nothing is left to resume: the batch's own files go, and its folder when it is empty then.
rm -rf -- "$batch/results"
rm -f -- "$batch/inputs" "$batch/options" "$batch/joblog" "$batch/stop" "$batch/lock"
exec 9>&-
rmdir -- "$batch" 2>/dev/null
exit 0
