#!/usr/bin/env bash
# Runs a Windows test build's CTest suite under Wine (on the display it is given).
#   bash scripts/windows/ctest-wine.sh BUILD_DIR [ctest arguments]
set -euo pipefail
build=$1
shift
# A wineserver that outlives every test, so that Wine's service processes do not hold the
# first test's output pipes open; one left from an earlier run ends first.
source "$(dirname "$0")/env.sh"
source "$here/wine-env.sh"
wine_fresh_server
wineserver -p
wineboot </dev/null >/dev/null 2>&1 || true # Wine's services, started here, off CTest's pipes
rc=0
ctest --test-dir "$build" --output-on-failure -j"${JOBS:-2}" "$@" || rc=$?
wineserver -k || true
exit $rc
