#!/usr/bin/env bash
# Builds and runs every test: unit tests, whole-program tests under Xvfb and a private
# session bus, one start of the README's build without a network, and the unit tests again
# under ThreadSanitizer and AddressSanitizer+UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# Wall time of each phase, printed as a table when the script ends, failed or not, so that every
# run's log shows where the time went.
timings=()
phase_name=""
phase_start=0
phase_cache=""
# The compiler cache's hits and misses so far, to tell a build's own.
cache_counts() {
  if command -v ccache >/dev/null; then
    ccache --print-stats | awk '$1 ~ /^(direct|preprocessed)_cache_hit$/ {h += $2} $1 == "cache_miss" {m += $2} END {print h + 0, m + 0}'
  fi
}
end_phase() {
  [ -n "$phase_name" ] || return 0
  local line
  line=$(printf '%-28s %6d s' "$phase_name" $((SECONDS - phase_start)))
  if [ -n "$phase_cache" ]; then
    local now hits misses
    now=$(cache_counts)
    hits=$(( ${now% *} - ${phase_cache% *} ))
    misses=$(( ${now#* } - ${phase_cache#* } ))
    line+=$(printf '   (compiler cache: %d hits, %d misses)' "$hits" "$misses")
  fi
  timings+=("$line${1:-}")
  phase_name=""
}
# phase NAME [build]: ends the phase before and starts NAME; "build" also counts its cache hits.
phase() {
  end_phase
  phase_name=$1
  phase_start=$SECONDS
  phase_cache=""
  if [ "${2:-}" = build ]; then phase_cache=$(cache_counts); fi
}
print_timings() {
  local status=$?
  if [ "$status" -ne 0 ]; then end_phase "   FAILED"; else end_phase; fi
  echo
  echo "Phase times (wall, $(nproc) CPUs):"
  printf '  %s\n' "${timings[@]}"
  printf '  %-28s %6d s\n' total "$SECONDS"
}
trap print_timings EXIT

phase dependencies
bash scripts/deps.sh

jobs=$(nproc)
# Many unit tests spend their time waiting (on a server's answer, a time-out that must fire),
# and a few long ones would hold a CPU each: twice as many side by side as CPUs keep both CPUs
# of a small machine busy. Each test brings its own folders and ports and waits for what it
# checks rather than a time, so a busier CPU does not change a verdict. The screen tests keep
# the CPUs busy by themselves (the page is painted by the processor): more of them at once
# than CPUs took as long on two CPUs, so they run one a CPU.
test_jobs=${OBRYN_TEST_JOBS:-$((jobs * 2))}
# Test builds carry the test signing key (tests/support/test_keys.hpp holds its private half).
test_pubkey=$(cat tests/support/test_catalogue_pubkey.txt)
# Every built-in host of the test builds, one list for all three so that no sanitizer build keeps
# a release placeholder. The whole-program tests' first API base is the loopback community
# service, whose port they pass in OBRYN_TEST_API_PORT (as for the publisher's API); the
# game-network servers are loopback addresses, "{port}" filled from OBRYN_TEST_NET_PORT. Every
# other host is a loopback name (which libcurl resolves without asking a name server) on a port
# where nothing listens: a test that falls back to one fails at once and reaches nothing outside
# this machine.
test_hosts=(
  -DOBRYN_LOOPBACK_API=ON
  -DOBRYN_API_BASES='http://127.0.0.1:{port};https://api2.obryn.localhost:1'
  -DOBRYN_MIRROR_BASES='https://m1.obryn.localhost:1/eu/;https://m2.obryn.localhost:1/eu/;https://m3.obryn.localhost:1/eu/;https://m4.obryn.localhost:1/eu/'
  -DOBRYN_UPDATER_ENDPOINTS='https://dl1.obryn.localhost:1/obryn/dl/updater.json;https://dl2.obryn.localhost:1/obryn/dl/updater.json;https://dl3.obryn.localhost:1/obryn/dl/updater.json;https://code.obryn.localhost:1/obryn/obryn-launcher/releases/latest/download/updater.json'
  -DOBRYN_FEED_API_BASE='https://api.code.obryn.localhost:1/'
  -DOBRYN_FEED_RAW_BASE='https://raw.code.obryn.localhost:1/'
  -DOBRYN_FEED_CDN_BASE='https://cdn.obryn.localhost:1/gh/'
  -DOBRYN_STORAGE_DOMAIN='m3.obryn.localhost'
  -DOBRYN_RELAY_NODES='Poland:gnPoland:127.0.0.1;Germany:netGermany:127.0.0.2;Moscow:netMoscow:127.0.0.3'
  -DOBRYN_RELAY_PLACES='gnMoscow2:127.0.0.4'
  -DOBRYN_LOBBY_SERVERS='127.0.0.1:{port}'
  -DOBRYN_PUBLISHER_ENDPOINTS='127.0.0.1:{port};127.0.0.1:{port};127.0.0.1:{port}'
  -DOBRYN_PUBLISHER_API_BASE='http://127.0.0.1:{port}'
)

# The compiler cache (scripts/deps.sh installs it) makes a re-run cheap, and within one run it
# hands the README's build below every object the test build made that does not read the host
# settings: both build folders compile with the same flags, and paths count from here, not from
# the build folder.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
fi

# configure DIR ARGS...: Ninja (scripts/deps.sh installs it) starts a target's objects while the
# libraries it links are still compiling, which keeps both CPUs of a small machine busy; a build
# folder made before with another generator keeps it.
configure() {
  local dir=$1
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ]; then generator=(-G Ninja); fi
  cmake -S . -B "$dir" "${generator[@]}" "$@" "${launcher[@]}" >/dev/null
}

# The test build is optimised as players get it (the README's build type), without debug
# information, which took a third of its compile time; the sanitizer builds keep line tables
# for their reports.
phase "test build" build
configure build-test -DCMAKE_BUILD_TYPE=Release -DOBRYN_CATALOGUE_PUBKEY="$test_pubkey" "${test_hosts[@]}"
cmake --build build-test -j "$jobs"
phase "unit tests"
ctest --test-dir build-test -L unit --output-on-failure -j "$test_jobs"

# The page's DOM-free helpers.
phase "page helper tests"
node --test tests/ui/

# Each screen test brings its own display, bus, home and network namespace
# (tests/support/own_display.sh), so they run side by side.
phase "whole-program tests"
if [ -n "$(ctest --test-dir build-test -L e2e -N | grep -E 'Test +#')" ]; then
  ctest --test-dir build-test -L e2e --output-on-failure -j "$jobs"
fi

# The README's build: the program alone with scripts/run.sh's settings (release defaults), started
# once in a network namespace of its own that holds loopback alone, with its own display and bus
# there (an abstract X socket outside would not be reachable from it).
phase "README build" build
source scripts/run_settings.sh
configure build-run "${run_settings[@]}"
cmake --build build-run -j "$jobs" --target obryn-launcher
phase "README build's start"
userns=()
if [ "$(id -u)" -ne 0 ]; then userns=(-r); fi
OBRYN_SMOKE_PROGRAM="$PWD/build-run/obryn-launcher" unshare "${userns[@]}" -n sh -c \
  'ip link set lo up && exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node --test tests/smoke/'

# Every unit test again under ThreadSanitizer (without the window, which the unit tests do not
# need), each in a process of its own as ctest runs them.
phase "TSan build" build
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DOBRYN_TSAN=ON -DOBRYN_BUILD_SHELL=OFF \
  -DOBRYN_BUILD_BENCH=OFF -DOBRYN_CATALOGUE_PUBKEY="$test_pubkey" "${test_hosts[@]}"
cmake --build build-tsan -j "$jobs" --target core_tests app_tests
phase "TSan unit tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan -L unit --output-on-failure -j "$test_jobs"

phase "ASan+UBSan build" build
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DOBRYN_SANITIZE=ON -DOBRYN_BUILD_SHELL=OFF \
  -DOBRYN_BUILD_BENCH=OFF -DOBRYN_CATALOGUE_PUBKEY="$test_pubkey" "${test_hosts[@]}"
cmake --build build-asan -j "$jobs" --target core_tests app_tests
phase "ASan+UBSan unit tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"
