#!/usr/bin/env bash
# Builds the test suite for Windows, packs it as the test zip (build-tests.sh) and runs it with
# CTest under Wine, on a virtual display, and again from the test zip unpacked in a fresh
# folder (run-test-zip.sh); then the smoke test: the packed program itself, unzipped,
# collecting from a loopback site.
#   bash scripts/windows/test.sh [ctest arguments]
set -euo pipefail
source "$(dirname "$0")/env.sh"
source "$here/wine-env.sh"
bash "$here/build-tests.sh"
configure_win64_tests >/dev/null
build=$win_build
wine_setup

wine_find_dlls
export LUMOTRA_TEST_PLATFORM=windows

run_headless() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}
run_headless bash "$here/ctest-wine.sh" "$build" "$@"
# The same suite from the test zip, unpacked elsewhere, as a Windows machine runs it.
[ $# -eq 0 ] && run_headless bash "$here/run-test-zip.sh" "$(echo "$build"/lumotra-*-win64-tests.zip)" "$build"
LUMOTRA_SCANNER_STANDIN="$build/tests/scanner_standin.exe" bash "$here/smoke.sh"
# Two clones pack the same zip; the zip carries its notices, SBOM and sums.
bash "$here/check-reproducible.sh"
