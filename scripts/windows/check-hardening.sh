#!/usr/bin/env bash
# Fails when a Windows image of a package folder lost a hardening feature:
#   bash scripts/windows/check-hardening.sh <package folder>
# Every .exe and .dll: high-entropy ASLR, relocatable (ASLR) and DEP. Every one the project
# cross-builds (all but the mingw runtime and ICU's code-free data DLL): the stack protector;
# lumotra.exe also the fortified calls of _FORTIFY_SOURCE.
set -euo pipefail
source "$(dirname "$0")/env.sh"
stage=$1
runtime='^(libstdc\+\+-6|libgcc_s_seh-1|libwinpthread-1|libssp-0)\.dll$'
failed=0
fail() { echo "!! hardening: $1" >&2; failed=1; }
while IFS= read -r image; do
    name=$(basename "$image")
    dump=$($triple-objdump -p "$image")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -qw "$flag" <<<"$dump" || fail "$name lacks $flag"
    done
    [[ $name =~ $runtime || $name =~ ^icudt ]] && continue
    grep -q '__stack_chk_fail' <<<"$dump" || fail "$name is built without the stack protector"
    if [ "$name" = lumotra.exe ]; then
        grep -qE '__[a-z]+_chk\b' <<<"$(grep -v __stack_chk <<<"$dump")" ||
            fail "$name is built without _FORTIFY_SOURCE"
    fi
done < <(find "$stage" \( -name '*.exe' -o -name '*.dll' \) | sort)
[ "$failed" = 0 ] && echo "== hardening: every image of $(basename "$stage") keeps its flags"
exit "$failed"
