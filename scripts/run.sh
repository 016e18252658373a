#!/usr/bin/env bash
# Installs what is missing, builds the program, and starts it. On a machine without a display
# it starts it inside a virtual X server (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
headless=
if [ "$(uname -s)" = Linux ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    headless=--headless
fi
bash scripts/install-deps.sh --run $headless
bash scripts/configure-native.sh build
cmake --build build -j2 --target lumotra
echo "Starting build/app/lumotra (close the window to end it)."
if [ -n "$headless" ]; then
    exec xvfb-run -a build/app/lumotra
fi
exec build/app/lumotra
