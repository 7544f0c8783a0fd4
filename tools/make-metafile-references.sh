#!/usr/bin/env bash
# Makes the real metafiles in tests/data/metafiles from their sources with the
# tools people use (Inkscape, gnuplot, fig2dev), and Inkscape's rendering of
# each over white at 96 pixels per inch as the reference the tests compare with.
# Needs the Debian packages inkscape, gnuplot-nox and fig2dev (not build
# dependencies: the committed files are what the tests read).
set -euo pipefail
cd "$(dirname "$0")/../tests/data/metafiles"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inkscape keeps text as text records only when its preferences say so.
mkdir -p "$work/profile"
cat > "$work/profile/preferences.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<inkscape version="1">
  <group id="extensions" org.inkscape.output.emf.textToPath="false" org.inkscape.output.wmf.textToPath="false" />
</inkscape>
XML
export INKSCAPE_PROFILE_DIR="$work/profile"

g++ -std=c++20 -O1 -fPIC ../../../tools/png-palette.cpp -o "$work/png-palette" $(pkg-config --cflags --libs Qt6Gui)

inkscape scene.svg --export-filename=inkscape-scene.emf
inkscape scene.svg --export-filename=inkscape-scene.wmf
inkscape text.svg --export-filename=inkscape-text.emf
inkscape text.svg --export-filename=inkscape-text.wmf
gnuplot chart.gp
gnuplot bars.gp
fig2dev -L emf drawing.fig fig2dev-drawing.emf

for f in inkscape-scene.emf inkscape-scene.wmf inkscape-text.emf inkscape-text.wmf gnuplot-chart.emf gnuplot-bars.emf fig2dev-drawing.emf; do
  inkscape "$f" --export-type=png --export-filename="$work/$f.png" --export-dpi=96 \
    --export-background=white --export-background-opacity=1
  "$work/png-palette" "$work/$f.png" "$f.png"
done
