#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 600):
#   bash scripts/fuzz.sh [SECONDS] [page_reading|picture_check|picture_heap_fills|check_messages ...]
# picture_heap_fills is the picture target built without the sanitizers (build-fuzz-fills/), so
# that it reads every input under glibc's heap fills.
# New crash inputs land in fuzz/crashes/<target>/; copy them to fuzz/regressions/<target>/
# once fixed, where the regular test suite runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(page_reading picture_check check_messages)
bash scripts/install-deps.sh
if ! command -v clang++-14 >/dev/null || ! dpkg-query -W libclang-rt-14-dev >/dev/null 2>&1; then
    [ "$(id -u)" -eq 0 ] || { echo "Run as root: apt-get install -y clang-14 libclang-rt-14-dev" >&2; exit 1; }
    apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
fi
build_target() { # build folder, sanitizers ON or OFF, fuzz target
    cmake -S . -B "$1" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DLUMOTRA_BUILD_TESTS=OFF -DLUMOTRA_BUILD_FUZZERS=ON -DLUMOTRA_FUZZ_SANITIZERS="$2"
    cmake --build "$1" -j2 --target "fuzz_$3"
}
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp"
for t in "${targets[@]}"; do
    build=build-fuzz program=$t
    if [ "$t" = picture_heap_fills ]; then
        build=build-fuzz-fills program=picture_check
        build_target "$build" OFF "$program"
    else
        build_target "$build" ON "$program"
    fi
    mkdir -p "$build/corpus/$t" "fuzz/crashes/$program"
    echo "== fuzz_$program ($build) for ${seconds}s"
    # Blocks of the small sizes glibc keeps per thread take no heap fill: none of them.
    GLIBC_TUNABLES=glibc.malloc.tcache_count=0 \
    "$build/fuzz/fuzz_$program" -max_total_time="$seconds" -max_len=1048576 -rss_limit_mb=4096 \
        -timeout=10 -print_final_stats=1 -artifact_prefix="fuzz/crashes/$program/" \
        "$build/corpus/$t" "fuzz/seeds/$program" 2>&1 | tail -n 25
done
