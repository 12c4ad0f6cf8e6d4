#!/usr/bin/env bash
# Renders the faction pictures art/races/{race}.svg to the page's 64 x 64 palette PNGs
# ui/races/{race}.png. The results are committed; the build does not run this.
# Needs: rsvg-convert (librsvg2-bin), pngquant.
# The random-race mark (art/races/random.svg) is not a page file: the script carries it inline
# (ui/src/08-races.js); this prints its data address for that file.
set -euo pipefail
cd "$(dirname "$0")/.."

races=(space_marines chaos_marines eldar orks tyranids imperial_guard t_tau z_unecron ordo_malleus)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p ui/races
for race in "${races[@]}"; do
  rsvg-convert --width 64 --height 64 --format png --output "$work/$race.png" "art/races/$race.svg"
  # Up to 256 colours with alpha; --strip drops the time stamps so the same drawing gives the same file.
  pngquant --force --strip --speed 1 --quality 70-100 --output "ui/races/$race.png" -- "$work/$race.png"
done

# The random mark as a data address: the drawing without line breaks or indentation.
echo "random mark: data:image/svg+xml;base64,$(tr -d '\n' < art/races/random.svg | sed 's/>  *</></g' | base64 -w0)"
