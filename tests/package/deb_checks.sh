#!/usr/bin/env bash
# Checks the Debian package as Debian's tools and a user see it: lintian without errors or warnings,
# the desktop entry (desktop-file-validate), the AppStream metadata with its desktop entry and icons
# (appstreamcli validate, validate-tree), no maintainer scripts, Depends, the icons at their sizes, and
# a man page that documents every flag the packaged program's usage lists.
#   tests/package/deb_checks.sh PACKAGE.deb
set -euo pipefail
deb=${1:?usage: deb_checks.sh PACKAGE.deb}
[ -f "$deb" ] || { echo "no $deb (make package-deb)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    echo "ok    $what"
  else
    echo "FAIL  $what"
    sed 's/^/      /' "$work/out"
    failures=$((failures + 1))
  fi
}

# lintian says it should not run as root, on stderr; that line is no finding.
lintian_clean() {
  lintian --fail-on error,warning --display-info --no-tag-display-limit "$deb" 2>&1 |
    grep -v '^running with root privileges is not recommended' | tee "$work/lintian"
  [ "${PIPESTATUS[0]}" = 0 ]
}
check "lintian: no error or warning" lintian_clean

root=$work/root
dpkg-deb -x "$deb" "$root"
check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/veltrino.desktop"
check "appstreamcli validate --no-net" appstreamcli validate --no-net \
  "$root/usr/share/metainfo/app.veltrino.Veltrino.metainfo.xml"
check "appstreamcli validate-tree --no-net (desktop entry and icons found)" appstreamcli validate-tree --no-net "$root"

control_files() { [ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '/$' | sort | tr '\n' ' ')" = "./control ./md5sums " ]; }
check "no maintainer scripts (only control and md5sums)" control_files

depends=$(dpkg-deb -f "$deb" Depends)
has_depends() {
  local pkg
  for pkg in libc6 libcurl4 libwebkit2gtk-4.1-0 libgtk-3-0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good; do
    [[ ", $depends," == *", $pkg"[\ ,]* ]] || { echo "Depends lacks $pkg: $depends"; return 1; }
  done
}
check "Depends: the linked libraries and the GStreamer plugins" has_depends

icons_at_size() {
  local size got
  for size in 16 22 24 32 48 64 128 256 512; do
    got=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/veltrino.png") || return 1
    [ "$got" = "${size}x${size}" ] || { echo "${size}x${size} icon is $got"; return 1; }
  done
  [ -s "$root/usr/share/icons/hicolor/scalable/apps/veltrino.svg" ]
}
check "hicolor icons: PNG at 16 to 512 pixels and the SVG" icons_at_size

# Every flag of the usage the program prints (-h), and the help flag itself, as an item of the man page's
# OPTIONS (the line after a .TP there).
man_documents_flags() {
  local usage page items flag
  usage=$("$root/usr/bin/veltrino" -h 2>&1)
  page=$(zcat "$root/usr/share/man/man1/veltrino.1.gz")
  for section in NAME SYNOPSIS OPTIONS "EXIT STATUS" FILES; do
    grep -qx "\.SH $section" <<<"$page" || { echo "no section $section"; return 1; }
  done
  items=$(sed -n '/^\.SH OPTIONS$/,/^\.SH /{/^\.TP$/{n;p}}' <<<"$page" | sed 's/\\-/-/g')
  for flag in $(sed -n 's/^  -\([a-z-]*\).*/\1/p' <<<"$usage") h help; do
    grep -qE "(^|[ \"])-$flag([ \"]|$)" <<<"$items" || { echo "-$flag is not an item of OPTIONS: $items"; return 1; }
  done
}
check "man page: sections, and every flag of the usage" man_documents_flags

[ "$failures" = 0 ] || { echo "$failures checks of $deb failed"; exit 1; }
