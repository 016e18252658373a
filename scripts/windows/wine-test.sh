#!/usr/bin/env bash
# CTest's emulator for the Windows test build: runs a test program under Wine. Under Wine
# QtTest sends its results to the debugger's output rather than the console, so a test
# suite (tst_*) writes them to a file, which is shown afterwards.
#   wine-test.sh PROGRAM [ARGUMENTS]
program=$1
shift
case "$(basename "$program")" in
tst_*)
    log=$(mktemp --suffix=.txt)
    wine "$program" "$@" -o "$(winepath -w "$log")",txt
    rc=$?
    cat "$log"
    rm -f "$log"
    exit $rc
    ;;
*) exec wine "$program" "$@" ;;
esac
