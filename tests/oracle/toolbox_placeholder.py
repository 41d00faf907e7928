#!/usr/bin/python3
"""Checks a thumbnail placeholder PNG against PIL's rendering of the same DejaVu Sans glyph.

Usage: toolbox_placeholder.py PNG HEXCODE    (prints "ok", else what is wrong)

The placeholder is W x H, transparent but the glyph, drawn in black at the cell height
round(H * 0.6) (ascent + descent), at x = (W - advance) div 2, y = (H - cell) div 2.
Checked: every visible pixel is black; the ink area (sum of alpha) is within 15 % of
PIL's; the ink's centre of mass lies within a pixel of where PIL's glyph would put it.
"""
import sys

import numpy
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def font_for_cell(cell):
    best = None
    for size in range(1, 4 * cell + 4):
        f = ImageFont.truetype(FONT, size)
        a, d = f.getmetrics()
        if best is None or abs(a + d - cell) < abs(best[1] - cell):
            best = (f, a + d)
    return best[0]


def centroid(alpha):
    total = alpha.sum()
    ys, xs = numpy.indices(alpha.shape)
    return (xs * alpha).sum() / total, (ys * alpha).sum() / total, total / 255.0


def main():
    img = Image.open(sys.argv[1]).convert("RGBA")
    glyph = chr(int(sys.argv[2], 16))
    w, h = img.size
    px = numpy.asarray(img).astype(numpy.float64)
    alpha = px[:, :, 3]
    problems = []
    visible = alpha > 0
    if not visible.any():
        print("no ink")
        return
    if (px[:, :, :3][visible] > 0).any():
        problems.append("ink not black")
    cell = int(round(h * 0.6))
    font = font_for_cell(cell)
    adv = int(round(font.getlength(glyph)))
    asc, desc = font.getmetrics()
    ref = Image.new("L", (w * 2 + 4 * cell, h * 2 + 4 * cell), 0)
    ImageDraw.Draw(ref).text((0, 0), glyph, font=font, fill=255)
    rx, ry, rarea = centroid(numpy.asarray(ref).astype(numpy.float64))
    ox, oy, area = centroid(alpha)
    ex, ey = (w - adv) // 2 + rx, (h - (asc + desc)) // 2 + ry
    if abs(area - rarea) > 0.15 * rarea:
        problems.append("ink area %.1f, PIL %.1f" % (area, rarea))
    if abs(ox - ex) > 1.0 or abs(oy - ey) > 1.0:
        problems.append("ink centre (%.2f, %.2f), expected (%.2f, %.2f)" % (ox, oy, ex, ey))
    print("; ".join(problems) if problems else "ok")


main()
