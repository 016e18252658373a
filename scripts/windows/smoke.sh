#!/usr/bin/env bash
# The smoke test of the packed program under Wine: builds it with the host settings of a
# loopback site started here, unzips it into a fresh folder, starts lumotra.exe on a virtual
# display, types one line, clicks the start button, and checks that the picture with the
# group code arrives byte for byte, that the window closes on request and the process ends.
# Three runs in a row by default (LUMOTRA_SMOKE_RUNS sets how many), then one with a stand-in
# for a virus scanner beside the program (when the Windows test build has made it:
# LUMOTRA_SCANNER_STANDIN, default build-win64-tests/tests/scanner_standin.exe). Leaves a
# screenshot of the window in docs/window-wine.png.
#   bash scripts/windows/smoke.sh
set -euo pipefail
source "$(dirname "$0")/env.sh"
source "$here/wine-env.sh"
bash "$root/scripts/install-deps.sh" --tests
bash "$root/scripts/configure-native.sh" "$root/build" -DLUMOTRA_BUILD_TESTS=ON >/dev/null
cmake --build "$root/build" -j"${JOBS:-2}" --target smoke_site >/dev/null
wine_setup

work=$(mktemp -d)
site_in=$work/site.in
mkfifo "$site_in"
QT_QPA_PLATFORM=offscreen "$root/build/tests/smoke_site" "$work/expected.jpg" <"$site_in" >"$work/site.out" &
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
[ -s "$work/site.out" ] || { echo "!! the smoke site did not start" >&2; exit 1; }
read -r forum pictures manifest <"$work/site.out"
echo "== smoke site: $forum $pictures"

smoke_build=$root/build-win64-smoke
LUMOTRA_WIN64_BUILD=$smoke_build bash "$here/build.sh" -DLUMOTRA_FORUM_BASE="$forum" \
    -DLUMOTRA_PICTURE_BASE="$pictures" -DLUMOTRA_MANIFEST_URL="$manifest"
zip_bytes=$(stat -c %s "$smoke_build"/lumotra-*-win64.zip)
[ "$zip_bytes" -lt 15000000 ] || { echo "!! the zip has $zip_bytes bytes, 15 MB at most" >&2; exit 1; }
echo "== the zip: $zip_bytes bytes"
# Several runs in a row, each from a folder of its own, unzipped afresh.
runs=${LUMOTRA_SMOKE_RUNS:-3}
scanner=${LUMOTRA_SCANNER_STANDIN:-$root/build-win64-tests/tests/scanner_standin.exe}
total=$runs
[ -f "$scanner" ] && total=$((runs + 1))
for run in $(seq "$total"); do
    echo "== smoke run $run of $total"
    mkdir -p "$work/unzipped-$run"
    unzip -q "$smoke_build"/lumotra-*-win64.zip -d "$work/unzipped-$run"
    program_dir=$(echo "$work/unzipped-$run"/lumotra-*-win64)
    wine_fresh_server # each run on a display of its own, with a desktop of its own
    drive=(bash "$here/smoke-drive.sh" "$program_dir" "$work/expected.jpg" "$root/docs/window-wine.png")
    [ "$run" -gt "$runs" ] && drive+=("$scanner")
    if [ -n "${DISPLAY:-}" ]; then "${drive[@]}"; else xvfb-run -a -s "-screen 0 1280x1024x24" "${drive[@]}"; fi
done
if [ "$total" -gt "$runs" ]; then
    echo "== the smoke test passed $runs times in a row, and once beside a scanner stand-in"
else
    echo "== the smoke test passed $runs times in a row (no scanner stand-in: $scanner is not built)"
fi
