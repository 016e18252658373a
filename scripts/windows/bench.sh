#!/usr/bin/env bash
# The picture and page benchmarks of the Windows build under Wine beside the Linux build's,
# taken turn by turn on this machine, with the peers (zbarimg, Pillow+pyzbar, Python's re) run
# natively over the same inputs; then the JPEG decode to grey step by step in both builds.
# Headless. Reuses the Windows test build (scripts/windows/test.sh makes it) and its cache.
#   bash scripts/windows/bench.sh [QR_CORPUS_DIR]
set -euo pipefail
source "$(dirname "$0")/env.sh"
source "$here/wine-env.sh"
corpus=$(cd "${1:-$root/../shared/qr-corpus}" && pwd)
bash "$root/scripts/install-deps.sh" --tests
bash "$root/bench/install-peers.sh"
build_benches_both bench_pictures bench_pages bench_decode_steps

wine_setup
wine_find_dlls
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$work/pages" "$work/pages-windows"
wine_fresh_server
wineserver -p 2>/dev/null || true # one server for every run: no start-up inside a batch
python3 "$root/bench/compare_builds.py" --linux "$root/build-bench/bench" \
    --windows "$win_build/bench" --wine wine --corpus "$corpus" --work "$work" \
    --scripts "$root/bench" --win-corpus "$(wine_path "$corpus")" --win-work "$(wine_path "$work")"
