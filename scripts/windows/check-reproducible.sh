#!/usr/bin/env bash
# Builds and packs the Windows program and its test zip twice, from two clones of the commit in
# different folders (one with a Chinese name and a space) and at different hours of the clock,
# and checks that both program zips, and both test zips, are the same bytes; then checks the zip as a distributor would
# (check-package.py: the notices, the SBOM against the CycloneDX 1.5 schema, the sums).
#   bash scripts/windows/check-reproducible.sh
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$here/deps.sh"
# The CycloneDX schema files, as the npm package of CycloneDX's own library ships them,
# checked against the registry's recorded digest.
cdx_version=10.5.1
cdx_sha512=qI9SP3s0OmEaRdNbdcvwJ3POKXtKX8EJJdmUqhil2TrUNA3xN20Yc8sM73LcnzRHfiFcJVEY0WOmfNj9ZktesA==
schema_dir=$cache/cyclonedx-library-$cdx_version/package/res/schema
if [ ! -e "$schema_dir/bom-1.5.SNAPSHOT.schema.json" ]; then
    tgz=$cache/cyclonedx-library-$cdx_version.tgz
    curl -fsSL -o "$tgz.part" "https://registry.npmjs.org/@cyclonedx/cyclonedx-library/-/cyclonedx-library-$cdx_version.tgz"
    [ "$(openssl dgst -sha512 -binary "$tgz.part" | base64 -w0)" = "$cdx_sha512" ] ||
        { echo "!! the CycloneDX library's tarball does not have its recorded digest" >&2; exit 1; }
    mv "$tgz.part" "$tgz"
    mkdir -p "$cache/cyclonedx-library-$cdx_version"
    tar -xzf "$tgz" -C "$cache/cyclonedx-library-$cdx_version" package/res/schema
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clones=("$work/one" "$work/构建 二")
zips=()
test_zips=()
zones=(America/New_York Asia/Shanghai)
for i in 0 1; do
    clone=${clones[$i]}
    git clone -q "$root" "$clone"
    git -C "$clone" checkout -q "$(git -C "$root" rev-parse HEAD)"
    # Another zone, so that the two builds read different local times.
    TZ=${zones[$i]} LUMOTRA_WIN64_BUILD="$clone/build-win64" \
        bash "$clone/scripts/windows/build.sh" | tail -n1
    zips+=("$(echo "$clone"/build-win64/lumotra-*-win64.zip)")
    TZ=${zones[$i]} LUMOTRA_WIN64_TEST_BUILD="$clone/build-win64-tests" \
        bash "$clone/scripts/windows/build-tests.sh" | tail -n1
    test_zips+=("$(echo "$clone"/build-win64-tests/lumotra-*-win64-tests.zip)")
done
if ! cmp -s "${test_zips[0]}" "${test_zips[1]}"; then
    echo "!! the two test zips differ:" >&2
    sha256sum "${test_zips[@]}" >&2
    if command -v diffoscope >/dev/null; then diffoscope "${test_zips[@]}" >&2 || true; fi
    exit 1
fi
echo "== the same test zip from both clones: $(sha256sum "${test_zips[0]}" | cut -d' ' -f1)"
if ! cmp -s "${zips[0]}" "${zips[1]}"; then
    echo "!! the two zips differ:" >&2
    sha256sum "${zips[@]}" >&2
    if command -v diffoscope >/dev/null; then diffoscope "${zips[@]}" >&2 || true; fi
    exit 1
fi
sums=("${clones[0]}/build-win64/SHA256SUMS" "${clones[1]}/build-win64/SHA256SUMS")
cmp -s "${sums[@]}" || { echo "!! the two builds wrote different SHA256SUMS" >&2; diff "${sums[@]}" >&2; exit 1; }
echo "== the same zip from both clones: $(sha256sum "${zips[0]}" | cut -d' ' -f1)"
/usr/bin/python3 "$here/check-package.py" "${zips[0]}" "$schema_dir"
