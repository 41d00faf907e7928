"""Micro-tile oracle: a Python model of the changed-area tiles checked against rastertool.

The model: an area is cut into 32 x 32 tiles, (extent div 32) + 1 of them per axis. Each
tile keeps one rectangle relative to it (right and bottom exclusive), packed as
Left << 24 | Top << 16 | Right << 8 | Bottom: 0 is empty, 0x2020 (0, 0, 32, 32) full.
Adding a rectangle (clipped to the area) makes each covered tile the union of its rectangle
and the part inside it; a full tile stays full, an empty part changes nothing; rounding to
whole tiles makes every touched tile full. A line change is a chain of segments of at most
one tile, each the bounds of its two ends widened by twice the pen width on every side
(plus the end pixel). Uniting sets unites tile by tile. The rectangles a set turns into must
cover exactly the pixels of its tiles' rectangles (of the whole used tiles when rounding),
cut to the area, without overlapping, and never outnumber the used tiles.

Usage: raster_microtiles.py PATH-TO-rastertool
"""
import random
import subprocess
import sys

import numpy as np

TOOL = sys.argv[1]
FULL = 0x2020


def pack(l, t, r, b):
    return (l << 24) | (t << 16) | (r << 8) | b


def unpack(v):
    return v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255


def union_tile(dst, src):
    if src == 0 or dst == FULL:
        return dst
    if dst == 0:
        return src
    a, b = unpack(dst), unpack(src)
    return pack(min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


class Tiles:
    def __init__(self, bounds):
        self.bounds = bounds
        l, t, r, b = bounds
        self.cols = (max(0, r - l) >> 5) + 1
        self.rows = (max(0, b - t) >> 5) + 1
        self.clear()

    def clear(self):
        self.tiles = [[0] * self.cols for _ in range(self.rows)]
        self.used = [self.cols, self.rows, 0, 0]

    def grow_used(self, c0, r0, c1, r1):
        u = self.used
        self.used = [min(u[0], c0), min(u[1], r0), max(u[2], c1), max(u[3], r1)]

    def add_rect(self, rect, whole):
        bl, bt, br, bb = self.bounds
        l, t = max(rect[0], bl) - bl, max(rect[1], bt) - bt
        r, b = min(rect[2], br) - bl, min(rect[3], bb) - bt
        if r <= l or b <= t:
            return
        c0, c1, r0, r1 = l >> 5, (r - 1) >> 5, t >> 5, (b - 1) >> 5
        for row in range(r0, r1 + 1):
            for col in range(c0, c1 + 1):
                cx, cy = col * 32, row * 32
                part = FULL if whole else pack(max(l - cx, 0), max(t - cy, 0), min(r - cx, 32), min(b - cy, 32))
                self.tiles[row][col] = union_tile(self.tiles[row][col], part)
        self.grow_used(c0, r0, c1 + 1, r1 + 1)

    def add_line(self, x1, y1, x2, y2, width, whole):
        grow = 2 * width
        dx, dy = x2 - x1, y2 - y1
        n = max(abs(dx), abs(dy)) // 32 + 1
        px, py = x1, y1
        for i in range(1, n + 1):
            # Break points truncated toward zero, as integer division does.
            nx = x1 + (abs(dx * i) // n) * (1 if dx >= 0 else -1)
            ny = y1 + (abs(dy * i) // n) * (1 if dy >= 0 else -1)
            self.add_rect((min(px, nx) - grow, min(py, ny) - grow, max(px, nx) + grow + 1, max(py, ny) + grow + 1),
                          whole)
            px, py = nx, ny

    def unite(self, other, whole):
        for r in range(self.rows):
            for c in range(self.cols):
                s = other.tiles[r][c]
                if s:
                    self.tiles[r][c] = union_tile(self.tiles[r][c], FULL if whole else s)
        s = other.used
        if s[2] > s[0] and s[3] > s[1]:
            self.grow_used(*s)

    def pixels(self, whole):
        """The tiles' pixels (area coordinates), cut to the area."""
        l, t, r, b = self.bounds
        w, h = max(0, r - l), max(0, b - t)
        m = np.zeros((self.rows * 32, self.cols * 32), dtype=bool)
        for row in range(self.rows):
            for col in range(self.cols):
                v = self.tiles[row][col]
                if v:
                    tl, tt, tr, tb = unpack(FULL if whole else v)
                    m[row * 32 + tt:row * 32 + tb, col * 32 + tl:col * 32 + tr] = True
        return m[:h, :w]


def run_all(scripts):
    """Runs every script (each ending with one dump) in one tool process; their dumps."""
    text = "\n".join(c for script in scripts for c in script) + "\n"
    r = subprocess.run([TOOL, "microtiles"], input=text, capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        raise RuntimeError(f"rastertool microtiles: exit {r.returncode} {r.stderr}")
    lines = r.stdout.splitlines()
    pos = 0
    dumps = []
    for _ in scripts:
        used = [int(v) for v in lines[pos].split()[1:]]
        cols, rows = (int(v) for v in lines[pos + 1].split()[1:])
        tiles = [[int(v, 16) for v in lines[pos + 2 + i].split()] for i in range(rows)]
        pos += 2 + rows
        rects = {}
        for _ in range(2):
            _, rnd, n = lines[pos].split()
            rects[int(rnd)] = [tuple(int(v) for v in lines[pos + 1 + i].split()) for i in range(int(n))]
            pos += 1 + int(n)
        dumps.append((used, tiles, rects))
    return dumps


def run(commands):
    return run_all([commands])[0]


def check_rects(model, rects, whole, label):
    l, t, r, b = model.bounds
    want = model.pixels(whole)
    got = np.zeros_like(want, dtype=np.int32)
    for rl, rt, rr, rb in rects:
        if not (l <= rl < rr <= r and t <= rt < rb <= b):
            return [f"{label}: rectangle {(rl, rt, rr, rb)} outside the area {model.bounds}"]
        got[rt - t:rb - t, rl - l:rr - l] += 1
    out = []
    if (got > 1).any():
        out.append(f"{label}: rectangles overlap")
    if not np.array_equal(got > 0, want):
        y, x = np.argwhere((got > 0) != want)[0]
        out.append(f"{label}: pixel ({x + l}, {y + t}) covered {got[y, x] > 0}, tiles say {want[y, x]}")
    used_tiles = sum(1 for row in model.tiles for v in row if v)
    if len(rects) > used_tiles:
        out.append(f"{label}: {len(rects)} rectangles for {used_tiles} tiles")
    return out


def scenario(rng, index):
    left, top = rng.randrange(-100, 100), rng.randrange(-100, 100)
    w, h = rng.choice([0, 1, 31, 32, 33, 95, 200, 257]), rng.choice([0, 1, 32, 64, 150, 300])
    bounds = (left, top, left + w, top + h)
    sets = {"A": Tiles(bounds), "B": Tiles(bounds)}
    commands = ["size %d %d %d %d" % bounds]
    for _ in range(rng.randrange(1, 12)):
        which = rng.choice("AB")
        whole = 1 if rng.random() < 0.15 else 0
        kind = rng.random()
        if kind < 0.5:
            x0, y0 = rng.randrange(left - 40, left + w + 40), rng.randrange(top - 40, top + h + 40)
            rect = (x0, y0, x0 + rng.randrange(-5, 90), y0 + rng.randrange(-5, 90))
            commands.append("rect %s %d %d %d %d %d" % ((which,) + rect + (whole,)))
            sets[which].add_rect(rect, whole)
        elif kind < 0.8:
            # Lines with both ends inside the area.
            pts = [rng.randrange(left, left + w + 1), rng.randrange(top, top + h + 1),
                   rng.randrange(left, left + w + 1), rng.randrange(top, top + h + 1)]
            width = rng.choice([0, 1, 2, 5])
            commands.append("line %s %d %d %d %d %d %d" % ((which,) + tuple(pts) + (width, whole)))
            sets[which].add_line(*pts, width, whole)
        elif kind < 0.9:
            commands.append("union %d" % whole)
            sets["A"].unite(sets["B"], whole)
        else:
            commands.append("clear %s" % which)
            sets[which].clear()
    commands.append("dump")
    return commands, sets["A"]


def compare(index, commands, model, dump):
    used, tiles, rects = dump
    problems = []
    label = f"scenario {index} ({'; '.join(commands)})"
    if tiles != model.tiles:
        for r, (g, m) in enumerate(zip(tiles, model.tiles)):
            if g != m:
                c = next(i for i in range(len(g)) if g[i] != m[i])
                problems.append(f"{label}: tile ({c}, {r}) is {g[c]:08x}, the model says {m[c]:08x}")
                break
    if used != model.used:
        problems.append(f"{label}: used tiles {used}, the model says {model.used}")
    for whole in (0, 1):
        problems += check_rects(model, rects[whole], whole, f"{label} round {whole}")
    return problems


def pinned():
    """Packing and the edges the description fixes."""
    problems = []
    used, tiles, rects = run(["size 0 0 64 64", "rect A 0 0 32 32 0", "dump"])
    if tiles[0][0] != FULL or pack(0, 0, 32, 32) != 0x2020:
        problems.append(f"a whole tile packs to {tiles[0][0]:08x}")
    used, tiles, rects = run(["size 0 0 64 64", "rect A 3 4 10 12 0", "rect A 8 1 20 6 0", "dump"])
    if tiles[0][0] != 0x03011400 | 12:
        problems.append(f"union of two parts: {tiles[0][0]:08x}")
    if rects[0] != [(3, 1, 20, 12)] or rects[1] != [(0, 0, 32, 32)]:
        problems.append(f"rectangles of one tile: {rects}")
    # A line of width 1 from (5, 5) to (100, 5): each piece widened by 2 on every side.
    used, tiles, rects = run(["size 0 0 128 64", "line A 5 5 100 5 1 0", "dump"])
    if tiles[0][0] != pack(3, 3, 32, 8) or tiles[0][3] != pack(0, 3, 103 - 96, 8) or any(tiles[1]):
        problems.append(f"widened line: {[hex(v) for v in tiles[0]]}")
    if rects[0] != [(3, 3, 103, 8)]:
        problems.append(f"widened line's rectangles: {rects[0]}")
    return problems


def main():
    rng = random.Random(125)
    problems = pinned()
    cases = [scenario(rng, i) for i in range(300)]
    for i, ((commands, model), dump) in enumerate(zip(cases, run_all([c for c, _ in cases]))):
        problems += compare(i, commands, model, dump)
        if len(problems) > 10:
            break
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
