#!/usr/bin/env bash
# Runs a Windows test build's CTest suite under Wine (on the display it is given), in the Wine
# harness (wine-harness.sh).
#   bash scripts/windows/ctest-wine.sh BUILD_DIR [ctest arguments]
set -euo pipefail
build=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/wine-harness.sh" ctest --test-dir "$build" --output-on-failure -j"${JOBS:-2}" "$@"
