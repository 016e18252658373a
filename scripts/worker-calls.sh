#!/usr/bin/env bash
# What the picture worker asks of the kernel once it has confined itself, while it serves every
# kind of picture twice (tests/picture_requests.cpp) and the fuzz corpus: each system call with
# how often it was made and, for the calls the worker's filter looks into, the arguments that
# matter. Between the two rounds the worker waits a few seconds, idle as a pooled worker waits.
# Needs strace (Debian's package).
#   bash scripts/worker-calls.sh BUILD_DIR [WORKER]
# The sanitizers' options come from the environment, as scripts/sanitize.sh sets them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
worker=${2:-$build/app/lumotra-picture-worker}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t corpus < <(find "$root/fuzz/seeds" "$root/fuzz/regressions" -type f | sort)
QT_QPA_PLATFORM=offscreen "$build/tests/picture_requests" "${corpus[@]}" >"$work/requests"
status=0
{ cat "$work/requests"; sleep "${LUMOTRA_WORKER_CALLS_PAUSE:-5}"; cat "$work/requests"; } |
    strace -ff -ttt -qq -o "$work/trace" sh -c 'exec "$0" "$PPID"' "$worker" >"$work/replies" ||
    status=$?
echo "the worker ended with status $status, $(stat -c %s "$work/replies") bytes of replies"

# From the filter's installation on, in every thread (a file each, its lines timed).
confined_in=$(grep -l 'seccomp(SECCOMP_SET_MODE_FILTER' "$work"/trace.*)
confined=$(grep -h 'seccomp(SECCOMP_SET_MODE_FILTER' "$confined_in" | cut -d' ' -f1)
# A process or thread the call names: "self" for the calling thread, "process" for the
# worker's own process id, "other" for any other.
awk -v confined="$confined" -v pid="${confined_in##*.}" '
    function whom(id, tid) { return id == 0 ? "0" : id == tid ? "self" : id == pid ? "process" : "other" }
    $1 + 0 <= confined + 0 || $2 == "+++" { next }
    $2 == "---" { count["signal " $3 ($3 == "SIGSYS" ? " " $0 : "")]++; next }
    {
        $1 = ""
        sub(/^ /, "")
        name = $0
        sub(/\(.*/, "", name)
        args = $0
        sub(/^[a-z0-9_]+\(/, "", args)
        sub(/\) += .*$/, "", args)
        n = split(args, a, ", ")
        shown = ""
        if (name == "fcntl" || name == "ioctl" || name == "futex")
            shown = a[2]
        if (name == "prctl")
            shown = a[1]
        if (name == "mmap" || name == "mprotect" || name == "madvise")
            shown = a[3] (name == "mmap" ? " " a[4] " fd " a[5] : "")
        tid = FILENAME
        sub(/.*\./, "", tid)
        if (name == "kill" || name == "tkill")
            shown = whom(a[1], tid) " " a[n]
        if (name == "tgkill")
            shown = whom(a[1], tid) " " whom(a[2], tid) " " a[n]
        if (name ~ /^sched_/ || name ~ /priority$/ || name == "prlimit64")
            shown = whom(name ~ /priority$/ ? a[2] : a[1], tid)
        if (name == "clone" || name == "clone3") {
            shown = args
            sub(/.*flags=/, "", shown)
            sub(/,.*/, "", shown)
        }
        refused = $0 ~ /= -1 (ENOSYS|EPERM)/ ? "  REFUSED" : ""
        count[name (shown == "" ? "" : " " shown) refused]++
    }
    END { for (c in count) printf "%8d  %s\n", count[c], c }
' "$work"/trace.* | sort -k2
