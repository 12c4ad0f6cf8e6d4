#!/usr/bin/env bash
# Shows the launcher's main job on this machine: install, update and repair of the mod and an
# add-on from a signed mirror on loopback that it writes itself (README, "Trying it against a
# local mirror").
#
#   bash scripts/try.sh              builds build-try/, publishes version 1.0 and starts the window
#   bash scripts/try.sh --newer      the same, publishing version 1.1 (an update, partly a delta)
#   bash scripts/try.sh --no-window  prepares and serves without the window, prints where
#                                    everything is, and serves until stopped (Ctrl+C, SIGTERM)
#
# The build trusts a key made for the try-out (build-try/try/key), never the makers' key; every
# built-in host stays on a placeholder that is never looked up, but the release-notes and events
# feeds, which point at the try-out's own server on 127.0.0.1 (port OBRYN_TRY_PORT, 47096 unless
# set). The launcher runs with a home folder of its own (build-try/try/home): its configuration,
# a stand-in Steam with the game's folder and a stand-in Proton, which only write down how they
# were started. Nothing reaches beyond this machine, and the player's own folders stay untouched.
#
# OBRYN_TRY_PROGRAMS=DIR takes the launcher and the helper from a build folder already built
# (the whole-program tests use build-test/, with OBRYN_TRY_KEY naming a file that holds its key
# and OBRYN_TRY_DIR a folder of their own): nothing is built and the server takes a free port.
set -euo pipefail
cd "$(dirname "$0")/.."

newer=()
window=1
for arg in "$@"; do
  case $arg in
    --newer) newer=(--newer) ;;
    --no-window) window=0 ;;
    *)
      sed -n '5,9p' "$0" | sed 's/^# \{0,1\}//' >&2
      exit 2
      ;;
  esac
done

build=$PWD/build-try
try=${OBRYN_TRY_DIR:-$build/try}
key=${OBRYN_TRY_KEY:-$try/key}
if [ -n "${OBRYN_TRY_PROGRAMS:-}" ]; then
  programs=$OBRYN_TRY_PROGRAMS
  port=${OBRYN_TRY_PORT:-0}
else
  programs=$build
  port=${OBRYN_TRY_PORT:-47096}
  bash scripts/deps.sh
  # The compiler cache as scripts/test.sh sets it up: after a test run, only the few files that
  # read the build's hosts and key are compiled again.
  compiler=()
  if command -v ccache >/dev/null; then
    compiler=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  fi
  feed="http://127.0.0.1:$port/feed"
  # http:// is allowed only in builds with OBRYN_LOOPBACK_API, which reads nothing else here:
  # the API bases keep their placeholders, so no "{port}" is filled from the environment.
  settings=(-DCMAKE_BUILD_TYPE=Release -DOBRYN_BUILD_BENCH=OFF -DOBRYN_LOOPBACK_API=ON
    -DOBRYN_FEED_API_BASE="$feed/api/" -DOBRYN_FEED_RAW_BASE="$feed/raw/" -DOBRYN_FEED_CDN_BASE="$feed/cdn/")
  configure() {
    local generator=()
    if [ ! -f "$build/CMakeCache.txt" ]; then generator=(-G Ninja); fi
    cmake -S . -B "$build" "${generator[@]}" "${settings[@]}" "${compiler[@]}" "$@" >/dev/null
  }
  # The helper makes the key whose public half the launcher is built with.
  if [ ! -x "$build/tests/obryn_try" ]; then
    configure
    cmake --build "$build" -j "$(nproc)" --target obryn_try
  fi
  pubkey=$("$build/tests/obryn_try" key "$key")
  configure -DOBRYN_CATALOGUE_PUBKEY="$pubkey"
  cmake --build "$build" -j "$(nproc)" --target obryn-launcher obryn_try
fi
tool=$programs/tests/obryn_try
launcher=$programs/obryn-launcher

mkdir -p "$try"
version=$("$tool" mirror "$key" "$try/mirror" "${newer[@]}")

# The server stops with this script, however it ends (and by itself should the script vanish).
rm -f "$try/port"
"$tool" serve "$try/mirror" "$port" --pace --port-file "$try/port" >"$try/server.log" 2>&1 &
server=$!
waiter=""
stop() {
  if [ -n "$waiter" ]; then kill "$waiter" 2>/dev/null || true; fi
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap stop EXIT
until [ -s "$try/port" ]; do
  if ! kill -0 "$server" 2>/dev/null; then
    cat "$try/server.log" >&2
    echo "The try-out's server did not start; if the port is taken, run again with OBRYN_TRY_PORT set to a free one." >&2
    exit 1
  fi
  sleep 0.1
done
url="http://127.0.0.1:$(cat "$try/port")/"

home=$try/home
made=$("$tool" home "$home" "$url")
game=$(sed -n 1p <<<"$made")
calls=$(sed -n 2p <<<"$made")
search=$(sed -n 3p <<<"$made")

if [ "$window" = 0 ]; then
  trap 'exit 0' TERM INT
  printf '%s\n' "mirror: $url" "version: $version" "home: $home" "game: $game" "calls: $calls" \
    "path: $search" "launcher: $launcher" "ready"
  sleep infinity &
  waiter=$!
  wait "$waiter"
  exit 0
fi

cat <<EOF
Obryn $version is on the try-out's mirror at $url (log: $try/server.log).
The launcher starts with its own home folder, $home:
  the game folder (a stand-in) is $game
  what the stand-in Steam and Proton were asked is written to $calls
Closing the window ends the try-out; run this again (with --newer for version 1.1) to go on.
EOF
mkdir -p -m 700 "$try/run"
# The launcher's runtime files go to the try-out's folder; a Wayland display named relative to
# the player's runtime folder is named by its whole path instead.
display=()
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] && [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  display=(WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY")
fi
# An X server's cookie is looked for in the home folder when no file is named: the player's own.
if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
  display+=(XAUTHORITY="$HOME/.Xauthority")
fi
# A session bus of its own, so that a launcher the player has open is neither asked nor shown.
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$try/run" \
  "${display[@]}" PATH="$search" dbus-run-session -- "$launcher"
