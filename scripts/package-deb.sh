#!/usr/bin/env bash
# Makes OUT/veltrino_VERSION_ARCH.deb from the release build in $1 with dpkg-deb, in the Debian Policy's
# layout: the program and its window module (stripped), the desktop entry, the icon in the hicolor theme
# (PNG at the usual sizes and the SVG), the AppStream metadata, the man page, the copyright and the
# changelog. No maintainer scripts: installing, upgrading and removing touch nothing but the package's
# own files, never a user's data folder or music (menus and icon caches follow through dpkg's triggers).
#   scripts/package-deb.sh RELEASE_BUILD OUT
set -euo pipefail
cd "$(dirname "$0")/.."
release=${1:?usage: package-deb.sh RELEASE_BUILD OUT}
out=${2:?usage: package-deb.sh RELEASE_BUILD OUT}
source scripts/package_version.sh
version=$(project_version "$release")
arch=$(dpkg --print-architecture)
# File dates in the package are clamped to the commit's, so two builds of one commit agree.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

# The changelog and the metainfo are histories: their newest entry must be this version.
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "packaging/debian/changelog's newest entry is $changelog_version, the project is $version"
metainfo=packaging/app.veltrino.Veltrino.metainfo.xml
newest_release=$(grep -m1 -o '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
[ "$newest_release" = "$version" ] || fail "$metainfo's newest release is $newest_release, the project is $version"

# Laid out as a Debian source tree would be, which dpkg-shlibdeps expects: debian/control beside the
# package's files in debian/veltrino.
work=$release/deb
root=$work/debian/veltrino
rm -rf "$work"
mkdir -p "$root/DEBIAN"
printf 'Source: veltrino\n\nPackage: veltrino\nArchitecture: any\n' >"$work/debian/control"
DESTDIR=$root cmake --install "$release" --prefix /usr >/dev/null
# Stripped as dh_strip does; the debug information is kept beside the build (RELEASE_BUILD/debug, found
# by build id) for reading a crash of the packaged program.
mkdir -p "$release/debug"
for binary in usr/bin/veltrino usr/lib/veltrino/libveltrino-gtk.so; do
  objcopy --only-keep-debug --compress-debug-sections "$root/$binary" "$release/debug/$(basename "$binary").debug"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/$binary"
done

share=$root/usr/share
for size in 16 22 24 32 48 64 128 256 512; do
  mkdir -p "$share/icons/hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" data/veltrino.svg -o "$share/icons/hicolor/${size}x${size}/apps/veltrino.png"
done
install -D -m 644 "$metainfo" "$share/metainfo/app.veltrino.Veltrino.metainfo.xml"
mkdir -p "$share/man/man1" "$share/doc/veltrino"
sed "s/@VERSION@/$version/g" packaging/veltrino.1 | gzip -9n >"$share/man/man1/veltrino.1.gz"
install -m 644 packaging/copyright "$share/doc/veltrino/copyright"
gzip -9n <packaging/debian/changelog >"$share/doc/veltrino/changelog.gz"
# Whatever the umask of the checkout: directories and programs 0755, the rest 0644.
find "$root/usr" -type d -exec chmod 755 {} +
find "$root/usr" -type f -exec chmod 644 {} +
chmod 755 "$root/usr/bin/veltrino"

# The libraries the program and its window module link, as dpkg-shlibdeps names their packages; libcurl,
# which the program loads by its soname on the first remote call (so dpkg-shlibdeps cannot see it), at the
# version that brought the protocol options it sets; and the GStreamer plugins the web view's player needs
# to play MP3 (parser, decoder, audio output).
linked=$(cd "$work" && dpkg-shlibdeps -O --warnings=1 -edebian/veltrino/usr/bin/veltrino \
  -edebian/veltrino/usr/lib/veltrino/libveltrino-gtk.so | sed -n 's/^shlibs:Depends=//p')
[ -n "$linked" ] || fail "dpkg-shlibdeps named no libraries"
depends="$linked, libcurl4 (>= 7.85.0), gstreamer1.0-plugins-base, gstreamer1.0-plugins-good"

installed_size=$(du -sk --apparent-size "$root/usr" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  -e "s/@DEPENDS@/$depends/" packaging/debian/control.in >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -printf '%P\n' | LC_ALL=C sort | sed 's|^|usr/|' | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
deb=$out/veltrino_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb ($(stat -c %s "$deb") bytes)"
