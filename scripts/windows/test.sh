#!/usr/bin/env bash
# Builds the test suite for Windows and runs it with CTest under Wine, on a virtual display;
# then the smoke test: the packed program itself, unzipped, collecting from a loopback site.
#   bash scripts/windows/test.sh [ctest arguments]
set -euo pipefail
source "$(dirname "$0")/env.sh"
source "$here/wine-env.sh"
bash "$here/deps.sh" --tests
configure_win64_tests
build=$win_build
win64_cmake --build "$build" -j"${JOBS:-2}"
wine_setup

wine_find_dlls
export LUMOTRA_TEST_PLATFORM=windows

run_headless() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}
run_headless bash "$here/ctest-wine.sh" "$build" "$@"
LUMOTRA_SCANNER_STANDIN="$build/tests/scanner_standin.exe" bash "$here/smoke.sh"
# Two clones pack the same zip; the zip carries its notices, SBOM and sums.
bash "$here/check-reproducible.sh"
