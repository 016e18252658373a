#!/usr/bin/env bash
# Packs a Windows build into <build>/lumotra-<version>-win64.zip: lumotra.exe and its picture
# worker lumotra-picture-worker.exe, every DLL they load that the dependency prefix or the mingw
# runtime holds, and the Qt plugins the window needs (the worker links its decoders, zbar and
# its runtime statically, and the window reads no JPEG, GIF or WebP: no image-format plugin),
# with the program's licence, every bundled library's notice and licence texts (from the
# sources the build used), an SBOM and a reader's note. Beside the zip: the sources archive,
# the SBOM and SHA256SUMS. The same commit packs to the same bytes: every time in the zip is
# SOURCE_DATE_EPOCH (the commit's, unless set), its entries sorted.
#   bash scripts/windows/package.sh <build dir>
set -euo pipefail
source "$(dirname "$0")/env.sh"
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
build=$(cd "$1" && pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(source_date_epoch)}
exe=$build/app/lumotra.exe
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=lumotra-$version-win64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$exe" "$build/app/lumotra-picture-worker.exe" "$stage/"
plugins=$prefix/plugins
cp "$plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# Qt's own texts in Chinese (Debian's qt6-translations-l10n: the files are the same on every
# platform), where the program looks for them first.
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm /usr/share/qt6/translations/qtbase_zh_TW.qm \
    "$stage/translations/"

copy_dll_closure "$stage"
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec $triple-strip --strip-all {} +
bash "$here/check-hardening.sh" "$stage"
# The application manifest is in the program (as resource 1 of type 24, from lumotra.rc).
for setting in 'level="asInvoker"' '<longPathAware' 'PerMonitorV2' 'Microsoft.Windows.Common-Controls' \
    '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a'; do
    grep -qF "$setting" "$stage/lumotra.exe" || { echo "!! lumotra.exe has no manifest with $setting" >&2; exit 1; }
done

# What the package says about itself and what it bundles.
sources_name=$name-sources.tar.xz
qq=$(sed -n 's/^LUMOTRA_FEEDBACK_QQ:STRING=//p' "$build/CMakeCache.txt")
crlf() { sed 's/$/\r/'; }
crlf <"$root/LICENSE" >"$stage/LICENSE.txt"
sed -e "s/@VERSION@/$version/g" -e "s/@SOURCES@/$sources_name/g" -e "s/@QQ@/$qq/g" \
    "$root/packaging/windows/SOURCE.txt.in" | crlf >"$stage/SOURCE.txt"
# With a byte-order mark, so that every Notepad reads it as UTF-8.
{ printf '\xef\xbb\xbf'; sed "s/@VERSION@/$version/g" "$root/packaging/windows/使用说明.txt.in" | crlf; } \
    >"$stage/使用说明.txt"
python3 "$here/notices.py" "$stage" --work "$cache/work" --sources "$cache/sources" \
    --version "$version" --epoch "$SOURCE_DATE_EPOCH" --root "$root"

reproducible_zip "$build/$name.zip" "$build/package" "$name"
cp "$stage/sbom.cdx.json" "$build/$name.sbom.cdx.json"
bash "$here/sources-archive.sh" "$build/$sources_name"
(cd "$build" && sha256sum "$name.zip" "$sources_name" "$name.sbom.cdx.json" >SHA256SUMS)
echo "$build/$name.zip: $(du -h "$build/$name.zip" | cut -f1) ($(du -sh "$stage" | cut -f1) unpacked)"
