#!/usr/bin/env bash
# Installs what is missing and builds the Debian package, build-package/quillmar_VERSION_ARCH.deb
# (VERSION the one in debian/changelog), from a copy of the source tree in
# build-package/quillmar-UPSTREAM/, so that nothing is written outside the project folder. Then
# runs lintian on the package and prints its findings. The exit status is non-zero when the build
# fails, when debian/changelog's version does not match the project's, or when lintian reports an
# error. The last line is the path of the package.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build-package"

"$root/tools/install-deps.sh" debhelper dpkg-dev lintian desktop-file-utils

# The package's upstream version is the project's: a mismatch would ship manual pages and an
# About box that name another version than the package.
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${version#*:}
upstream=${upstream%-*}
project=$(sed -n 's/^project(Quillmar VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ "$upstream" != "$project" ]; then
  echo "package: debian/changelog is at version $upstream ($version), CMakeLists.txt at $project;" \
    "add a debian/changelog entry for $project (dch -v $project-1)" >&2
  exit 1
fi

# The tracked files and the new ones git does not ignore; outside a git checkout, the whole tree
# without build folders.
copy_sources() {
  local dest=$1 file
  if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    git -C "$root" ls-files -co --exclude-standard -z |
      while IFS= read -r -d '' file; do
        # A tracked file deleted in the work tree is not part of it any more.
        if [ -e "$root/$file" ] || [ -L "$root/$file" ]; then printf '%s\0' "$file"; fi
      done |
      tar -C "$root" --null --no-recursion -T - -cf - | tar -C "$dest" -xf -
  else
    tar -C "$root" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$dest" -xf -
  fi
}

arch=$(dpkg --print-architecture)
source_dir="$out/quillmar-$upstream"
deb="$out/quillmar_${version#*:}_$arch.deb"
changes="$out/quillmar_${version#*:}_$arch.changes"
# A clean build each time: no stale copy of a deleted file, no result of an earlier build.
rm -rf "$source_dir"
rm -f "$out"/quillmar_"${version#*:}"_* "$out"/quillmar-dbgsym_"${version#*:}"_*
mkdir -p "$source_dir"
copy_sources "$source_dir"

(cd "$source_dir" && dpkg-buildpackage -b -us -uc -Jauto)

echo "package: lintian"
# The .changes brings in every package built beside it (the .deb and its debug symbols); lintian
# checks the .deb named again only once. The overridden findings are shown too (O:), each with
# the reason it is kept.
set +e
findings=$(lintian --display-info --pedantic --show-overrides "$changes" "$deb" 2>&1)
status=$?
set -e
if [ -n "$findings" ]; then printf '%s\n' "$findings"; else echo "package: lintian found nothing"; fi
if grep -q '^E: ' <<<"$findings"; then
  echo "package: lintian reports errors" >&2
  exit 1
fi
# Beyond errors in the package, lintian fails when it cannot check it at all.
if [ "$status" -ne 0 ]; then
  echo "package: lintian failed (status $status)" >&2
  exit 1
fi
echo "$deb"
