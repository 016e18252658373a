#!/usr/bin/env bash
# Fails when a Windows image of a package folder lost a hardening feature:
#   bash scripts/windows/check-hardening.sh <package folder>
# Every .exe and .dll: high-entropy ASLR, relocatable (ASLR) and DEP. Every one the project
# cross-builds (all but the mingw runtime and ICU's code-free data DLL): the stack protector;
# lumotra.exe also the fortified calls of _FORTIFY_SOURCE. The picture worker imports system
# DLLs alone: nothing but ntdll.dll and Windows' known DLLs.
set -euo pipefail
source "$(dirname "$0")/env.sh"
stage=$1
runtime='^(libstdc\+\+-6|libgcc_s_seh-1|libwinpthread-1|libssp-0)\.dll$'
# What the picture worker may import (tests/tst_worker_imports_win.cpp says why): the ones its
# static runtime and decoders call.
system_dlls=$'kernel32.dll\nmsvcrt.dll\nadvapi32.dll\nntdll.dll'
failed=0
fail() { echo "!! hardening: $1" >&2; failed=1; }
while IFS= read -r image; do
    name=$(basename "$image")
    dump=$($triple-objdump -p "$image")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -qw "$flag" <<<"$dump" || fail "$name lacks $flag"
    done
    [[ $name =~ $runtime || $name =~ ^icudt ]] && continue
    # The protector's check imported from libssp-0.dll, or (the picture worker links libssp
    # statically) libssp's own message within the image.
    grep -q '__stack_chk_fail' <<<"$dump" || grep -qaF '*** stack smashing detected ***' "$image" ||
        fail "$name is built without the stack protector"
    if [ "$name" = lumotra.exe ]; then
        grep -qE '__[a-z]+_chk\b' <<<"$(grep -v __stack_chk <<<"$dump")" ||
            fail "$name is built without _FORTIFY_SOURCE"
    fi
    if [ "$name" = lumotra-picture-worker.exe ]; then
        while IFS= read -r dll; do
            grep -qixF "$dll" <<<"$system_dlls" || fail "$name imports $dll, no system DLL"
        done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
    fi
done < <(find "$stage" \( -name '*.exe' -o -name '*.dll' \) | sort)
[ "$failed" = 0 ] && echo "== hardening: every image of $(basename "$stage") keeps its flags"
exit "$failed"
