#!/usr/bin/env bash
# Installs what is missing, builds QuillmarDOS and runs it on the given movie, or on a small
# sample movie made with the ffmpeg CLI when none is given. Further arguments go to QuillmarDOS.
# "output.mp4" is written in the current directory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
cmake --build "$build"

if [ $# -gt 0 ]; then
  movie=$1
  shift
else
  movie="$build/sample.m2p"
  [ -f "$movie" ] || "$root/tools/make-sample.sh" "$movie"
fi
exec "$build/console/QuillmarDOS" "$movie" "$@"
