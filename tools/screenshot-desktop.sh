#!/usr/bin/env bash
# Takes the README's picture of the desktop program under Xvfb, a few seconds into the encode
# of a sample movie. Usage: screenshot-desktop.sh [OUT.png]   (default docs/desktop.png)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/desktop.png}")
build="$root/build"

"$root/tools/install-deps.sh" xvfb xauth
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
cmake --build "$build" --target quillmar_desktop_screenshot

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$(dirname "$out")"
cd "$work"   # the dialog shows the movie's name as given: keep it short
"$root/tools/make-sample.sh" sample.m2p 30
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 800x600x24" \
  "$build/tools/quillmar_desktop_screenshot" "$out" sample.m2p 3.5 2>/dev/null
