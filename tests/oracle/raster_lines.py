"""Line oracle: an independent model of the stepping rules of the clipped integer lines.

For random lines from far outside a small clip rectangle, the pixels that rastertool's
LineS and LineAS leave inside the clip must equal those of the whole line stepped from its
start pixel by pixel (Bresenham for LineS; the 16-bit fraction stepping of the
anti-aliased line, its start taken as a step of fraction 0, for LineAS), and nothing
outside the clip may change.
Argument 1: the rastertool executable.
"""
import random
import subprocess
import sys

TOOL = sys.argv[1]
W, H = 48, 36
CLIP = (9, 6, 40, 29)  # left, top, right, bottom (exclusive)
BLACK = 0xFF000000
GAMMA = [round(((i / 255.0) ** 1.6) * 255.0) for i in range(256)]


def mix256(f, b, w):
    out = 0
    for shift in (0, 8, 16, 24):
        fc, bc = (f >> shift) & 255, (b >> shift) & 255
        out |= (((fc * w + bc * (256 - w) + 128) >> 8) & 255) << shift
    return out


def blend_mem_ex(f, b, m):
    fa = f >> 24
    e = ((m + 1) * fa) >> 8
    if fa == 0 or e == 0:
        return b
    return mix256(f, b, e)


def inside(x, y):
    return CLIP[0] <= x < CLIP[2] and CLIP[1] <= y < CLIP[3]


def bresenham(x1, y1, x2, y2, last):
    """The whole line, pixel by pixel: the major axis is x on ties; error 2|dy| - |dx|."""
    dx, dy = x2 - x1, y2 - y1
    sx, sy = (1 if dx > 0 else -1), (1 if dy > 0 else -1)
    ax, ay = abs(dx), abs(dy)
    pts = []
    x, y = x1, y1
    if ax >= ay:
        e = 2 * ay - ax
        for _ in range(ax + (1 if last else 0)):
            pts.append((x, y))
            if e >= 0:
                y += sy
                e += 2 * ay - 2 * ax
            else:
                e += 2 * ay
            x += sx
    else:
        e = 2 * ax - ay
        for _ in range(ay + (1 if last else 0)):
            pts.append((x, y))
            if e >= 0:
                x += sx
                e += 2 * ax - 2 * ay
            else:
                e += 2 * ax
            y += sy
    return pts


def aa_steps(x1, y1, x2, y2, last):
    """(pixel, neighbour, f) of every step: f in 16 bits grows by (minor shl 16) div major,
    the minor coordinate moves when f wraps, the major one on every step."""
    dx, dy = x2 - x1, y2 - y1
    ymajor = abs(dy) > abs(dx)
    major, minor = (abs(dy), abs(dx)) if ymajor else (abs(dx), abs(dy))
    smaj = (1 if (dy if ymajor else dx) > 0 else -1)
    smin = (1 if (dx if ymajor else dy) > 0 else -1)
    step = ((minor << 16) // major) & 0xFFFF
    u, v, f = 0, 0, 0
    out = []

    def emit():
        if ymajor:
            p, n = (x1 + v * smin, y1 + u * smaj), (x1 + (v + 1) * smin, y1 + u * smaj)
        else:
            p, n = (x1 + u * smaj, y1 + v * smin), (x1 + u * smaj, y1 + (v + 1) * smin)
        out.append((p, n, f))

    emit()
    for _ in range(major if last else major - 1):
        nf = (f + step) & 0xFFFF
        if nf <= f:
            v += 1
        f = nf
        u += 1
        emit()
    return out


def expected(lines):
    px = {}
    for form, x1, y1, x2, y2, color, last in lines:
        if form == "LineS":
            for p in bresenham(x1, y1, x2, y2, last):
                if inside(*p):
                    px[p] = color
        else:
            for p, n, f in aa_steps(x1, y1, x2, y2, last):
                w = f >> 8
                if inside(*p):
                    px[p] = blend_mem_ex(color, px.get(p, BLACK), GAMMA[w ^ 255])
                if inside(*n):
                    px[n] = blend_mem_ex(color, px.get(n, BLACK), GAMMA[w])
    return px


def run(lines):
    request = "%d %d %d %d %d %d\n" % ((W, H) + CLIP)
    request += "".join("%s %d %d %d %d %08X %d\n" % (f, a, b, c, d, col, l) for f, a, b, c, d, col, l in lines)
    out = subprocess.run([TOOL, "lines"], input=request.encode(), stdout=subprocess.PIPE, check=True).stdout
    header, data = out.split(b"\n", 1)
    assert header.split() == [b"%d" % W, b"%d" % H], header
    return [int.from_bytes(data[i:i + 4], "little") for i in range(0, W * H * 4, 4)]


def main():
    rnd = random.Random(20261212)
    failures = 0
    # 40 bitmaps of 10 lines each; later lines blend over earlier ones.
    for batch in range(40):
        lines = []
        for k in range(10):
            trial = batch * 10 + k
            form = "LineS" if trial % 2 == 0 else "LineAS"
            while True:
                far = 3000 if trial % 4 < 2 else 60
                x1, y1 = rnd.randint(-far, W + far), rnd.randint(-far, H + far)
                x2, y2 = rnd.randint(-far, W + far), rnd.randint(-far, H + far)
                dx, dy = x2 - x1, y2 - y1
                # LineAS hands diagonals and axis-parallel lines to other forms.
                if dx and dy and (form == "LineS" or abs(dx) != abs(dy)):
                    break
            color = rnd.choice([0xFFFFFFFF, 0xC0FF8040, 0x8020A0F0])
            lines.append((form, x1, y1, x2, y2, color, trial % 3 == 0))
        got = run(lines)
        want = expected(lines)
        for y in range(H):
            for x in range(W):
                g = got[y * W + x]
                e = want.get((x, y), BLACK)
                if g != e:
                    failures += 1
                    if failures <= 10:
                        print("mismatch in batch %d at (%d,%d): got %08X, want %08X" % (batch, x, y, g, e))
    if failures:
        print("raster_lines: %d pixels differ" % failures)
        sys.exit(1)
    print("raster_lines: 400 lines agree with the stepping model")


main()
