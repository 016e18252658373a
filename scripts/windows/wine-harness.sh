#!/usr/bin/env bash
# Runs a command under the Wine harness the Windows suite runs in (on the display it is given):
# a wineserver that outlives every test, so that Wine's service processes do not hold the first
# test's output pipes open (one left from an earlier run ends first), and a small drive for the
# full-drive cases.
#   bash scripts/windows/wine-harness.sh COMMAND [ARGUMENTS]
set -euo pipefail
source "$(dirname "$0")/env.sh"
source "$here/wine-env.sh"
wine_fresh_server
wineserver -p
wineboot </dev/null >/dev/null 2>&1 || true # Wine's services, started here, off the test's pipes
# A tmpfs of 8 MB, which no Windows program can mount: mounted as root (the cases skip, saying
# why, otherwise) and gone when this ends.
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
"$@" || rc=$?
exit $rc
