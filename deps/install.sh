#!/bin/sh
# Installs the Debian packages of the named groups of deps/debian.txt (build, test, ci, bench)
# with apt-get, only when one is missing, so a second run does nothing. As root it runs apt-get
# itself; any other user needs sudo, which it calls.
set -eu
here=$(dirname "$0")
[ $# -gt 0 ] || { echo "usage: deps/install.sh GROUP... (build, test, ci, bench)" >&2; exit 2; }
packages=""
for group in "$@"; do
  found=$(awk -v g="$group" '$1 == g { for (i = 2; i <= NF; i++) printf "%s ", $i }' "$here/debian.txt")
  [ -n "$found" ] || { echo "deps/install.sh: no group '$group' in deps/debian.txt" >&2; exit 2; }
  packages="$packages $found"
done
if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps/install.sh: not a Debian system; install the equivalents of:$packages" >&2
  exit 0
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
if [ "$(id -u)" = 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "deps/install.sh: these packages are missing and installing them needs root:$missing" >&2
  exit 1
fi
echo "deps/install.sh: installing$missing" >&2
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086  # the list is meant to split into words
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
