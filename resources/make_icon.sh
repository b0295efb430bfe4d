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
convert "$work/16.png" "$work/32.png" "$work/bitmaps.ico"
# The 48-pixel image as PNG, a quarter of its bitmap's size: Windows reads PNG images in icons since
# Vista, and its Explorer is what shows this size. The window and the taskbar take the two smaller
# ones, kept as bitmaps as every icon reader knows them. imagemagick stores images below 256 pixels as
# bitmaps only, so the file is put together here; the PNG is 8-bit RGBA without metadata, so that a
# redraw gives the same bytes.
convert "$work/48.png" -strip -depth 8 -define png:compression-level=9 "PNG32:$work/48-compressed.png"
python3 - "$work/bitmaps.ico" "$work/48-compressed.png" app.ico <<'PY'
import struct, sys
bitmaps, png = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
count = struct.unpack("<H", bitmaps[4:6])[0]
entries = [list(struct.unpack("<BBBBHHII", bitmaps[6 + 16 * i : 22 + 16 * i])) for i in range(count)]
images = [bitmaps[entry[7] : entry[7] + entry[6]] for entry in entries]
width, height = struct.unpack(">II", png[16:24])
entries.append([width, height, 0, 0, 1, 32, len(png), 0])
images.append(png)
offset = 6 + 16 * len(entries)
table = b""
for entry, image in zip(entries, images):
    entry[7] = offset
    table += struct.pack("<BBBBHHII", *entry)
    offset += len(image)
with open(sys.argv[3], "wb") as icon:
    icon.write(struct.pack("<HHH", 0, 1, len(entries)) + table + b"".join(images))
PY
