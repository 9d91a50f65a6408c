#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Quillmar needs.
# Does nothing when they are all present. Needs root (or sudo) only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libx264-dev libfaac-dev
  ffmpeg
  googletest libgtest-dev
)

NONFREE_LIST=/etc/apt/sources.list.d/quillmar-non-free.sources

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      printf '%s\n' "$p"
    fi
  done
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The system's Debian archive and suites, from the deb822 file or the classic list.
debian_sources() {
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk '
      /^URIs:/    { uri = $2 }
      /^Suites:/  { $1 = ""; suites = substr($0, 2) }
      /^Signed-By:/ { key = $2 }
      /^[[:space:]]*$/ { if (uri != "") print uri "|" suites "|" key; uri = ""; suites = ""; key = "" }
      END { if (uri != "") print uri "|" suites "|" key }
    ' /etc/apt/sources.list.d/debian.sources
  fi
  if [ -f /etc/apt/sources.list ]; then
    awk '$1 == "deb" && $2 !~ /^\[/ { print $2 "|" $3 "|" }' /etc/apt/sources.list
  fi
}

# libfaac-dev lives in Debian's non-free component: give apt an entry of its own for it,
# next to the system's entries, with the same archives and suites.
add_nonfree_component() {
  [ -f "$NONFREE_LIST" ] && return 0
  local entries uri suites key
  entries=$(debian_sources | grep -v 'non-free' || true)
  if [ -z "$entries" ]; then
    echo "install: cannot find the system's Debian sources to add the non-free component" >&2
    return 1
  fi
  local tmp
  tmp=$(mktemp)
  while IFS='|' read -r uri suites key; do
    [ -n "$uri" ] || continue
    {
      echo "Types: deb"
      echo "URIs: $uri"
      echo "Suites: $suites"
      echo "Components: non-free"
      [ -n "$key" ] && echo "Signed-By: $key"
      echo
    } >>"$tmp"
  done <<<"$entries"
  as_root install -m 0644 "$tmp" "$NONFREE_LIST"
  rm -f "$tmp"
  echo "install: added the non-free component for apt"
}

main() {
  local missing
  missing=$(missing_packages)
  if [ -z "$missing" ]; then
    echo "install: all packages present"
    return 0
  fi
  echo "install: missing:" $missing
  add_nonfree_component
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

main "$@"
