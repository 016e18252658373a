#!/usr/bin/env bash
# Builds the Windows dependencies cold into a second cache folder and compares every image it
# installs (DLLs and plugins) with the main cache's, byte for byte; diffoscope says where two
# differ. About as long as a cold dependency build (Qt most of it); not part of the tests.
#   bash scripts/windows/check-deps-reproducible.sh [SECOND_CACHE]
set -euo pipefail
source "$(dirname "$0")/env.sh"
main_prefix=$prefix
second=${1:-$cache-second}
[ "$second" != "$cache" ] || { echo "!! the second cache must be another folder" >&2; exit 1; }
rm -rf "$second"
mkdir -p "$second"
cp -a "$cache/sources" "$second/" # the same source packages, not fetched again
LUMOTRA_WIN64_DEPS=$second bash "$here/deps.sh"
differ=0 same=0
while IFS= read -r rel; do
    if cmp -s "$main_prefix/$rel" "$second/prefix/$rel"; then
        same=$((same + 1))
    else
        differ=$((differ + 1))
        echo "!! $rel differs"
        command -v diffoscope >/dev/null && diffoscope --max-report-size 200000 \
            "$main_prefix/$rel" "$second/prefix/$rel" | head -n 60 || true
    fi
done < <(cd "$second/prefix" && find bin plugins -name '*.dll' | sort)
echo "== $same images the same, $differ different, between $cache and $second"
[ "$differ" = 0 ]
