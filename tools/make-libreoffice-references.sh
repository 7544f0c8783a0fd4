#!/usr/bin/env bash
# LibreOffice's rendering of each metafile in tests/data/metafiles, over white
# at 96 pixels per inch, as the second reference beside Inkscape's (<file>.png):
# written as <file>.libreoffice.png. Needs `scripts/install-deps.sh references`
# (not a build dependency: the committed pictures are what the tests read).
# LibreOffice draws a picture in the middle of an A4 page; the picture's own
# box is cut out of it, from the frame (enhanced) or the placeable header
# (Windows metafiles).
set -euo pipefail
cd "$(dirname "$0")/../tests/data/metafiles"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"  # a profile of its own, not the user's

files=(inkscape-scene.emf inkscape-scene.wmf inkscape-text.emf inkscape-text.wmf gnuplot-chart.emf
       gnuplot-bars.emf fig2dev-drawing.emf text-hebrew.emf text-arabic.emf text-mixed.emf text-scripts.emf)
mkdir -p "$work/in" "$work/out"
for f in "${files[@]}"; do cp "$f" "$work/in/${f//./-}.${f##*.}"; done  # one output name per input
soffice --headless --norestore --convert-to png --outdir "$work/out" "$work"/in/* >/dev/null

g++ -std=c++20 -O1 -fPIC ../../../tools/png-palette.cpp -o "$work/png-palette" $(pkg-config --cflags --libs Qt6Gui)

# The system's Python, which python3-pil serves.
for f in "${files[@]}"; do
  /usr/bin/python3 - "$f" "$work/out/${f//./-}.png" "$work/cut.png" <<'PY'
import struct, sys
from PIL import Image
source, page, out = sys.argv[1:4]
data = open(source, "rb").read()
if source.endswith(".emf"):
    left, top, right, bottom = struct.unpack_from("<4i", data, 24)  # frame, 0.01 mm
    w, h = (right - left) / 2540 * 96, (bottom - top) / 2540 * 96
else:
    left, top, right, bottom, inch = struct.unpack_from("<4hH", data, 6)
    w, h = (right - left) / inch * 96, (bottom - top) / inch * 96
im = Image.open(page).convert("RGBA")
white = Image.new("RGBA", im.size, (255, 255, 255, 255))
im = Image.alpha_composite(white, im).convert("RGB")
x, y = round((im.width - w) / 2), round((im.height - h) / 2)
im.crop((x, y, x + round(w), y + round(h))).save(out)
PY
  "$work/png-palette" "$work/cut.png" "$f.libreoffice.png"
done
