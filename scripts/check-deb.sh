#!/usr/bin/env bash
# Checks the Debian package as Debian would take it: made from two copies of the source in
# different folders (one with a Chinese name and a space), both packages have the same bytes,
# and lintian reports neither an error nor a warning.
#   bash scripts/check-deb.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --lintian
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The source as it stands: what git tracks and what it would add, at the commit's time.
if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
fi
copies=("$work/one" "$work/收集 二")
for copy in "${copies[@]}"; do
    mkdir -p "$copy"
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf -) | tar -xf - -C "$copy"
done
debs=()
for copy in "${copies[@]}"; do
    echo "== package from $copy"
    debs+=("$(bash "$copy/scripts/package-deb.sh" | tail -n1)")
done
sums=$(sha256sum "${debs[@]}" | cut -d' ' -f1 | sort -u)
if [ "$(wc -l <<<"$sums")" != 1 ]; then
    echo "!! the two packages differ:" >&2
    sha256sum "${debs[@]}" >&2
    command -v diffoscope >/dev/null && diffoscope "${debs[@]}" >&2 || true
    exit 1
fi
echo "== the same package from both folders: $sums"
lintian --fail-on error,warning --tag-display-limit 0 "${debs[0]}"
echo "== lintian: no errors, no warnings"
