# shellcheck shell=bash
# Shell pieces shared by tools/run.sh and tools/convert-many.sh (sourced, not run).

# Installs what is missing and builds the programs in BUILD (Release), unless QUILLMAR_BUILD
# names a finished build to use as it is.
quillmar_ensure_build() {
  local root=$1 build=$2
  if [ -n "${QUILLMAR_BUILD:-}" ]; then
    if [ ! -x "$build/console/QuillmarDOS" ] || [ ! -x "$build/console/quillmar_progress" ]; then
      echo "QUILLMAR_BUILD=$build holds no console/QuillmarDOS and console/quillmar_progress" >&2
      return 2
    fi
    return 0
  fi
  "$root/tools/install-deps.sh" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
  cmake --build "$build" --target QuillmarDOS quillmar_progress >/dev/null
}

# The one line of a failed conversion's trace that says why: the last line that reports an
# error, else the last line before the components were torn down, else the exit status. The
# movie's PATH, when given, is shown quoted wherever the trace names it, so that a name with a
# line break stays on the reason's line.
quillmar_failure_reason() {
  local log=$1 status=$2 path=${3:-} line= text=
  if [ -f "$log" ]; then
    text=$(cat -- "$log")
    [[ -z $path || $path != *[[:cntrl:]]* ]] || text=${text//"$path"/"$(quillmar_shown_name "$path")"}
    line=$(grep -a -E -i "error|cannot|couldn't|unknown|refused|incomplete|not created|no decoder|no usable" <<<"$text" \
             | grep -a -v "object deleted" | tail -n 1)
    [ -n "$line" ] ||
      line=$(grep -a -v -E "^(x264|faac|mp4): object deleted$|^$" <<<"$text" | tail -n 1)
  fi
  if [ -z "$line" ]; then
    if [ "$status" -gt 128 ]; then
      line="QuillmarDOS was ended by signal $((status - 128))"
    else
      line="QuillmarDOS ended with status $status"
    fi
  fi
  printf '%s\n' "${line//$'\t'/ }"
}

# What kind of DVD PATH is, as QuillmarDOS opens it: "folder" (a folder holding VIDEO_TS),
# "video_ts" (a VIDEO_TS folder itself), "iso" (an image, any case of .iso) or "device" (a
# block device); status 1 and nothing printed for anything else, which opens as a file.
quillmar_disc_kind() {
  local path=$1 base
  base=$(basename -- "$path")
  if [ -b "$path" ]; then
    echo device
  elif [ -d "$path" ]; then
    if [ "${base^^}" = VIDEO_TS ]; then
      echo video_ts
    elif [ -d "$path/VIDEO_TS" ] || [ -d "$path/video_ts" ]; then
      echo folder
    else
      return 1
    fi
  elif [ -f "$path" ] && [[ ${base,,} == ?*.iso ]]; then
    echo iso
  else
    return 1
  fi
}

# The name of a disc without a volume label: the folder's, a VIDEO_TS folder's parent's, an
# image's without ".iso", a device's.
quillmar_disc_name() {
  local path=$1 kind=$2 base
  [ "$kind" != video_ts ] || path=$(dirname -- "$path")
  base=$(basename -- "$path")
  [ "$kind" != iso ] || base=${base%.*}
  printf '%s\n' "$base"
}

# A path as a line for the person: as it is, unless it holds a line break or another control
# character, which would break the line or the terminal; then quoted as bash would read it
# back ($'two\nlines.mpg').
quillmar_shown_name() {
  if [[ $1 == *[[:cntrl:]]* ]]; then
    printf '%q\n' "$1"
  else
    printf '%s\n' "$1"
  fi
}

# 1536 -> "1.5 KB", in powers of 1000 as file managers show them.
quillmar_human_size() {
  awk -v b="$1" 'BEGIN {
    split("bytes KB MB GB TB", unit, " "); i = 1
    while (b >= 1000 && i < 5) { b /= 1000; i++ }
    printf(i == 1 ? "%d %s\n" : "%.1f %s\n", b, unit[i]) }'
}

# 65 -> "1:05", 3725 -> "1:02:05".
quillmar_clock() {
  local s=$1
  if [ "$s" -ge 3600 ]; then
    printf '%d:%02d:%02d\n' $((s / 3600)) $((s / 60 % 60)) $((s % 60))
  else
    printf '%d:%02d\n' $((s / 60)) $((s % 60))
  fi
}
