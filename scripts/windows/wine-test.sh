#!/usr/bin/env bash
# CTest's emulator for the Windows test build: runs a test program under Wine. Under Wine
# QtTest sends its results to the debugger's output rather than the console, so a test
# suite (tst_*) writes them to a file, which is shown afterwards. Wine's own output goes to a
# file too: a Wine service process started by the program would otherwise inherit CTest's
# pipe and keep it open, and CTest would wait for it forever.
#   wine-test.sh PROGRAM [ARGUMENTS]
program=$1
shift
out=$(mktemp --suffix=.out)
results=
case "$(basename "$program")" in
tst_*)
    results=$(mktemp --suffix=.txt)
    wine "$program" "$@" -o "$(winepath -w "$results")",txt </dev/null >"$out" 2>&1
    ;;
*) wine "$program" "$@" </dev/null >"$out" 2>&1 ;;
esac
rc=$?
cat "$out"
[ -n "$results" ] && cat "$results"
# A test run with Wine's heap channel on fails on anything the heap reports.
if [[ ${WINEDEBUG:-} == *+heap* ]] && grep -qE ':heap:|Unhandled exception' "$out"; then
    echo "!! Wine's heap reported on $(basename "$program") (WINEDEBUG=$WINEDEBUG)" >&2
    [ $rc -eq 0 ] && rc=1
fi
rm -f "$out" ${results:+"$results"}
exit $rc
