#!/usr/bin/env bash
# Builds the benchmarks and runs them all, printing one table each (about 14 minutes; the run
# overhead benchmark alone waits its real 80 s of sleeps, the time limits about 2 minutes, the
# long run's memory about 10 minutes).
# Not part of the test suite.
#   bash bench/run_all.sh [QR_CORPUS_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-../shared/qr-corpus}
bash scripts/install-deps.sh --tests
bash bench/install-peers.sh
bash scripts/configure-native.sh build-bench -DCMAKE_BUILD_TYPE=Release -DLUMOTRA_BUILD_TESTS=ON
cmake --build build-bench -j2 --target bench_pictures bench_picture_bounds bench_workers bench_worker_split bench_pages bench_run bench_site bench_scale bench_ui bench_silence bench_log_pane bench_soak bench_soak_site
export QT_QPA_PLATFORM=offscreen no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "## 1. Picture check"
build-bench/bench/bench_pictures "$corpus" "$work/pictures" bench 2>/dev/null
echo
echo "### What one picture costs at the edges of its bounds"
build-bench/bench/bench_picture_bounds "$corpus" 2>/dev/null
echo
echo "### What the picture workers cost of their own"
build-bench/bench/bench_workers 2>/dev/null
echo
echo "### Where a check through the workers spends its time (forum-like JPEG, then WebP)"
build-bench/bench/bench_worker_split split 5 "$work"/pictures/*.jpg 2>/dev/null
build-bench/bench/bench_worker_split split 5 "$work"/pictures/*.webp 2>/dev/null
build-bench/bench/bench_worker_split fresh 20 "$work"/pictures/*.webp 2>/dev/null
echo
echo "## 2. Page reading"
build-bench/bench/bench_pages "$work/pages" bench 2>/dev/null
echo
echo "## 3. Run overhead"
build-bench/bench/bench_run 2>/dev/null
echo
echo "## 4. Scale"
build-bench/bench/bench_scale build-bench/bench/bench_site same 2>/dev/null
build-bench/bench/bench_scale build-bench/bench/bench_site spread 2>/dev/null
echo
build-bench/bench/bench_ui 2>/dev/null | grep '|'
echo
echo "### The log pane's memory, line by line"
build-bench/bench/bench_log_pane 2>/dev/null
echo
echo "### A long run's memory: thirty forums through the window, with the pane, without it, without pictures"
build-bench/bench/bench_soak build-bench/bench/bench_soak_site 2>/dev/null
echo
echo "## 5. Picture time limits (20 tries each)"
build-bench/bench/bench_silence 20 2>/dev/null
