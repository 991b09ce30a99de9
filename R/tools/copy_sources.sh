#!/bin/sh
# Copies the sources of the Quorvel core that the package compiles (the module's running medians
# and positional scans, the closed-form tails, the checked C++ interface and its C ABI) from
# the source tree ROOT into DEST, afresh, with the project's version in DEST/VERSION.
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
for part in median positional closed_form cxx checked common; do
  mkdir -p "$dest/src/$part"
  for file in "$root/src/$part"/*.cpp "$root/src/$part"/*.hpp; do
    [ -f "$file" ] && cp "$file" "$dest/src/$part/"
  done
done
echo "$version" > "$dest/VERSION"
