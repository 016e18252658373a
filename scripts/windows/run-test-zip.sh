#!/usr/bin/env bash
# Unpacks the test zip in a fresh folder (a Chinese name and a space in its path) and runs it as
# a Windows machine would, through run-tests.cmd, under Wine in the suite's harness, with no
# path to the build's DLLs or plugins: what the zip holds must be enough. Passes when the runner
# passes and has run every test of the build's suite.
#   bash scripts/windows/run-test-zip.sh ZIP BUILD_DIR
set -euo pipefail
zip=$(realpath "$1")
build=$2
source "$(dirname "$0")/env.sh"
source "$here/wine-env.sh"
wine_setup >/dev/null
unset WINEPATH QT_PLUGIN_PATH
folder=$(mktemp -d)/"测试 解压"
trap 'rm -rf "$(dirname "$folder")"' EXIT
mkdir -p "$folder"
unzip -q "$zip" -d "$folder"
top=$(echo "$folder"/lumotra-*-tests)
out=$(dirname "$folder")/runner.out
rc=0
(cd "$top" && bash "$here/wine-harness.sh" wine cmd /c run-tests.cmd --no-pause </dev/null) \
    >"$out" 2>&1 || rc=$?
grep -v '^[0-9a-f]*:\(fixme\|err\|warn\):' "$out"
# Every test of the suite, and no other, has a line of its own.
want=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
ran=$(sed -n 's/^\[[0-9]*\/[0-9]*\] \([^:]*\): .*/\1/p' "$out" | sort)
if [ "$want" != "$ran" ]; then
    echo "!! the runner ran other tests than the suite's:" >&2
    diff <(echo "$want") <(echo "$ran") >&2 || true
    rc=1
fi
tail -n1 "$out" | grep -qE '^[0-9]+ passed, 0 failed, [0-9]+ skipped' || rc=1
[ $rc -eq 0 ] && echo "== the test zip, unpacked, passes: $(tail -n1 "$out" | tr -d '\r')"
exit $rc
