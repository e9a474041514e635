#!/usr/bin/env bash
# Builds the Windows installer from our WiX source (packaging/windows/veltrino.wxs) with wixl.
#   scripts/package-msi.sh STAGE VERSION ICON OUT.msi
# STAGE holds veltrino.exe and COPYRIGHT.txt as they are to be installed; VERSION is x.y.z.
set -euo pipefail
[ $# = 4 ] || { echo "usage: package-msi.sh STAGE VERSION ICON OUT.msi" >&2; exit 2; }
wxs=$(realpath "$(dirname "$0")/../packaging/windows/veltrino.wxs")
stage=$(realpath "$1") version=$2 icon=$(realpath "$3")
mkdir -p "$(dirname "$4")"
msi=$(realpath "$4")
# wixl finds files only by paths relative to where it runs.
cd "$stage"
wixl --arch x64 -D "Version=$version" -D "SourceDir=." -D "Icon=$(realpath --relative-to=. "$icon")" -o "$msi" "$wxs"
