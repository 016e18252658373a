#!/usr/bin/env bash
# Builds the portable Windows program on this Debian machine and packs it:
#   bash scripts/windows/build.sh [extra CMake arguments]
# for example -DLUMOTRA_FORUM_BASE=https://localhost:8443. Dependencies are cross-built once
# into $LUMOTRA_WIN64_DEPS (default ~/.cache/lumotra/win64-deps) and reused. The result is
# build-win64/lumotra-1.1-win64.zip: one folder with lumotra.exe and all it needs.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$here/deps.sh"
# PE time stamps and resource times from the commit: the same commit builds the same bytes.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(source_date_epoch)}
build=${LUMOTRA_WIN64_BUILD:-$root/build-win64}
configure_win64 "$build" -DLUMOTRA_BUILD_TESTS=OFF "$@"
win64_cmake --build "$build" -j"${JOBS:-2}" --target lumotra lumotra-picture-worker
bash "$here/package.sh" "$build"
