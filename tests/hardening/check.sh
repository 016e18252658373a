#!/bin/sh
# Fails when the Linux program, or the probe built with the same flags, lost a hardening flag.
#   check.sh PROGRAM PROBE
set -eu
program=$1
probe=$2
# Control-flow protection shows in the ELF notes only when every object linked carries it,
# and Debian 12's C start-up files do not: it is checked by its instructions in the probe.
# The program calls nothing fortification can check, and has no frame of run-time size.
hardening-check --nocfprotection --nofortify "$program"
out=$(hardening-check --nocfprotection "$probe") || { echo "$out"; exit 1; }
echo "$out"
case "$out" in
    *unknown*) echo "!! the probe lacks a hardening feature"; exit 1 ;;
esac
objdump -d --no-show-raw-insn "$probe" | awk '/<main>:/ { getline; print; exit }' |
    grep -q endbr64 || { echo "!! built without -fcf-protection"; exit 1; }
echo "control-flow protection: yes"
