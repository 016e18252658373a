#!/usr/bin/env bash
# The whole test suite built and run under AddressSanitizer with UndefinedBehaviorSanitizer,
# then under ThreadSanitizer (GCC, build-asan/ and build-tsan/). Any report fails the run,
# also one from a child program that a test starts.
#   bash scripts/sanitize.sh [address|thread]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh --tests
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(address thread)

for kind in "${kinds[@]}"; do
    case "$kind" in
        address) build=build-asan ;;
        thread) build=build-tsan ;;
        *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
    esac
    echo "== the suite under the $kind sanitizer ($build)"
    bash scripts/configure-native.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLUMOTRA_BUILD_TESTS=ON -DLUMOTRA_BUILD_BENCHMARKS=OFF -DLUMOTRA_HARDENING=OFF \
        -DLUMOTRA_SANITIZE="$kind" >/dev/null
    cmake --build "$build" -j2
    reports=$root/$build/sanitizer-reports
    rm -rf "$reports"
    mkdir -p "$reports"
    common="halt_on_error=1:log_path=$reports/report"
    env=()
    if [ "$kind" = address ]; then
        # zbar's own small leak (fuzz/lsan.supp says which) is not ours to fix.
        env=(ASAN_OPTIONS="$common:detect_leaks=1:abort_on_error=0"
             UBSAN_OPTIONS="$common:print_stacktrace=1"
             LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0:log_path=$reports/report")
    else
        # Qt, curl and zbar are not built with the sanitizer: what happens inside them alone
        # is not judged, and the one hand-over through Qt that it cannot see is suppressed
        # (tests/sanitize/tsan.supp says why). The preload keeps QProcess's children from
        # sharing the parent's memory (tests/sanitize/spawn_without_vfork.c says why).
        env=(TSAN_OPTIONS="$common:ignore_noninstrumented_modules=1:second_deadlock_stack=1:suppressions=$root/tests/sanitize/tsan.supp"
             LD_PRELOAD="$root/$build/tests/spawn_without_vfork.so")
    fi
    # A sanitizer slows the suite several times over, and a few tests hold the program to its
    # 2-second picture limits: a test that misses one is run again, up to three times. What
    # this run is for, a sanitizer's report, fails it all the same (the reports are checked
    # below, whichever run wrote them).
    # Under ThreadSanitizer one test at a time: two of them at once on two cores starve each
    # other's servers past those limits.
    jobs=2
    [ "$kind" = thread ] && jobs=1
    rc=0
    env "${env[@]}" ctest --test-dir "$build" --output-on-failure -j"$jobs" --repeat until-pass:3 ||
        rc=$?
    if compgen -G "$reports/report*" >/dev/null; then
        for f in "$reports"/report*; do
            echo "!! $kind sanitizer report $f:" >&2
            cat "$f" >&2
        done
        rc=1
    fi
    [ "$rc" = 0 ] || { echo "!! the suite under the $kind sanitizer failed" >&2; exit 1; }
    echo "== the suite passed under the $kind sanitizer"
done
