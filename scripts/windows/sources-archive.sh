#!/usr/bin/env bash
# Writes the sources archive published beside every Windows zip: the project's source at the
# built commit (git archive, build scripts included) and every Debian source package the
# package is built from (its .dsc and the tarballs it names), the Qt translations' too.
# The same commit gives the same bytes.
#   bash scripts/windows/sources-archive.sh <out.tar.xz>
set -euo pipefail
source "$(dirname "$0")/env.sh"
export LC_ALL=C.UTF-8 TZ=UTC
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(source_date_epoch)}
out=$1
version=$(sed -n 's/^project(Lumotra VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
top=lumotra-$version-win64-sources
sources=$cache/sources
# qt6-imageformats: the test zip's image-format plugins.
packages=(zlib libpng1.6 pcre2 libjpeg-turbo giflib libstb curl zbar harfbuzz icu qt6-base libwebp
          qt6-imageformats qt6-translations)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/$top/debian-sources"
if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    git -C "$root" archive --format=tar --prefix="lumotra-$version/" HEAD | tar -xf - -C "$work/$top"
    git -C "$root" rev-parse HEAD >"$work/$top/COMMIT"
else
    echo "!! $root is not a git checkout: the sources archive needs the commit it was built from" >&2
    exit 1
fi
for pkg in "${packages[@]}"; do
    dsc=$(ls "$sources"/${pkg}_*.dsc 2>/dev/null | head -n1 || true)
    if [ -z "$dsc" ]; then
        (cd "$sources" && { apt-get source --download-only -qq "$pkg/bookworm" >/dev/null 2>&1 ||
                            apt-get source --download-only -qq "$pkg" >/dev/null 2>&1 || true; })
        dsc=$(ls "$sources"/${pkg}_*.dsc 2>/dev/null | head -n1 || true)
    fi
    [ -n "$dsc" ] || { echo "!! no source package $pkg" >&2; exit 1; }
    cp "$dsc" "$work/$top/debian-sources/"
    # The files the .dsc names. One the archive mirror does not serve is listed in MISSING.txt,
    # said here, and stays covered by the written offer in SOURCE.txt.
    for f in $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* //p' "$dsc"); do
        if [ ! -e "$sources/$f" ]; then
            (cd "$sources" && apt-get source --download-only -qq "$pkg/bookworm" >/dev/null 2>&1 || true)
        fi
        if [ -e "$sources/$f" ]; then
            cp "$sources/$f" "$work/$top/debian-sources/"
        else
            echo "!! sources archive: $f (of $pkg) could not be fetched; listed in MISSING.txt" >&2
            echo "$f (named by $(basename "$dsc")): the Debian archive mirror did not serve it" \
                >>"$work/$top/debian-sources/MISSING.txt"
        fi
    done
done
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode=u=rwX,go=rX --format=gnu -C "$work" -cf - "$top" | xz -6 -T1 >"$out.part"
mv "$out.part" "$out"
