#!/usr/bin/env bash
# The smoke test of the packed program under Wine: builds it with the host settings of a
# loopback site started here, unzips it into a fresh folder, starts lumotra.exe on a virtual
# display, types one line, clicks the start button, and checks that the picture with the
# group code arrives byte for byte, that the window closes on request and the process ends.
# Leaves a screenshot of the window in docs/window-wine.png.
#   bash scripts/windows/smoke.sh
set -euo pipefail
source "$(dirname "$0")/env.sh"
source "$here/wine-env.sh"
bash "$root/scripts/install-deps.sh" --tests
cmake -S "$root" -B "$root/build" -DLUMOTRA_BUILD_TESTS=ON >/dev/null
cmake --build "$root/build" -j"${JOBS:-2}" --target smoke_site >/dev/null
wine_setup

work=$(mktemp -d)
site_in=$work/site.in
mkfifo "$site_in"
"$root/build/tests/smoke_site" "$work/expected.jpg" <"$site_in" >"$work/site.out" &
site_pid=$!
exec 7>"$site_in" # the site serves until this closes
cleanup() {
    exec 7>&- || true
    wait "$site_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$work/site.out" ] && break; sleep 0.1; done
read -r forum pictures manifest <"$work/site.out"
echo "== smoke site: $forum $pictures"

smoke_build=$root/build-win64-smoke
LUMOTRA_WIN64_BUILD=$smoke_build bash "$here/build.sh" -DLUMOTRA_FORUM_BASE="$forum" \
    -DLUMOTRA_PICTURE_BASE="$pictures" -DLUMOTRA_MANIFEST_URL="$manifest"
mkdir -p "$work/unzipped"
unzip -q "$smoke_build"/lumotra-*-win64.zip -d "$work/unzipped"
program_dir=$(echo "$work"/unzipped/lumotra-*-win64)

drive() {
    set -euo pipefail
    cd "$program_dir"
    # Nothing from the build machine: only the unzipped folder.
    env -u WINEPATH -u QT_PLUGIN_PATH wine lumotra.exe &
    local pid=$!
    local win=
    for _ in $(seq 120); do
        win=$(xdotool search --name 'Lumotra' 2>/dev/null | head -n1 || true)
        [ -n "$win" ] && break
        sleep 0.5
    done
    [ -n "$win" ] || { echo "!! the window did not appear"; return 1; }
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$win")"
    # Wine draws the frame itself: the client area starts below its caption.
    local top=$((Y + ${LUMOTRA_SMOKE_CAPTION:-26})) left=$((X + ${LUMOTRA_SMOKE_FRAME:-3}))
    xdotool mousemove $((left + 150)) $((top + 300)) click 1
    sleep 0.5
    xdotool type --delay 50 qun
    sleep 0.5
    xdotool mousemove $((left + 420)) $((top + 30)) click 1
    local saved=
    for _ in $(seq 120); do
        saved=$(find img_ewm -type f -name '*.jpg' ! -name '.partial-*' 2>/dev/null | head -n1 || true)
        [ -n "$saved" ] && break
        sleep 0.5
    done
    [ -n "$saved" ] || { echo "!! no picture was saved"; import -window root "$root/docs/window-wine-failed.png" || true; return 1; }
    cmp "$saved" "$work/expected.jpg" || { echo "!! $saved differs from what the site served"; return 1; }
    echo "== saved $saved, byte for byte the site's picture"
    sleep 3
    import -window "$win" "$root/docs/window-wine.png" || import -window root "$root/docs/window-wine.png"
    # The completion notice holds the window; dismiss it, then ask the window to close.
    for _ in $(seq 40); do
        local notice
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
        kill -0 "$pid" 2>/dev/null || { wait "$pid" || true; echo "== the window closed and the program ended"; return 0; }
        sleep 0.5
    done
    echo "!! the program did not end after the window was asked to close"
    kill "$pid" || true
    return 1
}
export -f drive
export program_dir work root
if [ -n "${DISPLAY:-}" ]; then drive; else xvfb-run -a -s "-screen 0 1280x1024x24" bash -c drive; fi
