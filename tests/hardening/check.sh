#!/bin/sh
# Fails when a shipped Linux program (the program, its picture worker), or the probe built
# with the same flags, lost a hardening flag.
#   check.sh PROBE PROGRAM...
set -eu
probe=$1
shift
# Control-flow protection shows in the ELF notes only when every object linked carries it,
# and Debian 12's C start-up files do not: it is checked by its instructions in the probe.
# The programs' own checks of fortified calls are left to the probe, built as they are.
for program in "$@"; do
    hardening-check --nocfprotection --nofortify "$program"
done
out=$(hardening-check --nocfprotection "$probe") || { echo "$out"; exit 1; }
echo "$out"
case "$out" in
    *unknown*) echo "!! the probe lacks a hardening feature"; exit 1 ;;
esac
objdump -d --no-show-raw-insn "$probe" | awk '/<main>:/ { getline; print; exit }' |
    grep -q endbr64 || { echo "!! built without -fcf-protection"; exit 1; }
echo "control-flow protection: yes"
