#!/usr/bin/env bash
# Packs a Windows build into <build>/lumotra-<version>-win64.zip: lumotra.exe, every DLL it
# loads that the dependency prefix or the mingw runtime holds, and the Qt plugins it needs.
#   bash scripts/windows/package.sh <build dir>
set -euo pipefail
source "$(dirname "$0")/env.sh"
build=$(cd "$1" && pwd)
exe=$build/app/lumotra.exe
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=lumotra-$version-win64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/imageformats"
cp "$exe" "$stage/"
plugins=$prefix/plugins
cp "$plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
for f in qjpeg qgif qwebp; do cp "$plugins/imageformats/$f.dll" "$stage/imageformats/"; done
# Qt's own texts in Chinese (Debian's qt6-translations-l10n: the files are the same on every
# platform), where the program looks for them first.
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm /usr/share/qt6/translations/qtbase_zh_TW.qm \
    "$stage/translations/"

# Every DLL named by what is staged, found in the prefix or the mingw runtime, recursively.
search=("$prefix/bin" "$prefix/lib" $(mingw_runtime_dirs))
find_dll() {
    local d
    for d in "${search[@]}"; do
        if [ -e "$d/$1" ]; then
            echo "$d/$1"
            return 0
        fi
    done
    return 0 # a system DLL
}
changed=1
while [ "$changed" = 1 ]; do
    changed=0
    while IFS= read -r dll; do
        [ -e "$stage/$dll" ] && continue
        src=$(find_dll "$dll")
        [ -n "$src" ] || continue
        cp "$src" "$stage/"
        changed=1
    done < <(find "$stage" -name '*.exe' -o -name '*.dll' | xargs -d '\n' $triple-objdump -p |
             sed -n 's/^\s*DLL Name: //p' | sort -u)
done
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec $triple-strip --strip-all {} +
bash "$here/check-hardening.sh" "$stage"
# The application manifest is in the program (as resource 1 of type 24, from lumotra.rc).
for setting in 'level="asInvoker"' '<longPathAware' 'PerMonitorV2' 'Microsoft.Windows.Common-Controls' \
    '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a'; do
    grep -qF "$setting" "$stage/lumotra.exe" || { echo "!! lumotra.exe has no manifest with $setting" >&2; exit 1; }
done
(cd "$build/package" && rm -f "../$name.zip" && zip -qr9 "../$name.zip" "$name")
# The same zip, its deflate streams made again by zopfli: about 4 % smaller, read by every unzip.
advzip -q -z -3 "$build/$name.zip"
echo "$build/$name.zip: $(du -h "$build/$name.zip" | cut -f1) ($(du -sh "$stage" | cut -f1) unpacked)"
