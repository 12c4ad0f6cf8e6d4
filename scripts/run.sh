#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOBRYN_BUILD_TESTS=OFF -DOBRYN_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target obryn-launcher
exec ./build/obryn-launcher
