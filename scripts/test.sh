#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; then makes the Debian
# package from two folders and judges it with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
bash scripts/configure-native.sh build -DLUMOTRA_BUILD_TESTS=ON
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
bash scripts/check-deb.sh
