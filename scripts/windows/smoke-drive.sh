#!/usr/bin/env bash
# Plays the user for the smoke test (see smoke.sh), on the display it is given:
#   smoke-drive.sh PROGRAM_DIR EXPECTED_PICTURE SCREENSHOT [SCANNER]
# With SCANNER (tests/windows/scanner_standin.exe), a stand-in for an on-access virus scanner
# holds every new file in the program's folder for 300 ms while the program runs.
set -euo pipefail
program_dir=$1
expected=$2
screenshot=$3
scanner=${4:-}
cd "$program_dir"
if [ -n "$scanner" ]; then
    env -u WINEPATH -u QT_PLUGIN_PATH wine "$scanner" watch "$(winepath -w "$program_dir")" 300 >scanner.out 2>/dev/null &
    scanner_pid=$!
    trap 'kill "$scanner_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 60); do grep -q watching scanner.out 2>/dev/null && break; sleep 0.5; done
    grep -q watching scanner.out || { echo "!! the scanner stand-in did not start"; exit 1; }
    rm -f scanner.out # the program's folder holds nothing of the test
    echo "== a scanner stand-in holds every new file for 300 ms"
fi
# Nothing from the build machine: only the unzipped folder.
env -u WINEPATH -u QT_PLUGIN_PATH wine lumotra.exe &
pid=$!
win=
for _ in $(seq 120); do
    win=$(xdotool search --name 'Lumotra' 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && break
    sleep 0.5
done
[ -n "$win" ] || { echo "!! the window did not appear"; exit 1; }
sleep 2
eval "$(xdotool getwindowgeometry --shell "$win")"
# Without a window manager Wine gives the window no frame: the client area starts at its
# origin (a frame, where there is one, is given by these two settings).
top=$((Y + ${LUMOTRA_SMOKE_CAPTION:-0})) left=$((X + ${LUMOTRA_SMOKE_FRAME:-0}))
xdotool mousemove $((left + 150)) $((top + 300)) click 1
sleep 0.5
xdotool type --delay 50 qun
sleep 0.5
xdotool mousemove $((left + 430)) $((top + 28)) click 1 # the start button
saved=
for _ in $(seq 120); do
    saved=$(find img_ewm -type f -name '*.jpg' ! -name '.partial-*' 2>/dev/null | head -n1 || true)
    [ -n "$saved" ] && break
    sleep 0.5
done
[ -n "$saved" ] || { echo "!! no picture was saved"; import -window root "${screenshot%.png}-failed.png" || true; exit 1; }
cmp "$saved" "$expected" || { echo "!! $saved differs from what the site served"; exit 1; }
echo "== saved $saved, byte for byte the site's picture"
sleep 3
import -window "$win" "$screenshot" || import -window root "$screenshot"
# The completion notice holds the window; dismiss it, then ask the window to close.
for _ in $(seq 40); do
    notice=
    notice=$(xdotool search --name '^提示$' 2>/dev/null | head -n1 || true)
    if [ -n "$notice" ]; then
        xdotool windowactivate --sync "$notice" key Return 2>/dev/null || xdotool key Return
        break
    fi
    sleep 0.5
done
sleep 1
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key --window "$win" alt+F4
for _ in $(seq 40); do
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" || true
        echo "== the window closed and the program ended"
        # Every temporary picture deleted, no partial copy left, every saved one whole.
        leftover=$(find . -maxdepth 1 -type f -name '*-*-*-????????????????.jpg'; find img_ewm -name '.partial-*')
        [ -z "$leftover" ] || { echo "!! left behind: $leftover"; exit 1; }
        exit 0
    fi
    sleep 0.5
done
echo "!! the program did not end after the window was asked to close"
kill "$pid" || true
exit 1
