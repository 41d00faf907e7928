#!/usr/bin/python3
"""Draws data/DefaultSourceImg.png, the picture recipe previews render when a recipe's own
source names no file: a landscape (sky, sun, hills, lake, a tree) in clear colours, so every
effect shows what it does. Run it again after changing the drawing.

Usage: scripts/draw-default-source.py [OUT.png]
"""
import io
import os
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import safe_save  # noqa: E402

W, H = 480, 320


def draw():
    img = Image.new("RGB", (W, H))
    d = ImageDraw.Draw(img)
    # Sky: a vertical gradient from deep to pale blue.
    for y in range(H):
        t = y / (H - 1)
        d.line([(0, y), (W, y)], fill=(int(40 + 150 * t), int(90 + 130 * t), int(200 + 50 * t)))
    d.ellipse([340, 40, 410, 110], fill=(255, 214, 70))
    # Hills, back to front.
    d.polygon([(0, 210), (90, 150), (200, 200), (300, 140), (420, 190), (W, 170), (W, H), (0, H)],
              fill=(70, 130, 80))
    d.polygon([(0, 250), (140, 200), (260, 245), (380, 215), (W, 240), (W, H), (0, H)], fill=(95, 165, 70))
    # A lake with a lighter rim.
    d.ellipse([60, 255, 300, 310], fill=(60, 120, 190), outline=(170, 210, 240), width=3)
    # A tree: trunk and crown.
    d.rectangle([392, 200, 404, 262], fill=(100, 64, 35))
    d.ellipse([362, 150, 434, 222], fill=(35, 110, 45))
    # A red house for a strong warm colour.
    d.rectangle([180, 215, 230, 255], fill=(200, 50, 40))
    d.polygon([(174, 217), (205, 190), (236, 217)], fill=(120, 40, 30))
    d.rectangle([198, 235, 210, 255], fill=(60, 35, 20))
    return img


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data",
                                                             "DefaultSourceImg.png")
    # The picture replaces OUT only whole (a full disk leaves the old one).
    png = io.BytesIO()
    draw().save(png, "PNG", optimize=True)
    try:
        safe_save.save(out, png.getvalue())
    except OSError as e:
        print("draw-default-source: cannot write %s: %s" % (out, e.strerror or e), file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
