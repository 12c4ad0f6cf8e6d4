#!/usr/bin/env bash
# The update engine against `casync extract --seed`: installs casync when it is missing,
# builds bench/casync in a Release build (build-bench/), then runs it once on every CPU and
# once on two (taskset -c 0,1). Arguments go to the benchmark, e.g. --small, --rounds 5,
# --dir /var/tmp (it needs about 6 GiB of free space there, 400 MiB with --small).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if ! command -v casync >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y casync || { $sudo apt-get update && $sudo apt-get install -y casync; }
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release \
  -DOBRYN_BUILD_SHELL=OFF -DOBRYN_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$root/build-bench" --target obryn_casync_bench -j"${BENCH_JOBS:-3}"

bench="$root/build-bench/bench/obryn_casync_bench"
echo "== every CPU ($(nproc))"
"$bench" "$@"
echo
echo "== two CPUs (taskset -c 0,1)"
taskset -c 0,1 "$bench" "$@"
