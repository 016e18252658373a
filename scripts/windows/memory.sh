#!/usr/bin/env bash
# What a long run costs the program's memory, the Windows build under Wine beside the Linux
# build: the log pane alone (bench/bench_log_pane), then a run of FORUMS forums (thirty by
# default) with the pane, without it, and without pictures (bench/bench_soak, on loopback).
# Headless. Reuses the Windows test build (scripts/windows/test.sh makes it) and its cache;
# about 25 minutes for thirty forums.
#   bash scripts/windows/memory.sh [FORUMS]
set -euo pipefail
source "$(dirname "$0")/env.sh"
source "$here/wine-env.sh"
forums=${1:-30}
build_benches_both bench_log_pane bench_soak bench_soak_site

wine_setup
wine_find_dlls
export QT_QPA_PLATFORM=offscreen no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
trap 'wineserver -k 2>/dev/null || true' EXIT
wine_fresh_server
echo "### The log pane alone: Linux"
"$root/build-bench/bench/bench_log_pane" 2>/dev/null
echo
echo "### The log pane alone: Windows build under Wine"
(cd "$win_build/bench" && wine ./bench_log_pane.exe 2>/dev/null | tr -d '\r')
echo
echo "### A run of $forums forums: Linux"
"$root/build-bench/bench/bench_soak" "$root/build-bench/bench/bench_soak_site" "$forums" 2>/dev/null
echo
echo "### A run of $forums forums: Windows build under Wine"
(cd "$win_build/bench" &&
    wine ./bench_soak.exe "$(wine_path "$win_build/bench/bench_soak_site.exe")" "$forums" \
        2>/dev/null | tr -d '\r')
