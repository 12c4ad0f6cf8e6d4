# The settings of the README's build: scripts/run.sh builds the launcher with them, and
# scripts/test.sh builds and starts the same program, so CI compiles what a player gets.
# Sourced by both; holds no hosts or keys, so the build keeps the release defaults.
run_settings=(-DCMAKE_BUILD_TYPE=Release -DOBRYN_BUILD_TESTS=OFF -DOBRYN_BUILD_BENCH=OFF)
