#!/usr/bin/env bash
# The one place that lists the Debian packages the launcher needs to build, run and test.
# Installs only what is missing; uses sudo only when not root.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config git
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libbrotli-dev nlohmann-json3-dev
  # tray icon, opened at run time
  libayatana-appindicator3-1
  # desktop opener
  xdg-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 webkit2gtk-driver minisign procps
  # a screen test's display answers before the test starts (xdpyinfo)
  x11-utils
  # the README build's start without a network: loopback in a namespace of its own
  iproute2
  # the test run's compiler cache: the README's build takes the test build's objects
  ccache
  # the test run's build tool
  ninja-build
  # the start-up benchmark's click
  libxtst-dev
  # the page's helper tests
  nodejs
  # the key files' tests: Lua itself judges the launcher's reading and writing
  lua5.4
)
# Not needed to build or test: the page's fonts and race pictures are committed. To remake
# them (scripts/make_fonts.sh, scripts/render_races.sh) install npm, python3-fonttools,
# python3-brotli, librsvg2-bin and pngquant.

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
