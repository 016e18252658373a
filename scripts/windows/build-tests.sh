#!/usr/bin/env bash
# Builds the Windows test suite and packs it as the test zip, for a Windows machine:
#   bash scripts/windows/build-tests.sh
# writes build-win64-tests/lumotra-1.1-win64-tests.zip (LUMOTRA_WIN64_TEST_BUILD names another
# folder). Dependencies as for build.sh, with the tests' own.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$here/deps.sh" --tests
# PE time stamps from the commit: the same commit builds the same bytes.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(source_date_epoch)}
configure_win64_tests
win64_cmake --build "$win_build" -j"${JOBS:-2}"
bash "$here/package-tests.sh" "$win_build"
