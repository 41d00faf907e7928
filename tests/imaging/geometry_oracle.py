"""Checks the geometry routines' answers written by IEGeometryTest against independent
models: shapely for point-in-polygon and distances, numpy for Bezier points, and small
Python versions of the fitting and zoom-step rules. Argument: the case file, one case per
line, "kind args... | our results". Prints each mismatch; exits 1 when there is one."""
import sys

import numpy as np
from shapely.geometry import LinearRing, LineString, Point, Polygon

bad = []


def fit_rect(iw, ih, bw, bh, bl, bt, enlarge, shrink, chorz, cvert, crop, fill):
    if 0 in (iw, ih, bw, bh):
        return (bl, bt, 0, 0)
    by_width = iw / bw > ih / bh
    if fill:
        by_width = not by_width
    w, h = iw, ih
    larger = iw > bw if by_width else ih > bh
    if (larger and shrink) or (not larger and enlarge):
        if by_width:
            if crop <= 0:
                s = bw / iw
            else:
                s = 1000 if crop == 100 else bw / ((100 - crop) * iw / 100)
                if round(ih * s) > bh:
                    s = bh / ih
        else:
            if crop <= 0:
                s = bh / ih
            else:
                s = 1000 if crop == 100 else bh / ((100 - crop) * ih / 100)
                if round(iw * s) > bw:
                    s = bw / iw
        w, h = round(iw * s), round(ih * s)
    left = bl + (int(bw / 2 - w / 2) if chorz else 0)
    top = bt + (int(bh / 2 - h / 2) if cvert else 0)
    return (left, top, left + w, top + h)


def zoom_step(zin, snap, zoom):
    import math
    if not zin and zoom < 6:
        new = 1
    else:
        v = zoom + 1 if zin else zoom - 1
        step = 5 if v < 26 else (100 if v >= 300 else 25)
        new = math.floor(v / step) * step + (step if zin else 0)
    if snap > 0 and snap != zoom and int(snap) != int(zoom):
        lo, hi = sorted((int(zoom), int(new)))
        if lo < int(snap) < hi:
            return snap
    return new


for line in open(sys.argv[1]):
    args, ours = line.split("|")
    kind, *a = args.split()
    ours = ours.split()
    if kind == "fit":
        v = [int(x) for x in a]
        want = fit_rect(*v[:6], *[bool(x) for x in v[6:10]], v[10], bool(v[11]))
        if tuple(int(x) for x in ours) != want:
            bad.append(f"{line.strip()} want {want}")
    elif kind == "zoom":
        want = zoom_step(a[0] == "1", float(a[1]), float(a[2]))
        if abs(float(ours[0]) - want) > 1e-9:
            bad.append(f"{line.strip()} want {want}")
    elif kind == "poly":
        x, y, *c = [int(v) for v in a]
        pts = list(zip(c[0::2], c[1::2]))
        pg, pt = Polygon(pts), Point(x, y)
        if pg.boundary.distance(pt) < 1e-9:
            continue  # on the outline: the crossing rule and shapely may differ by design
        if pg.contains(pt) != (ours[0] == "1"):
            bad.append(f"{line.strip()} want {int(pg.contains(pt))}")
    elif kind == "seg":
        x, y, x1, y1, x2, y2 = [float(v) for v in a]
        want = LineString([(x1, y1), (x2, y2)]).distance(Point(x, y)) if (x1, y1) != (x2, y2) else \
            Point(x1, y1).distance(Point(x, y))
        if abs(float(ours[0]) - want) > 1e-6 * max(1, want):
            bad.append(f"{line.strip()} want {want}")
    elif kind == "polyline":
        closed, zx, zy, ox, oy, px, py, *c = [float(v) for v in a]
        pts = [(round(cx * zx + ox), round(cy * zy + oy)) for cx, cy in zip(c[0::2], c[1::2])]
        geom = LinearRing(pts) if closed else LineString(pts)
        want = geom.distance(Point(px, py))
        if abs(float(ours[0]) - want) > 1e-6 * max(1, want):
            bad.append(f"{line.strip()} want {want}")
    elif kind == "bezier":
        n, *c = [int(v) for v in a]
        p = np.array(c, dtype=np.float64).reshape(4, 2)
        t = np.arange(1, n + 1, dtype=np.float64) / n
        u = 1 - t
        w = np.stack([u ** 3, 3 * u * u * t, 3 * u * t * t, t ** 3], axis=1)
        want = np.rint(w @ p).astype(np.int64).ravel().tolist()
        if [int(v) for v in ours] != want:
            bad.append(f"{line.strip()} want {want}")
    else:
        bad.append("unknown case " + kind)

for b in bad[:40]:
    print("FAIL:", b)
sys.exit(1 if bad else 0)
