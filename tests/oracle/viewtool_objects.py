# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool shot --objects: a drawing written by ezdxf (extents in its header, lines, a
circle, a text that must draw nothing) over a photo written by PIL. The printed objects must
equal the mapping of the drawing onto the photo (scale to fit, Y turned downward); each
mapped line must show red along its whole length in the frame, and every pixel farther than
three pixels from every shape must equal the frame of the photo alone."""
import os
import sys
from pathlib import Path

import ezdxf
import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
viewtool = build / "tools" / "viewtool"
W, H = 320, 240
minx, miny, maxx, maxy = -50.0, 10.0, 1550.0, 1210.0

# A photo-like picture: smooth colour ramps and soft noise, stored as JPEG.
yy, xx = np.mgrid[0:H, 0:W]
rng = np.random.default_rng(82)
photo = np.stack([60 + xx * 120 / W, 90 + yy * 100 / H, 140 - xx * 60 / W], axis=2)
photo = np.clip(photo + rng.normal(0, 6, photo.shape), 0, 255).astype(np.uint8)
Image.fromarray(photo).save("photo.jpg", quality=92)

doc = ezdxf.new("R2010")
msp = doc.modelspace()
# ezdxf writes the header's extents from the model space's when it saves.
msp.dxf.extmin = (minx, miny, 0)
msp.dxf.extmax = (maxx, maxy, 0)
lines = [(0.0, 100.0, 1500.0, 1100.0), (200.0, 1150.0, 1400.0, 60.0), (-40.0, 600.0, 1540.0, 600.0)]
for x1, y1, x2, y2 in lines:
    msp.add_line((x1, y1), (x2, y2))
circle = (800.0, 650.0, 300.0)
msp.add_circle(circle[:2], circle[2])
msp.add_text("IGNORED", dxfattribs={"height": 80}).set_placement((100, 100))
doc.saveas("drawing.dxf")

scale = min(H / (maxy - miny + 1), W / (maxx - minx + 1))
offy = H - int(np.trunc((maxy - miny) * scale))
tx = lambda x: int(np.trunc((x - minx) * scale))
ty = lambda y: H - int(np.trunc((y - miny) * scale)) - offy
want_lines = [(tx(a), ty(b), tx(c), ty(d)) for a, b, c, d in lines]
cx, cy, r = circle
xa, xb = tx(cx - r), tx(cx + r)
ya, yb = ty(cy - r), ty(cy + r)
want_circle = (min(xa, xb), min(ya, yb), max(xa, xb), max(ya, yb))


def shot(*extra):
    out = run(viewtool, "shot", *extra, "--size", f"{W}x{H}").stdout.decode().split("\n")
    return out


def geometry(out):
    for l in out:
        if l.startswith("offset "):
            return tuple(int(v) for v in l.split()[1:3])
    raise AssertionError("no offset line")


base_out = shot("photo.jpg", "base.png")
base = np.asarray(Image.open("base.png").convert("RGB")).astype(np.int32)
out = shot("photo.jpg", "drawn.png", "--objects", "drawing.dxf", "--dump")
drawn = np.asarray(Image.open("drawn.png").convert("RGB")).astype(np.int32)
ox, oy = geometry(out)
expect(geometry(base_out) == (ox, oy), "the objects move the image")

objs = [l.split() for l in out if l.startswith("object ")]
expect(f"objects {len(lines) + 1}" in out, f"object count: {[l for l in out if l.startswith('objects')]}")
got_lines = [tuple(int(v) for v in o[3:7]) for o in objs if o[2] == "line"]
expect(got_lines == want_lines, f"lines {got_lines} != {want_lines}")
got_ell = [tuple(int(v) for v in o[3:7]) for o in objs if o[2] == "ellipse"]
expect(got_ell == [want_circle], f"circle {got_ell} != {want_circle}")
expect(all(o[8] == "ff0000" for o in objs), "pen colour")

# Distance of every frame pixel to the shapes, in frame coordinates.
fy, fx = np.mgrid[0:drawn.shape[0], 0:drawn.shape[1]]


def seg_dist(x1, y1, x2, y2):
    x1, y1, x2, y2 = x1 + ox, y1 + oy, x2 + ox, y2 + oy
    dx, dy = x2 - x1, y2 - y1
    t = np.clip(((fx - x1) * dx + (fy - y1) * dy) / max(dx * dx + dy * dy, 1e-9), 0, 1)
    return np.hypot(fx - (x1 + t * dx), fy - (y1 + t * dy))


b = want_circle
ecx, ecy, erx, ery = (b[0] + b[2]) / 2 + ox, (b[1] + b[3]) / 2 + oy, (b[2] - b[0]) / 2, (b[3] - b[1]) / 2
ts = np.linspace(0, 2 * np.pi, 1500)
dist = np.full(drawn.shape[:2], np.inf)
for l in want_lines:
    dist = np.minimum(dist, seg_dist(*l))
pts = np.stack([ecx + erx * np.cos(ts), ecy + ery * np.sin(ts)], axis=1)
for px, py in pts[::3]:
    dist = np.minimum(dist, np.hypot(fx - px, fy - py))

far = dist > 3
diff = np.abs(drawn - base).max(axis=2)
expect(int(diff[far].max(initial=0)) == 0, f"pixels away from the drawing changed: {int(np.count_nonzero(diff[far]))}")

redness = lambda im: im[..., 0] - (im[..., 1] + im[..., 2]) // 2
gain = redness(drawn) - redness(base)
for l in want_lines:
    x1, y1, x2, y2 = l
    n = max(abs(x2 - x1), abs(y2 - y1))
    missing = 0
    for k in range(2, n - 1):
        px, py = x1 + (x2 - x1) * k / n + ox, y1 + (y2 - y1) * k / n + oy
        if not (0 <= px < drawn.shape[1] and 0 <= py < drawn.shape[0]):
            continue
        near = np.hypot(fx - px, fy - py) <= 1.5
        if gain[near].max() < 60:
            missing += 1
    expect(missing == 0, f"line {l}: {missing} points without red")
expect(int(gain[dist <= 1].mean()) > 40, "the drawing is hardly red")
sys.exit(1 if failures else 0)
