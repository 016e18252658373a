#!/usr/bin/env bash
# Installs what is missing, builds the program, and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
cmake -S . -B build
cmake --build build -j2
if [ -x build/app/lumotra ]; then
    exec build/app/lumotra
fi
echo "Built the collection engine (build/collect); the window comes with the app/ target."
