#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/run_settings.sh
cmake -S . -B build "${run_settings[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target obryn-launcher
exec ./build/obryn-launcher
