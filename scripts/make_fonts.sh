#!/usr/bin/env bash
# Rebuilds the page's four font files from the published open fonts Cinzel and Spectral
# (SIL Open Font License 1.1): fetches the npm packages into a temporary folder, then joins the
# Latin, Latin Extended and, where the font has them, Cyrillic subsets of each weight into one
# TrueType file with Debian's fonttools. The results are committed; the build does not run this.
# Needs: npm, python3-fonttools, python3-brotli (for WOFF2).
set -euo pipefail
cd "$(dirname "$0")/.."

cinzel_version=5.3.0
spectral_version=5.3.0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm install --no-save --ignore-scripts --no-audit --no-fund --silent \
  "@fontsource/cinzel@$cinzel_version" "@fontsource/spectral@$spectral_version")

# Joins the given subset files (WOFF2) into one TrueType file.
join_subsets() {
  /usr/bin/python3 - "$@" <<'PY'
import os, sys, tempfile
from fontTools.ttLib import TTFont
from fontTools.merge import Merger

out, *parts = sys.argv[1:]
with tempfile.TemporaryDirectory() as tmp:
    plain = []
    for i, part in enumerate(parts):
        font = TTFont(part, recalcTimestamp=False)
        font.flavor = None
        path = os.path.join(tmp, f"{i}.ttf")
        font.save(path)
        plain.append(path)
    merged = Merger().merge(plain) if len(plain) > 1 else TTFont(plain[0])
    # The same inputs give the same bytes: keep the published face's own date.
    merged.recalcTimestamp = False
    first = TTFont(parts[0])["head"]
    merged["head"].created = first.created
    merged["head"].modified = first.modified
    merged.save(out + ".tmp")
os.replace(out + ".tmp", out)
font = TTFont(out)
print(f"{out}: {len(font.getBestCmap())} characters")
PY
}

mkdir -p ui/fonts third_party/fonts
for face in cinzel:700 cinzel:900 spectral:400 spectral:600; do
  family=${face%%:*}
  weight=${face##*:}
  files="$work/node_modules/@fontsource/$family/files"
  parts=()
  for subset in latin latin-ext cyrillic cyrillic-ext; do
    f="$files/$family-$subset-$weight-normal.woff2"
    [ -f "$f" ] && parts+=("$f")
  done
  # The text face is kept by its role; the build serves it under its typeface's name.
  name=$family
  [ "$family" = spectral ] && name=text
  join_subsets "ui/fonts/$name-$weight.ttf" "${parts[@]}"
done

{
  echo "The page's fonts, rebuilt by scripts/make_fonts.sh from the npm packages"
  echo "@fontsource/cinzel $cinzel_version and @fontsource/spectral $spectral_version."
  echo
  echo "== Cinzel (ui/fonts/cinzel-700.ttf, ui/fonts/cinzel-900.ttf) =="
  echo
  cat "$work/node_modules/@fontsource/cinzel/LICENSE"
  echo
  echo "== Spectral (ui/fonts/text-400.ttf, ui/fonts/text-600.ttf) =="
  echo
  cat "$work/node_modules/@fontsource/spectral/LICENSE"
} > third_party/fonts/OFL.txt
