#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from data/icons/brevilo.svg.
# Run after editing the SVG and commit the results (needs librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256 512; do
  mkdir -p "$size"
  rsvg-convert -w "$size" -h "$size" brevilo.svg -o "$size/brevilo.png"
done
