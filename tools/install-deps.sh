#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Quillmar needs, and any
# further packages named as arguments. Does nothing when they are all present. Needs root (or
# sudo) only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libpostproc-dev
  libx264-dev libfaac-dev
  libdvdread-dev   # DVDs: folders, images and drives
  dvdauthor genisoimage mediainfo   # the disc tests make DVDs and read chapters a second way
  ffmpeg
  parallel   # tools/convert-many.sh runs its conversions through GNU parallel
  # The install test checks the menu entry, the AppStream description and the manual pages.
  desktop-file-utils appstream man-db groff-base
  googletest libgtest-dev
  qt6-base-dev fonts-ipafont-gothic
  qt6-translations-l10n   # Qt's own dialogs and menus in the desktop program's Japanese
  # The lip sync tests read the converted files with GStreamer as well as with ffmpeg.
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  python3-gst-1.0 gir1.2-gst-plugins-base-1.0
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

# The system's Debian archives and suites, one "uri|suites|keyring" line each, from the deb822
# file or else the classic list. Only a keyring file is carried over, not an inline key.
debian_sources() {
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk '
      /^URIs:/    { uri = $2 }
      /^Suites:/  { $1 = ""; suites = substr($0, 2) }
      /^Signed-By:/ && $2 ~ /^\// { key = $2 }
      /^[[:space:]]*$/ { if (uri != "") print uri "|" suites "|" key; uri = ""; suites = ""; key = "" }
      END { if (uri != "") print uri "|" suites "|" key }
    ' /etc/apt/sources.list.d/debian.sources
  elif [ -f /etc/apt/sources.list ]; then
    # "deb [options] uri suite components": skip the options.
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ } print $i "|" $(i + 1) "|" }' \
      /etc/apt/sources.list
  fi
}

has_candidate() {
  apt-cache policy "$1" 2>/dev/null | grep -q 'Candidate: [0-9]'
}

# libfaac-dev lives in Debian's non-free component: when apt cannot reach it, give apt a sources
# entry of its own for that component, next to the system's, with the same archives and suites.
add_nonfree_component() {
  local entries uri suites key tmp
  entries=$(debian_sources)
  if [ -z "$entries" ]; then
    echo "install: cannot find the system's Debian sources to add the non-free component" >&2
    return 1
  fi
  tmp=$(mktemp)
  while IFS='|' read -r uri suites key; do
    [ -n "$uri" ] || continue
    {
      echo "Types: deb"
      echo "URIs: $uri"
      echo "Suites: $suites"
      echo "Components: non-free"
      if [ -n "$key" ]; then echo "Signed-By: $key"; fi
      echo
    } >>"$tmp"
  done <<<"$entries"
  as_root install -m 0644 "$tmp" "$NONFREE_LIST"
  rm -f "$tmp"
  echo "install: added the non-free component for apt"
}

apt_update() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
}

main() {
  local missing
  missing=$(missing_packages)
  if [ -z "$missing" ]; then
    echo "install: all packages present"
    return 0
  fi
  echo "install: missing:" $missing
  apt_update
  if ! has_candidate libfaac-dev && [ ! -f "$NONFREE_LIST" ]; then
    add_nonfree_component
    apt_update
  fi
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

PACKAGES+=("$@")
main
