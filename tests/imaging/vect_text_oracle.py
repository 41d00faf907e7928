"""Independent readings for the ruler, angle and text object tests.

  ticks X1 Y1 X2 Y2 UX UY ZOOM     the graduated ruler's walk written out again: one line
                                   per drawn tick "k bx by sx sy ex ey" (base, both ends)
  widths SIZE TEXT                 DejaVu Sans advance of TEXT at SIZE pixels (the sum of PIL's
                                   getlength of each character: no kerning, as the objects
                                   draw) and the font's ascent and descent
  curve W H TEXTLEN X,Y ...        the walk of a curved text: one line per character
                                   "x y rotation" (box-relative point, tenths of a degree)
  psnr PPM SIZE X BASELINE L T R B TEXT
                                   PSNR of the PPM against PIL drawing TEXT black on white
                                   from (X, BASELINE) (left of the baseline, characters one by
                                   one at their advances) over the box;
                                   drawn eight times larger and box-reduced, as PIL hints
"""
import math
import sys

from PIL import Image, ImageDraw, ImageFont


def trunc(v):
    return int(math.trunc(v))


def ticks(x1, y1, x2, y2, ux, uy, zoom):
    # Direction: the angle between (x1,y1)->(x2,y2) and (x2,y2)->(x1,y2).
    if x1 == x2:
        d = -math.pi / 2 if y2 > y1 else math.pi / 2
    else:
        ax, ay = x2 - x1, y2 - y1
        bx, by = x1 - x2, 0
        c = (ax * bx + ay * by) / (math.hypot(ax, ay) * math.hypot(bx, by))
        d = 0.0 if c in (1.0, -1.0) else math.acos(max(-1.0, min(1.0, c)))
    flip = (x2 > x1 and y2 > y1) or (x2 < x1 and y2 < y1)
    r = 2 * math.pi - d + math.pi / 2 if flip else d + math.pi / 2
    cr, sr, crp, srp = math.cos(r), math.sin(r), math.cos(r + math.pi), math.sin(r + math.pi)
    if y1 == y2:
        cr, sr, crp, srp = 0.0, -1.0, 0.0, 1.0
    length = trunc(math.hypot(x2 - x1, y2 - y1))
    l6, l8, l12 = trunc(6 * zoom), trunc(8 * zoom), trunc(12 * zoom)
    k, prev = 0, -1
    while k == 0 or prev < length:
        ax, ay = k / ux, k / uy
        if x1 <= x2:
            bx, by = -ax * sr, ay * cr
        else:
            bx, by = ax * sr, -ay * cr
        prev = trunc(math.hypot(bx, by))
        px, py = x1 + trunc(bx), y1 + trunc(by)
        if min(x1, x2) <= px <= max(x1, x2) and min(y1, y2) <= py <= max(y1, y2):
            L = l12 if k % 10 == 0 else l8 if k % 5 == 0 else l6
            sx, sy = x1 + trunc(cr * L + bx), y1 + trunc(sr * L + by)
            ex, ey = x1 + trunc(crp * L + bx), y1 + trunc(srp * L + by)
            print(k, px, py, sx, sy, ex, ey)
        k += 1


def widths(size, text):
    font = ImageFont.truetype("DejaVuSans.ttf", size)
    ascent, descent = font.getmetrics()
    print("%.3f %d %d" % (sum(font.getlength(c) for c in text), ascent, descent))


def curve(w, h, n, points):
    total = sum(math.hypot(abs(points[i][0] - points[i - 1][0]) * w, abs(points[i][1] - points[i - 1][1]) * h)
                for i in range(1, len(points)))
    step = trunc(total / n)
    pts = [(x * w, y * h) for x, y in points]
    cx, cy = pts[0]
    avail, placed = 0.0, 0
    for i in range(1, len(pts)):
        ex, ey = pts[i]
        avail += math.hypot(abs(points[i][0] - points[i - 1][0]) * w, abs(points[i][1] - points[i - 1][1]) * h)
        while step <= avail and placed < n:
            t = step / avail if avail > 0 else 0
            nx, ny = cx + (ex - cx) * t, cy + (ey - cy) * t
            dx, dy = nx - cx, ny - cy
            if abs(dx) < 0.01:
                rot = 900 if dy < 0 else 2700
            else:
                rot = trunc(math.atan(-dy / dx) * 1800 / math.pi + 0.5) + (1800 if dx < 0 else 0)
            print("%.3f %.3f %d" % (cx, cy, rot))
            placed += 1
            cx, cy = nx, ny
            avail -= step
        if placed >= n:
            break
        cx, cy = ex, ey


def psnr(path, size, x, baseline, box, text):
    ours = Image.open(path).convert("L")
    scale = 8
    ref = Image.new("L", (ours.size[0] * scale, ours.size[1] * scale), 255)
    draw = ImageDraw.Draw(ref)
    font = ImageFont.truetype("DejaVuSans.ttf", size * scale)
    pen = x * scale
    for c in text:  # one character at a time: no kerning
        draw.text((pen, baseline * scale), c, font=font, fill=0, anchor="ls")
        pen += font.getlength(c)
    ref = ref.reduce(scale)
    l, t, r, b = box
    a = ours.crop((l, t, r, b)).tobytes()
    c = ref.crop((l, t, r, b)).tobytes()
    mse = sum((p - q) ** 2 for p, q in zip(a, c)) / max(len(a), 1)
    print("inf" if mse == 0 else "%.2f" % (10 * math.log10(255 * 255 / mse)))


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "ticks":
        ticks(*[int(v) for v in args[:4]], *[float(v) for v in args[4:7]])
    elif cmd == "widths":
        widths(int(args[0]), args[1])
    elif cmd == "curve":
        pts = [tuple(float(c) for c in p.split(",")) for p in args[3:]]
        curve(float(args[0]), float(args[1]), int(args[2]), pts)
    elif cmd == "psnr":
        psnr(args[0], int(args[1]), int(args[2]), int(args[3]), [int(v) for v in args[4:8]], args[8])
