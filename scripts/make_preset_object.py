#!/usr/bin/python3
"""Draws resources/RCDATA/BitmapFXToolboxPreset_Object: the 120 x 90 sample picture the
mask and frame presets render their thumbnails on (sky, sun, hills, a tree)."""
import io
import os
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import safe_save  # noqa: E402

W, H = 120, 90
img = Image.new("RGBA", (W, H))
d = ImageDraw.Draw(img)
for y in range(H):
    t = y / (H - 1)
    d.line([(0, y), (W, y)], fill=(int(70 + 110 * t), int(130 + 90 * t), int(220 + 30 * t), 255))
d.ellipse([84, 10, 104, 30], fill=(255, 220, 90, 255))
d.polygon([(0, 62), (30, 44), (62, 58), (92, 40), (120, 54), (120, 90), (0, 90)], fill=(70, 140, 60, 255))
d.polygon([(0, 76), (40, 64), (80, 74), (120, 66), (120, 90), (0, 90)], fill=(40, 105, 45, 255))
d.rectangle([24, 52, 28, 70], fill=(100, 70, 40, 255))
d.ellipse([14, 34, 38, 58], fill=(30, 90, 35, 255))
# The picture replaces OUT only whole (a full disk leaves the old one).
out = sys.argv[1] if len(sys.argv) > 1 else "BitmapFXToolboxPreset_Object"
png = io.BytesIO()
img.save(png, "PNG")
try:
    safe_save.save(out, png.getvalue())
except OSError as e:
    print("make_preset_object: cannot write %s: %s" % (out, e.strerror or e), file=sys.stderr)
    sys.exit(1)
