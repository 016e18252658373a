#!/usr/bin/env bash
# Packs a Windows test build into <build>/lumotra-<version>-win64-tests.zip, for running the
# suite on a Windows machine: run-tests.cmd, and in tests/ every test program of the build,
# the programs they start (the picture worker among them), the DLLs and Qt plugins they load,
# the runner and its list of the tests (tests.json, from CTest); beside it test-data/, what the
# tests read; and the licences of all it bundles, as the program's zip carries them. Nothing in
# it needs an administrator, an installer or a network beyond the loopback. The same commit
# packs to the same bytes.
#   bash scripts/windows/package-tests.sh <test build dir>
set -euo pipefail
source "$(dirname "$0")/env.sh"
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
build=$(cd "$1" && pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(source_date_epoch)}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=lumotra-$version-win64-tests
stage=$build/package-tests/$name
rm -rf "$build/package-tests"
mkdir -p "$stage/tests/platforms" "$stage/tests/styles" "$stage/tests/imageformats" \
    "$stage/tests/translations" "$stage/test-data"

# The suite as CTest runs it, and what its tests start and read.
ctest --test-dir "$build" --show-only=json-v1 >"$build/package-tests/suite.json"
python3 "$here/test_manifest.py" "$build/package-tests/suite.json" "$build" "$root" "$stage"
cp "$build"/tests/*.exe "$build/app/lumotra-picture-worker.exe" "$stage/tests/"
cp -r "$build/test-data/." "$stage/test-data/"
# The plugins and texts every test could reach through Qt, as the suite has them here.
plugins=$prefix/plugins
cp "$plugins/platforms/qwindows.dll" "$stage/tests/platforms/"
cp "$plugins/styles/qwindowsvistastyle.dll" "$stage/tests/styles/"
for f in qjpeg qgif qwebp; do cp "$plugins/imageformats/$f.dll" "$stage/tests/imageformats/"; done
cp /usr/share/qt6/translations/qtbase_zh_CN.qm /usr/share/qt6/translations/qtbase_zh_TW.qm \
    "$stage/tests/translations/"
copy_dll_closure "$stage/tests"
find "$stage/tests" \( -name '*.exe' -o -name '*.dll' \) -exec $triple-strip --strip-all {} +

crlf() { sed 's/$/\r/'; }
# A double click runs every test and keeps the window open; "run-tests.cmd --no-pause" does not
# wait at the end. The exit code is the runner's.
printf '%s\n' '@echo off' 'rem Runs the Lumotra test suite; its last line counts the rows.' \
    '"%~dp0tests\run-tests.exe" %*' 'exit /b %errorlevel%' | crlf >"$stage/run-tests.cmd"
crlf <"$root/LICENSE" >"$stage/LICENSE.txt"
python3 "$here/notices.py" "$stage" --work "$cache/work" --sources "$cache/sources" \
    --version "$version" --epoch "$SOURCE_DATE_EPOCH" --root "$root" --tests tests
reproducible_zip "$build/$name.zip" "$build/package-tests" "$name"
echo "$build/$name.zip: $(du -h "$build/$name.zip" | cut -f1) ($(du -sh "$stage" | cut -f1) unpacked)"
