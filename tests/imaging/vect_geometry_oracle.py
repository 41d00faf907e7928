#!/usr/bin/python3
"""Independent models of the vector view's DXF mapping and geometry.

dxf DIR SEED: writes DXF drawings with group codes written by hand (random extents, padded
codes, LF or CR LF, entities that must be skipped, codes in shuffled order) into DIR and
prints, per drawing, "file NAME W H" and the expected objects "KIND x1 y1 x2 y2 a1 a2"
(numpy truncation), then "end".

geom SEED: prints random polygons ("poly n x y ...") each followed by its expected measures
("len", "area", "centroid") and the simplification to a point limit ("simp max n x y ..."),
and random masks ("alpha w h feather smooth v...") followed by the feathered and smoothed
plane ("want v...").
"""
import math
import os
import random
import sys

import numpy as np


def trunc(v):
    return int(np.trunc(np.float64(v)))


def dxf(outdir, seed):
    rng = random.Random(seed)
    for n in range(40):
        W, H = rng.randint(1, 1500), rng.randint(1, 1500)
        header = rng.random() < 0.8
        minx, miny = (rng.uniform(-500, 500), rng.uniform(-500, 500)) if header else (0.0, 0.0)
        maxx, maxy = ((minx + rng.uniform(1, 3000), miny + rng.uniform(1, 3000)) if header else (1000.0, 1000.0))
        nl = "\r\n" if rng.random() < 0.5 else "\n"
        pad = rng.random() < 0.5
        lines = []

        def pair(code, value):
            c = str(code)
            lines.append(("%3s" % c) if pad else c)
            lines.append(value)

        def num(v):
            return repr(float(v))

        scale = min(H / (maxy - miny + 1), W / (maxx - minx + 1))
        offy = H - trunc((maxy - miny) * scale)
        mx = lambda x: trunc((x - minx) * scale)
        my = lambda y: H - trunc((y - miny) * scale) - offy
        want = []
        if header:
            pair(0, "SECTION"); pair(2, "HEADER")
            pair(9, "$ACADVER"); pair(1, "AC1009")
            pair(9, "$EXTMIN"); pair(10, num(minx)); pair(20, num(miny)); pair(30, "0.0")
            pair(9, "$EXTMAX"); pair(10, num(maxx)); pair(20, num(maxy)); pair(30, "0.0")
            pair(0, "ENDSEC")
        pair(0, "SECTION"); pair(2, "TABLES"); pair(0, "LINE"); pair(10, "1"); pair(20, "2"); pair(11, "3"); pair(21, "4")
        pair(0, "ENDSEC")
        pair(0, "SECTION"); pair(2, "ENTITIES")
        for e in range(rng.randint(0, 12)):
            kind = rng.choice(["LINE", "CIRCLE", "ARC", "TEXT", "LWPOLYLINE", "INSERT", "POLYLINE"])
            pair(0, kind)
            pair(8, "layer%d" % e)
            rx = lambda: rng.uniform(minx, maxx)
            ry = lambda: rng.uniform(miny, maxy)
            if kind == "LINE":
                x1, y1, x2, y2 = rx(), ry(), rx(), ry()
                codes = [(10, x1), (20, y1), (11, x2), (21, y2), (30, 0), (31, 0)]
                rng.shuffle(codes)
                for c, v in codes:
                    pair(c, num(v))
                want.append("1 %d %d %d %d" % (mx(x1), my(y1), mx(x2), my(y2)))
            elif kind in ("CIRCLE", "ARC"):
                cx, cy, r = rx(), ry(), rng.uniform(0, 300)
                codes = [(10, cx), (20, cy), (40, r), (30, 0)]
                if kind == "ARC":
                    a, b = rng.uniform(0, 360), rng.uniform(0, 360)
                    codes += [(50, a), (51, b)]
                rng.shuffle(codes)
                for c, v in codes:
                    pair(c, num(v))
                xa, xb = trunc((cx - minx - r) * scale), trunc((cx - minx + r) * scale)
                ya, yb = (H - trunc((cy - miny - r) * scale) - offy, H - trunc((cy - miny + r) * scale) - offy)
                box = "%d %d %d %d" % (min(xa, xb), min(ya, yb), max(xa, xb), max(ya, yb))
                if kind == "CIRCLE":
                    want.append("3 " + box)
                else:
                    want.append("4 %s %.9f %.9f" % (box, 2 * math.pi - a * math.pi / 180, 2 * math.pi - b * math.pi / 180))
            else:
                # Entities without line work; their coordinates use the codes of the others.
                for c in (10, 20, 11, 21, 40):
                    pair(c, num(rng.uniform(0, 100)))
                if kind == "TEXT":
                    pair(1, "LINE")
        pair(0, "ENDSEC")
        pair(0, "EOF")
        name = os.path.join(outdir, "d%02d.dxf" % n)
        with open(name, "wb") as f:
            f.write((nl.join(lines) + nl).encode("latin-1"))
        print("file", name, W, H)
        for w in want:
            print(w)
    print("end")


def simplify(p, t):
    if len(p) <= 2:
        return list(p)
    t2 = t * t
    r = [p[0]]
    for q in p[1:-1]:
        if (q[0] - r[-1][0]) ** 2 + (q[1] - r[-1][1]) ** 2 >= t2:
            r.append(q)
    r.append(p[-1])
    keep = [False] * len(r)
    keep[0] = keep[-1] = True

    def segd(q, a, b):
        x, y = float(a[0]), float(a[1])
        dx, dy = b[0] - x, b[1] - y
        if dx or dy:
            u = ((q[0] - x) * dx + (q[1] - y) * dy) / (dx * dx + dy * dy)
            if u > 1:
                x, y = b
            elif u > 0:
                x, y = x + dx * u, y + dy * u
        return (q[0] - x) ** 2 + (q[1] - y) ** 2

    def dp(i, j):
        best, at = -1.0, 0
        for k in range(i + 1, j):
            d = segd(r[k], r[i], r[j])
            if d > best:
                best, at = d, k
        if best > t2:
            keep[at] = True
            dp(i, at)
            dp(at, j)

    dp(0, len(r) - 1)
    return [q for q, k in zip(r, keep) if k]


def feather(a, f):
    a = a.astype(np.int64).copy()
    step = max(256 // f, 1)

    def sweep(v):
        run = 0
        for i in range(len(v)):
            c = v[i]
            if run < c:
                run = min(run + step, 255)
                v[i] = run
            else:
                run = c
    h, w = a.shape
    for y in range(h):
        row = a[y]
        sweep(row)
        rev = row[::-1].copy(); sweep(rev); a[y] = rev[::-1]
    for x in range(w):
        col = a[:, x].copy(); sweep(col)
        rev = col[::-1].copy(); sweep(rev); a[:, x] = rev[::-1]
    return a


def smooth(a):
    a = a.copy()
    h, w = a.shape
    for y in range(h):
        for x in range(w):
            if a[y, x] > 0:
                s = (a[y, max(x - 1, 0)] + a[y, min(x + 1, w - 1)] + a[max(y - 1, 0), x] + a[min(y + 1, h - 1), x])
                a[y, x] = s >> 2
    return a


def geom(seed):
    rng = random.Random(seed)
    for n in range(60):
        k = rng.randint(0, 40)
        if rng.random() < 0.5:
            # a star-shaped polygon: angles in order around a centre
            cx, cy = rng.randint(-300, 300), rng.randint(-300, 300)
            angs = sorted(rng.uniform(0, 2 * math.pi) for _ in range(k))
            pts = [(cx + int(rng.uniform(5, 200) * math.cos(a)), cy + int(rng.uniform(5, 200) * math.sin(a))) for a in angs]
        else:
            pts = [(rng.randint(-50, 50), rng.randint(-50, 50)) for _ in range(k)]
        print("poly", len(pts), " ".join("%d %d" % q for q in pts))
        cx_, cy_ = rng.choice([1.0, 0.5, 2.54]), rng.choice([1.0, 0.25, 3.0])
        x = np.array([q[0] for q in pts], dtype=np.float64)
        y = np.array([q[1] for q in pts], dtype=np.float64)
        length = float(np.sum(np.hypot(np.diff(x) * cx_, np.diff(y) * cy_))) if k > 1 else 0.0
        area = abs(float(np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))) * cx_ * cy_ / 2 if k else 0.0
        # centroid with numpy's rolled arrays (j the previous point)
        xj, yj = np.roll(x, 1), np.roll(y, 1)
        m = xj * y - x * yj
        a2 = float(np.sum(m))
        cen = (0, 0) if a2 == 0 else (trunc(float(np.sum(m * (xj + x))) / (3 * a2)), trunc(float(np.sum(m * (y + yj))) / (3 * a2)))
        print("coef %r %r" % (cx_, cy_))
        print("len %.9f" % length)
        print("area %.9f" % area)
        print("centroid %d %d" % cen)
        mp = rng.choice([-3, 0, 1, 2, 3, 5, 10, 1000])
        cur, t = list(pts), 0.1
        while True:
            cur = simplify(cur, t)
            t += 0.1
            if len(cur) <= max(mp, 2):
                break
        print("simp", mp, len(cur), " ".join("%d %d" % q for q in cur))
    for n in range(12):
        w, h = rng.randint(1, 30), rng.randint(1, 30)
        a = np.zeros((h, w), dtype=np.int64)
        for _ in range(rng.randint(1, 3)):
            x1, y1 = rng.randint(0, w - 1), rng.randint(0, h - 1)
            a[y1:rng.randint(y1 + 1, h), x1:rng.randint(x1 + 1, w)] = 255
        f = rng.choice([0, 1, 3, 4, 64, 255, 256, 300, 100000])
        sm = rng.random() < 0.5
        print("alpha", w, h, f, int(sm), " ".join(str(v) for v in a.ravel()))
        b = feather(a, f) if f > 0 else a
        if sm:
            b = smooth(b)
        print("want", " ".join(str(v) for v in b.ravel()))
    print("end")


if __name__ == "__main__":
    if sys.argv[1] == "dxf":
        dxf(sys.argv[2], int(sys.argv[3]))
    else:
        geom(int(sys.argv[2]))
