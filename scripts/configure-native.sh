#!/usr/bin/env bash
# Configures a native (Linux) build folder:
#   bash scripts/configure-native.sh BUILD_DIR [extra CMake arguments]
# A folder whose cache names Windows libraries (a configure that saw the cross build's
# settings) is made afresh instead of being used: its programs would not link.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cache_file=$dir/CMakeCache.txt
if [ -f "$cache_file" ] && grep -qE 'win64-deps|x86_64-w64-mingw32|\.dll\.a\b|mingw64-toolchain' "$cache_file"; then
    echo "== $dir was configured with Windows paths; configuring it afresh"
    rm -rf "$cache_file" "$dir/CMakeFiles"
fi
# Settings a Windows script may have left in this shell's environment never reach it.
exec env -u PKG_CONFIG_LIBDIR -u LUMOTRA_WIN64_PREFIX cmake -S "$root" -B "$dir" "$@"
