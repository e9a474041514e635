#!/usr/bin/env bash
# Makes the Windows packages from the Windows build in $1: OUT/Veltrino-VERSION-x64.msi (the installer,
# scripts/package-msi.sh) and OUT/Veltrino-VERSION-windows-x64.zip (the portable program: veltrino.exe,
# a README.txt on starting it and where it keeps its data, COPYRIGHT.txt). veltrino.exe is stripped;
# it needs nothing beside it but Windows' own DLLs and the WebView2 runtime the system provides.
#   scripts/package-windows.sh WINDOWS_BUILD OUT
set -euo pipefail
[ $# = 2 ] || { echo "usage: package-windows.sh WINDOWS_BUILD OUT" >&2; exit 2; }
cd "$(dirname "$0")/.."
source scripts/package_version.sh
build=$1 out=$2 icon=$1/src/generated/veltrino.ico
version=$(project_version "$build")
[ -f "$build/veltrino.exe" ] && [ -f "$icon" ] || fail "$build has no veltrino.exe or icon: make windows first"

stage=$build/package-stage/Veltrino
rm -rf "$build/package-stage"
mkdir -p "$stage" "$out"
x86_64-w64-mingw32-strip -o "$stage/veltrino.exe" "$build/veltrino.exe"
# Text files with Windows line ends, which every editor there shows right.
# The program's notices, then those of the runtime libraries only the Windows program links in.
cat packaging/copyright packaging/windows/notices.txt | sed 's/$/\r/' >"$stage/COPYRIGHT.txt"
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"

msi=$out/Veltrino-$version-x64.msi
./scripts/package-msi.sh "$stage" "$version" "$icon" "$msi"
echo "$msi ($(stat -c %s "$msi") bytes)"

# The files under one folder, so unpacking gives Veltrino\veltrino.exe; dated by the commit, not the clock.
zip=$(realpath "$out")/Veltrino-$version-windows-x64.zip
rm -f "$zip"
mtime=$(TZ=UTC git log -1 --date=format-local:'%Y-%m-%d %H:%M:%S UTC' --format=%cd 2>/dev/null || date -u '+%Y-%m-%d %H:%M:%S UTC')
(cd "$build/package-stage" && cmake -E tar cf "$zip" --format=zip --mtime="$mtime" \
  Veltrino/veltrino.exe Veltrino/README.txt Veltrino/COPYRIGHT.txt)
echo "$zip ($(stat -c %s "$zip") bytes)"
