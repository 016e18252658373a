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
# A small drive for the suite's full-drive cases, which no Windows program can mount: a tmpfs
# of 8 MB, mounted as root (the cases skip, saying why, otherwise) and gone when this ends.
small_drive=$(mktemp -d)
cleanup() {
    wineserver -k 2>/dev/null || true
    mountpoint -q "$small_drive" && umount "$small_drive"
    rmdir "$small_drive" 2>/dev/null || true
}
trap cleanup EXIT
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=8m,mode=0755 tmpfs "$small_drive"; then
    export LUMOTRA_TEST_SMALL_DRIVE=$(wine_path "$small_drive")
fi
rc=0
ctest --test-dir "$build" --output-on-failure -j"${JOBS:-2}" "$@" || rc=$?
exit $rc
