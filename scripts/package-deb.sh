#!/usr/bin/env bash
# Makes the Debian package of a Release build: build-deb/lumotra_<version>_<arch>.deb.
#   bash scripts/package-deb.sh [build folder]
# The maintainer named in the package is $LUMOTRA_MAINTAINER. The package holds the same
# bytes from any folder at any hour: its times are the commit's (or the changelog's, outside
# git) and the build's folders are named alike in the binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-deb}
maintainer=${LUMOTRA_MAINTAINER:-"Lumotra developers <developers@lumotra.invalid>"}
deb=$root/packaging/deb
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
bash "$root/scripts/install-deps.sh" --deb
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
        SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    else
        SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$deb/changelog" -STimestamp)
    fi
fi
export SOURCE_DATE_EPOCH

bash "$root/scripts/configure-native.sh" "$build" -DCMAKE_BUILD_TYPE=Release \
    -DLUMOTRA_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target lumotra lumotra-picture-worker
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
changelog_version=$(dpkg-parsechangelog -l "$deb/changelog" -SVersion)
[ "$changelog_version" = "$version" ] ||
    { echo "!! packaging/deb/changelog is at $changelog_version, the project at $version" >&2; exit 1; }

stage=$build/deb-root
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" >/dev/null
# As dh_strip does; the debug symbols are not shipped.
worker=usr/libexec/lumotra/lumotra-picture-worker
strip --remove-section=.comment --remove-section=.note --strip-unneeded \
    "$stage/usr/bin/lumotra" "$stage/$worker"

doc=$stage/usr/share/doc/lumotra
install -d "$doc" "$stage/usr/share/man/man1" "$stage/DEBIAN"
gzip -9n < "$deb/changelog" > "$doc/changelog.gz"
gzip -9n < "$deb/lumotra.1" > "$stage/usr/share/man/man1/lumotra.1.gz"

# What the program links, as dpkg-shlibdeps finds it (it wants a debian/control to stand in).
shlib_work=$build/deb-shlibdeps
rm -rf "$shlib_work"
mkdir -p "$shlib_work/debian"
printf 'Source: lumotra\n\nPackage: lumotra\nArchitecture: any\n' > "$shlib_work/debian/control"
linked=$(cd "$shlib_work" && dpkg-shlibdeps -O "$stage/usr/bin/lumotra" "$stage/$worker" |
    sed -n 's/^shlibs:Depends=//p')
# Loaded at run time, so not found by shlibdeps: the window system's plugins. The picture
# worker links its decoders (libpng16-16, libgif7, libwebp7, libwebpdemux2, libjpeg62-turbo),
# which shlibdeps finds; nothing reads pictures through Qt's image-format plugins.
# zbar before that Debian update has memory-safety bugs in its QR decoder.
depends="$(sed 's/, *libzbar0 ([^)]*)//; s/^libzbar0 ([^)]*), *//' <<<"$linked"), qt6-qpa-plugins, libzbar0 (>= 0.23.92-7+deb12u1)"

# The program's licence, from LICENSE; the libraries it links keep their own copyright files.
{
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: Lumotra"
    echo "Source: the Lumotra source archive of this version"
    echo "Comment: The program links these Debian packages, each with its copyright file"
    echo " under /usr/share/doc/<package>/copyright:"
    tr ',' '\n' <<<"$linked" | sed 's/(.*//; s/|.*//; s/^ *//; s/ *$//' | sort -u | sed 's/^/ /'
    echo
    echo "Files: *"
    echo "Copyright: $(grep -m1 '^Copyright' "$root/LICENSE" | sed 's/^Copyright *\((c)\)\{0,1\} *//')"
    echo "License: Expat"
    echo
    echo "License: Expat"
    # The text after the licence's copyright line, blank lines as " ." as the format asks.
    sed '1,/^Copyright/d' "$root/LICENSE" | sed '/./,$!d' | sed 's/^$/./; s/^/ /'
} > "$doc/copyright"

size=$(du -sk --apparent-size "$stage/usr" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@MAINTAINER@/$maintainer/" \
    -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" "$deb/control.in" > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage/usr/bin/lumotra" "$stage/$worker"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
out=$build/lumotra_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out" >/dev/null
echo "$out"
