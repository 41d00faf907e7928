#!/usr/bin/python3
"""An independent model of the selection mask's scanline polygon fill, midpoint ellipse,
rectangles and translation, written from the rules in plain Python lists.

Reads commands from stdin, one per line:
  mask W H BPP
  rect X1 Y1 X2 Y2 ALPHA
  ellipse CX CY W H ALPHA
  poly ALPHA x0 y0 x1 y1 ...        (x = 1048575 separates polygons)
  translate OX OY CUT               (prints "moved OX OY")
  sync                              (recompute the box from the pixels)
and finally prints the box "box X1 Y1 X2 Y2" and one line per row of pixel values
(1-bit: 0/1, 8-bit: 0..255) separated by blanks.
"""
import sys

MAXINT = 2**31 - 1
SEP = 1048575


class Mask:
    def __init__(self, w, h, bpp):
        self.w, self.h, self.bpp = w, h, bpp
        self.px = [[0] * w for _ in range(h)]
        self.x1 = self.y1 = MAXINT
        self.x2 = self.y2 = 0

    def empty(self):
        return self.x1 == MAXINT

    def clamp_box(self):
        if self.empty():
            return
        cl = lambda v, hi: max(0, min(v, hi))
        self.x1, self.x2 = cl(self.x1, self.w - 1), cl(self.x2, self.w - 1)
        self.y1, self.y2 = cl(self.y1, self.h - 1), cl(self.y2, self.h - 1)

    def span(self, alpha, x1, y, x2):
        if y < 0 or y >= self.h:
            return 0
        x1, x2 = max(x1, 0), min(x2, self.w - 1)
        if x2 < x1:
            return 0
        v = (1 if alpha == 1 else 0) if self.bpp == 1 else alpha & 0xFF
        for x in range(x1, x2 + 1):
            self.px[y][x] = v
        return x2 - x1 + 1

    def rect(self, x1, y1, x2, y2, alpha):
        for y in range(y1, y2 + 1):
            self.span(alpha, x1, y, x2)
        if x1 < self.x1:
            self.x1 = max(0, x1)
        if x2 > self.x2:
            self.x2 = min(self.w - 1, x2)
        if y1 < self.y1:
            self.y1 = max(0, y1)
        if y2 > self.y2:
            self.y2 = min(self.h - 1, y2)
        self.clamp_box()

    def ellipse(self, cx, cy, w, h, alpha):
        rx = int(w / 2)  # toward zero
        ry = int(h / 2)
        self.x1 = max(0, min(cx - rx, self.x1))
        self.x2 = min(self.w - 1, max(cx + rx, self.x2))
        self.y1 = max(0, min(cy - ry, self.y1))
        self.y2 = min(self.h - 1, max(cy + ry, self.y2))

        def two(x, y):
            self.span(alpha, cx - x, cy + y, cx + x)
            self.span(alpha, cx - x, cy - y, cx + x)

        if rx == 0 or ry == 0:  # a line: the midpoint steps would not advance
            for y in range(ry + 1):
                two(rx, y)
            return
        a2, b2 = rx * rx, ry * ry
        ta2, tb2 = 2 * a2, 2 * b2
        x, y = rx, 0
        dx, dy = (1 - 2 * rx) * b2, a2
        err, stopx, stopy = 0, tb2 * rx, 0
        while stopx >= stopy:
            two(x, y)
            y += 1
            stopy += ta2
            err += dy
            dy += ta2
            if 2 * err + dx > 0:
                x -= 1
                stopx -= tb2
                err += dx
                dx += tb2
        x, y = 0, ry
        dx, dy = b2, a2 * (1 - 2 * ry)
        err, stopx, stopy = 0, 0, ta2 * ry
        while stopy >= stopx:
            two(x, y)
            x += 1
            stopx += tb2
            err += dx
            dx += tb2
            if 2 * err + dy > 0:
                y -= 1
                stopy -= ta2
                err += dy
                dy += ta2

    def fill_polygon(self, alpha, pts):
        if alpha != 0:
            for x, y in pts:
                self.x1 = min(self.x1, x)
                self.y1 = min(self.y1, y)
                if x > self.x2:
                    self.x2 = x - 1
                if y > self.y2:
                    self.y2 = y - 1
        self.clamp_box()
        ys = [p[1] for p in pts]
        ymin, ymax = min(ys), max(ys)
        table = {}
        n = len(pts)
        for i in range(n):
            (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
            if ay == by:
                continue
            if ay > by:
                ax, ay, bx, by = bx, by, ax, ay
            edge = {"x": ax, "top": by, "dx": bx - ax, "dy": by - ay, "err": 0}
            table.setdefault(ay, []).insert(0, edge)
        active = []
        written = 0
        for y in range(ymin, ymax + 1):
            keep = []
            for e in active:
                if e["top"] == y:
                    continue
                if e["dx"] != 0:
                    q = int(e["dx"] / e["dy"])  # truncating division
                    e["x"] += q
                    e["err"] += 2 * (e["dx"] - q * e["dy"])
                    if e["err"] > e["dy"] or e["err"] < -e["dy"]:
                        if e["dx"] <= 0:
                            e["x"] -= 1
                            e["err"] += 2 * e["dy"]
                        else:
                            e["x"] += 1
                            e["err"] -= 2 * e["dy"]
                keep.append(e)
            active = keep
            for ne in table.get(y, []):
                pos = 0
                while pos < len(active):
                    e = active[pos]
                    if e["x"] > ne["x"] or (e["x"] == ne["x"] and ne["dy"] * e["dx"] >= ne["dx"] * e["dy"]):
                        break
                    pos += 1
                active.insert(pos, ne)
            for i in range(0, len(active) - 1, 2):
                l, r = active[i]["x"], active[i + 1]["x"] - 1
                if r >= l:
                    written += self.span(alpha, l, y, r)
        if written == 0:
            self.x1 = self.y1 = MAXINT
            self.x2 = self.y2 = 0

    def polygon(self, alpha, pts):
        cur = []
        for p in pts + [(SEP, 0)]:
            if p[0] == SEP:
                if cur:
                    self.fill_polygon(alpha, cur)
                cur = []
            else:
                cur.append(p)

    def sync(self):
        self.x1 = self.y1 = MAXINT
        self.x2 = self.y2 = 0
        for y in range(self.h):
            for x in range(self.w):
                if self.px[y][x]:
                    self.x1, self.y1 = min(self.x1, x), min(self.y1, y)
                    self.x2, self.y2 = max(self.x2, x), max(self.y2, y)

    def translate(self, ox, oy, cut):
        if self.empty():
            self.sync()
        if self.empty():
            return ox, oy
        if cut:
            if self.x1 + ox < 0:
                self.x1 = -ox
            if self.y1 + oy < 0:
                self.y1 = -oy
            if self.x2 + ox >= self.w:
                self.x2 = self.w - 1 - ox
            if self.y2 + oy >= self.h:
                self.y2 = self.h - 1 - oy
        else:
            if self.x1 + ox < 0:
                ox = -self.x1
            elif self.x2 + ox >= self.w:
                ox = self.w - 1 - self.x2
            if self.y1 + oy < 0:
                oy = -self.y1
            elif self.y2 + oy >= self.h:
                oy = self.h - 1 - self.y2
        if ox == 0 and oy == 0:
            return ox, oy
        if self.bpp == 1 and (self.x2 < self.x1 or self.y2 < self.y1):
            self.px = [[0] * self.w for _ in range(self.h)]
            self.x1 = self.y1 = MAXINT
            self.x2 = self.y2 = 0
            return ox, oy
        old = self.px
        self.px = [[0] * self.w for _ in range(self.h)]
        for y in range(self.y1, self.y2 + 1):
            for x in range(self.x1, self.x2 + 1):
                tx, ty = x + ox, y + oy
                if 0 <= tx < self.w and 0 <= ty < self.h and 0 <= x < self.w and 0 <= y < self.h:
                    self.px[ty][tx] = old[y][x]
        cl = lambda v, hi: max(0, min(v, hi))
        self.x1, self.x2 = cl(self.x1 + ox, self.w - 1), cl(self.x2 + ox, self.w - 1)
        self.y1, self.y2 = cl(self.y1 + oy, self.h - 1), cl(self.y2 + oy, self.h - 1)
        return ox, oy


def main():
    m = None
    out = []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        cmd, a = f[0], [int(v) for v in f[1:]]
        if cmd == "mask":
            m = Mask(*a)
        elif cmd == "rect":
            m.rect(*a)
        elif cmd == "ellipse":
            m.ellipse(*a)
        elif cmd == "poly":
            pts = [(a[i], a[i + 1]) for i in range(1, len(a) - 1, 2)]
            m.polygon(a[0], pts)
        elif cmd == "translate":
            ox, oy = m.translate(a[0], a[1], a[2] != 0)
            out.append("moved %d %d" % (ox, oy))
        elif cmd == "sync":
            m.sync()
    out.append("box %d %d %d %d" % (m.x1, m.y1, m.x2, m.y2))
    for row in m.px:
        out.append(" ".join(str(v) for v in row))
    print("\n".join(out))


main()
