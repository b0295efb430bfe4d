#!/usr/bin/env bash
# Redraws app.ico (a database drum with an install arrow) with imagemagick: 16, 32 and 48 pixels.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 256x256 xc:none \
  -fill '#2f6fb3' -stroke '#1b3f66' -strokewidth 8 \
  -draw "rectangle 48,64 208,200" \
  -draw "ellipse 128,200 80,28 0,180" \
  -stroke none -draw "rectangle 52,64 204,196" \
  -stroke '#1b3f66' -strokewidth 8 -draw "line 48,64 48,200" -draw "line 208,64 208,200" \
  -fill '#6fa8e0' -draw "ellipse 128,64 80,28 0,360" \
  -fill none -stroke '#cfe3f7' -strokewidth 6 -draw "ellipse 128,112 76,24 20,160" -draw "ellipse 128,156 76,24 20,160" \
  -fill '#f2b632' -stroke '#8a5a00' -strokewidth 6 -draw "polygon 150,150 230,150 190,220" \
  "$work/drawing.png"
for size in 16 32 48; do convert "$work/drawing.png" -resize "${size}x${size}" "$work/$size.png"; done
convert "$work/16.png" "$work/32.png" "$work/48.png" app.ico
