# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool dxf against an independent mapping: a DXF drawing written here pair by pair
(LINE, CIRCLE, ARC beside TEXT and LWPOLYLINE that must draw nothing, extents in the
header, CR LF endings) is drawn on a W x H bitmap; every dark pixel of the picture must lie
within two pixels of a shape the mapping (numpy) gives, each shape must be covered along its
length, and the printed objects must equal the mapping's integers."""
import math
import os
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
viewtool = build / "tools" / "viewtool"
W, H = 640, 480
minx, miny, maxx, maxy = -120.5, 40.25, 880.0, 790.0


def pairs(*p):
    return "".join(f"{c:>3}\r\n{v}\r\n" for c, v in p)


lines = [(-100.0, 60.0, 850.0, 780.0), (0.0, 700.0, 500.0, 100.0)]
circles = [(400.0, 400.0, 150.0), (700.0, 200.0, 60.0)]
arcs = [(200.0, 300.0, 120.0, 30.0, 200.0)]
text = pairs((0, "SECTION"), (2, "HEADER"), (9, "$EXTMIN"), (10, minx), (20, miny), (9, "$EXTMAX"), (10, maxx),
             (20, maxy), (0, "ENDSEC"), (0, "SECTION"), (2, "ENTITIES"))
for x1, y1, x2, y2 in lines:
    text += pairs((0, "LINE"), (8, "0"), (10, x1), (20, y1), (30, 0.0), (11, x2), (21, y2), (31, 0.0))
text += pairs((0, "TEXT"), (10, 10.0), (20, 10.0), (40, 50.0), (1, "LINE"))
text += pairs((0, "LWPOLYLINE"), (90, 2), (10, 0.0), (20, 0.0), (10, 800.0), (20, 0.0))
for cx, cy, r in circles:
    text += pairs((0, "CIRCLE"), (10, cx), (20, cy), (40, r))
for cx, cy, r, a, b in arcs:
    text += pairs((0, "ARC"), (10, cx), (20, cy), (40, r), (50, a), (51, b))
text += pairs((0, "ENDSEC"), (0, "EOF"))
Path("in.dxf").write_bytes(text.encode("ascii"))

out = run(viewtool, "dxf", "in.dxf", "out.png", W, H).stdout.decode().split("\n")

scale = min(H / (maxy - miny + 1), W / (maxx - minx + 1))
offy = H - int(np.trunc((maxy - miny) * scale))
tx = lambda x: int(np.trunc((x - minx) * scale))
ty = lambda y: H - int(np.trunc((y - miny) * scale)) - offy


def box(cx, cy, r):
    xa, xb = int(np.trunc((cx - minx - r) * scale)), int(np.trunc((cx - minx + r) * scale))
    ya = H - int(np.trunc((cy - miny - r) * scale)) - offy
    yb = H - int(np.trunc((cy - miny + r) * scale)) - offy
    return min(xa, xb), min(ya, yb), max(xa, xb), max(ya, yb)


want = [f"line {tx(a)} {ty(b)} {tx(c)} {ty(d)}" for a, b, c, d in lines]
want += ["ellipse %d %d %d %d" % box(*c) for c in circles]
want += ["arc %d %d %d %d" % box(cx, cy, r) for cx, cy, r, _, _ in arcs]
got = [" ".join(l.split()[:5]) for l in out if l and not l.startswith("result")]
expect(got == want, f"objects {got} != {want}")
expect("result ok" in out, "import result")

img = np.asarray(Image.open("out.png").convert("L")).astype(np.int32)
expect(img.shape == (H, W), f"size {img.shape}")
yy, xx = np.mgrid[0:H, 0:W]
dist = np.full((H, W), np.inf)


def seg(x1, y1, x2, y2):
    dx, dy = x2 - x1, y2 - y1
    t = np.clip(((xx - x1) * dx + (yy - y1) * dy) / max(dx * dx + dy * dy, 1e-9), 0, 1)
    return np.hypot(xx - (x1 + t * dx), yy - (y1 + t * dy))


def ellipse(b, a1=None, a2=None):
    cx, cy, rx, ry = (b[0] + b[2]) / 2, (b[1] + b[3]) / 2, (b[2] - b[0]) / 2, (b[3] - b[1]) / 2
    ts = np.linspace(0, 2 * np.pi, 2000)
    if a1 is not None:
        # DXF angles run counter-clockwise with y up: on the screen the arc goes from a1 to
        # a2 counter-clockwise, y turned down.
        s, e = math.radians(a1), math.radians(a2)
        if e < s:
            e += 2 * np.pi
        ts = np.linspace(s, e, 2000)
    px, py = cx + rx * np.cos(ts), cy - ry * np.sin(ts)
    # Near-circular boxes: the radial distance inside the swept angles, the ends' outside.
    r = (rx + ry) / 2
    ang = np.arctan2(-(yy - cy), xx - cx) % (2 * np.pi)
    d = np.abs(np.hypot(xx - cx, (yy - cy) * rx / max(ry, 1e-9)) - r) + abs(rx - ry)
    if a1 is not None:
        inside = ((ang - ts[0]) % (2 * np.pi)) <= (ts[-1] - ts[0])
        ends = np.minimum(np.hypot(xx - px[0], yy - py[0]), np.hypot(xx - px[-1], yy - py[-1]))
        d = np.where(inside, d, ends)
    return d, list(zip(px, py))


shapes = []
for a, b, c, d in lines:
    s = seg(tx(a), ty(b), tx(c), ty(d))
    n = int(max(abs(tx(c) - tx(a)), abs(ty(d) - ty(b))))
    shapes.append((s, [(tx(a) + (tx(c) - tx(a)) * k / n, ty(b) + (ty(d) - ty(b)) * k / n) for k in range(n + 1)]))
for c in circles:
    shapes.append(ellipse(box(*c)))
for cx, cy, r, a, b in arcs:
    shapes.append(ellipse(box(cx, cy, r), a, b))
for s, _ in shapes:
    dist = np.minimum(dist, s)

dark = img < 160
stray = dark & (dist > 2.5)
expect(not stray.any(), f"{int(stray.sum())} dark pixels away from every shape, first at "
       f"{tuple(np.argwhere(stray)[0]) if stray.any() else None}")
for i, (_, pts) in enumerate(shapes):
    inside = [(x, y) for x, y in pts if 1 <= x < W - 1 and 1 <= y < H - 1]
    covered = sum(1 for x, y in inside if img[int(round(y)) - 1:int(round(y)) + 2, int(round(x)) - 1:int(round(x)) + 2].min() < 200)
    expect(inside and covered >= 0.97 * len(inside), f"shape {i}: {covered} of {len(inside)} points drawn")

if failures:
    sys.exit(f"{len(failures)} check(s) failed")
print("viewtool dxf: all checks passed")
