"""Polygon oracle: rastertool's polygon renderers against exact coverage.

Random star-shaped rings of one orientation are filled together. The region is their
union under the non-zero rule and their symmetric difference under the even-odd rule;
shapely gives the exact area of the region in every pixel (or sub-pixel, at triple width).
The renderers accumulate signed area per pixel, which equals the exact area wherever at
most one ring boundary passes through the pixel: only those pixels are compared.

Whole-pixel renderers: the alpha must lie within one GammaTable step of the exact alpha
(VPR), within two (VPR2, VPR2X). Sub-pixel renderers: each channel weight must match the
box filter of the sub-pixel weights (and, for LCD2, the second box filter, read one
sub-pixel further right) over exact sub-pixel coverage, within 2.
Argument 1: the rastertool executable.
"""
import functools
import math
import random
import subprocess
import sys

import numpy as np
from shapely.geometry import Polygon, box
from shapely.ops import unary_union
from shapely.prepared import prep

TOOL = sys.argv[1]
W, H = 36, 28
GAMMA = [round(((i / 255.0) ** 1.6) * 255.0) for i in range(256)]
failures = []


def random_ring(rng):
    cx, cy = rng.uniform(-4, W + 4), rng.uniform(-4, H + 4)
    n = rng.randint(3, 9)
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(n))
    pts = []
    for a in angles:
        r = rng.uniform(2, 14)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def region(rings, rule):
    polys = [Polygon(r).buffer(0) for r in rings]
    if rule == "nonzero":
        return unary_union(polys)
    return functools.reduce(lambda a, b: a.symmetric_difference(b), polys)


def coverage(geom, rings, sx, nx):
    """Exact coverage of boxes sx wide over nx columns, and whether each box meets at most
    one ring boundary."""
    cov = np.zeros((H, nx))
    ok = np.ones((H, nx), dtype=bool)
    bounds = [prep(Polygon(r).exterior) for r in rings]
    pg = prep(geom)
    for y in range(H):
        for x in range(nx):
            b = box(x * sx, y, (x + 1) * sx, y + 1)
            if not pg.intersects(b):
                continue
            if pg.contains(b):
                cov[y, x] = 1.0
            else:
                cov[y, x] = geom.intersection(b).area / sx
            ok[y, x] = sum(1 for e in bounds if e.intersects(b)) <= 1
    return cov, ok


def fold(c, rule):
    v = abs(math.floor(c * 65536))
    if rule == "nonzero":
        return min(v, 65536)
    v &= 0x1FFFF
    return v ^ 0x1FFFF if v >= 0x10000 else v


def run(kind, rule, rings, clip=None):
    lines = ["%d %d %s %s FFFFFFFF" % (W, H, kind, rule) + ("" if clip is None else " %.9g %.9g %.9g %.9g" % clip)]
    for r in rings:
        lines.append("%d %s" % (len(r), " ".join("%.9g %.9g" % p for p in r)))
    out = subprocess.run([TOOL, "polygons"], input=("\n".join(lines) + "\n").encode(), capture_output=True,
                         check=True).stdout
    head, _, raw = out.partition(b"\n")
    assert head.split() == [str(W).encode(), str(H).encode()], head
    return np.frombuffer(raw, dtype=np.uint8).reshape(H, W, 4)  # b, g, r, a


def check_whole(kind, rule, rings, cov, ok, px, label=""):
    tol = 1 if kind == "VPR" else 2
    bad = 0
    for y in range(H):
        for x in range(W):
            if not ok[y, x]:
                continue
            idx = (fold(cov[y, x], rule) * 65535) >> 24
            a = int(px[y, x, 3])
            # Blended over transparent black, the alpha channel weights itself: (a * a + 255) >> 8.
            lo, hi = [(g * g + 255) >> 8 for g in (GAMMA[max(idx - tol, 0)], GAMMA[min(idx + tol, 255)])]
            if not lo <= a <= hi:
                bad += 1
                if bad <= 3:
                    failures.append("%s %s%s pixel %d,%d alpha %d, exact coverage %.5f wants %d..%d" %
                                    (kind, rule, label, x, y, a, cov[y, x], lo, hi))
    return bad


lcd_compared = [0]


def check_lcd(kind, rule, cov3, ok3, px):
    bad = 0
    for y in range(H):
        w = [(fold(c, rule) * 255 * 86) >> 24 for c in cov3[y]] + [0] * 8
        nz = [i for i, c in enumerate(cov3[y]) if c != 0]
        if not nz:
            continue
        last = nz[-1]
        A = [GAMMA[(w[i] + (w[i - 1] if i >= 1 else 0) + (w[i - 2] if i >= 2 else 0)) & 255]
             for i in range(len(w))]
        shift = 0
        if kind == "LCD2":
            A = [(A[k] + (A[k - 1] if k >= 1 else 0) + (A[k - 2] if k >= 2 else 0)) // 3 for k in range(len(A))]
            shift = 1
        for x in range(W):
            idx = [3 * x + j + shift for j in range(4)]
            window = range(max(3 * x - 4, 0), min(3 * x + 8, 3 * W))
            if max(idx) > last or not all(ok3[y, i] for i in window):
                continue
            word = [A[i] for i in idx]  # alpha, red, green, blue weights
            lcd_compared[0] += 1
            if all(v == 255 for v in word):
                want = [255, 255, 255, 255]
            else:
                want = [(255 * v + 128) >> 8 for v in word]
            got = [int(px[y, x, 3]), int(px[y, x, 2]), int(px[y, x, 1]), int(px[y, x, 0])]
            if any(abs(g - e) > 2 for g, e in zip(got, want)):
                bad += 1
                if bad <= 3:
                    failures.append("%s %s pixel %d,%d got %s want %s" % (kind, rule, x, y, got, want))
    return bad


def main():
    rng = random.Random(20261213)
    compared = 0
    for trial in range(5):
        rings = [random_ring(rng) for _ in range(rng.randint(1, 3))]
        for rule in ("nonzero", "evenodd"):
            geom = region(rings, rule)
            cov, ok = coverage(geom, rings, 1.0, W)
            cov3, ok3 = coverage(geom, rings, 1.0 / 3.0, 3 * W)
            compared += int(ok.sum())
            for kind in ("VPR", "VPR2", "VPR2X"):
                check_whole(kind, rule, rings, cov, ok, run(kind, rule, rings))
            for kind in ("LCD", "LCD2"):
                check_lcd(kind, rule, cov3, ok3, run(kind, rule, rings))
    # Clip rectangles narrower and shorter than the rings, on and between pixel lines: the
    # coverage inside is that of the region cut by the clip, and nothing is drawn outside.
    clip_compared = 0
    for trial in range(6):
        rings = [random_ring(rng) for _ in range(rng.randint(1, 3))]
        l, t = rng.choice([0, 3, 4.5, rng.uniform(0, 12)]), rng.choice([0, 2, rng.uniform(0, 10)])
        r, b = rng.choice([W, 20, 17.5, rng.uniform(l + 3, W)]), rng.choice([H, 15, rng.uniform(t + 3, H)])
        clip = (l, t, r, b)
        for rule in ("nonzero", "evenodd"):
            geom = region(rings, rule)
            cut = geom.intersection(box(l, t, r, b))
            cov, ok = coverage(cut, rings + [[(l, t), (r, t), (r, b), (l, b)]], 1.0, W)
            clip_compared += int(ok.sum())
            outside = np.ones((H, W), dtype=bool)
            outside[int(math.floor(t)):int(math.ceil(b)), int(math.floor(l)):int(math.ceil(r))] = False
            for kind in ("VPR", "VPR2", "VPR2X"):
                px = run(kind, rule, rings, clip)
                check_whole(kind, rule, rings, cov, ok, px, " clip %s" % (clip,))
                drawn = np.argwhere(outside & (px[..., 3] != 0))
                if len(drawn):
                    failures.append("%s %s clip %s: %d pixels drawn outside, first at %s" %
                                    (kind, rule, clip, len(drawn), tuple(drawn[0][::-1])))
    if compared < 1000 or lcd_compared[0] < 1000 or clip_compared < 1000:
        failures.append("too few pixels compared: %d, %d" % (compared, lcd_compared[0]))
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("polygons: %d pixels compared per whole-pixel renderer, %d sub-pixel, %d clipped" %
          (compared, lcd_compared[0], clip_compared))


main()
