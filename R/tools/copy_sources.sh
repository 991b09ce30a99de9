#!/bin/sh
# Copies the sources of the Quorvel core that the package compiles (those of the library
# QuorvelChecked: the rank kernels, the values engine, the window grid and tails, the closed
# form, the checked C++ interface and its C ABI) from the source tree ROOT into DEST, afresh,
# with their list in DEST/SOURCES and the project's version in DEST/VERSION.
#   sh tools/copy_sources.sh ROOT DEST
set -eu
[ $# -eq 2 ] || { echo "usage: copy_sources.sh ROOT DEST" >&2; exit 2; }
root=$1
dest=$2
version=$(sed -n 's/^project(Quorvel VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "copy_sources.sh: no Quorvel project in $root/CMakeLists.txt" >&2; exit 1; }

# A fresh copy every time, so a file removed from the tree or an object compiled from an older
# header cannot linger (R's make rules know nothing of header dependencies).
rm -rf "$dest"
mkdir -p "$dest/include" "$dest/src"
cp "$root"/include/*.h "$root"/include/*.hpp "$dest/include/"
# The sources to compile are those of the library QuorvelChecked, as the project's build lists
# them (src/components.cmake); the headers of every folder come along for their includes.
command -v cmake >/dev/null 2>&1 ||
  { echo "copy_sources.sh: cmake is needed to read the source list of $root/src" >&2; exit 1; }
cmake -DROOT="$root" -DOUTPUT="$dest/SOURCES" -P "$(dirname "$0")/sources.cmake"
for header in "$root"/src/*/*.hpp; do
  folder=$(basename "$(dirname "$header")")
  mkdir -p "$dest/src/$folder"
  cp "$header" "$dest/src/$folder/"
done
while read -r source; do
  mkdir -p "$dest/src/$(dirname "$source")"
  cp "$root/src/$source" "$dest/src/$source"
done < "$dest/SOURCES"
echo "$version" > "$dest/VERSION"
