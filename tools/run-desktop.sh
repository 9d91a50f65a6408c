#!/usr/bin/env bash
# Installs what is missing, builds QuillmarXP and starts it. It needs a desktop session (or
# any X11 or Wayland display); drop a movie on its window to convert it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
cmake --build "$build" --target QuillmarXP
exec "$build/desktop/QuillmarXP" "$@"
