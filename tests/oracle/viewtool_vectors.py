# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool vectors against independent drawings: each geometric kind beside python3-cairo
drawing the same shape (pixel centres on integer coordinates, round caps on wide lines,
the arc counter-clockwise on the screen) by PSNR over its box; the aliased gallery's boxes
and fills beside PIL's ImageDraw; arrow heads in and out in eight directions by points
inside and outside the triangles the rules give; the translucent box against numpy's
mix; the highlighter, the shadow and the framed bitmap by their pixels."""
import math
import os
import sys
from pathlib import Path

import cairo
import numpy as np
from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
viewtool = build / "tools" / "viewtool"


def load(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int32)


def rgb(hexs):
    return tuple(int(hexs[i:i + 2], 16) for i in (0, 2, 4))


def parse(text):
    objects, arrows = {}, []
    global grip
    grip = None
    for line in text.splitlines():
        f = line.split()
        if f[0] == "object":
            objects[f[1]] = dict(box=tuple(map(int, f[2:6])), pen=rgb(f[7]), width=int(f[9]),
                                 brush=None if f[11] == "none" else rgb(f[11]), opacity=int(f[13]))
        elif f[0] == "label":
            global label
            label = dict(box=tuple(map(int, f[1:5])), brush=rgb(f[6]), point=(int(f[8]), int(f[9])))
        elif f[0] == "grips":
            grip = dict(size=int(f[2]), brush=rgb(f[4]), opacity=int(f[6]))
        elif f[0] == "arrow":
            arrows.append(dict(kind=f[1], dir=f[2], p=(int(f[3]), int(f[4])), q=(int(f[5]), int(f[6])),
                               w=int(f[7]), h=int(f[8])))
    return objects, arrows


out = run(viewtool, "vectors", "smooth.png").stdout.decode()
objects, arrows = parse(out)
img = load("smooth.png")
H, W, _ = img.shape
expect((W, H) == (720, 700), f"gallery size {W}x{H}")
expect(len(arrows) == 16, f"{len(arrows)} arrows listed")


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def cairo_shape(name, o, aliased=False):
    """The object drawn alone on white by cairo, as an H x W x 3 array."""
    surf = cairo.ImageSurface(cairo.FORMAT_RGB24, W, H)
    cr = cairo.Context(surf)
    if aliased:
        cr.set_antialias(cairo.ANTIALIAS_NONE)
    cr.set_source_rgb(1, 1, 1)
    cr.paint()
    x1, y1, x2, y2 = o["box"]
    pen = [c / 255 for c in o["pen"]]
    wdt = o["width"]
    cr.set_line_width(wdt)
    cr.set_line_cap(cairo.LINE_CAP_ROUND if wdt > 1 else cairo.LINE_CAP_BUTT)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    c = lambda v: v + 0.5  # pixel centres on integer coordinates
    if name in ("line", "thickline"):
        cr.move_to(c(x1), c(y1))
        cr.line_to(c(x2), c(y2))
    elif name == "box":
        cr.set_line_join(cairo.LINE_JOIN_MITER)
        cr.rectangle(c(x1), c(y1), x2 - x1, y2 - y1)
    elif name == "ellipse":
        cr.save()
        cr.translate(c((x1 + x2) / 2), c((y1 + y2) / 2))
        cr.scale((x2 - x1) / 2, (y2 - y1) / 2)
        cr.arc(0, 0, 1, 0, 2 * math.pi)
        cr.restore()
    elif name == "arc":
        cr.set_line_cap(cairo.LINE_CAP_BUTT)
        cr.save()
        cr.translate(c((x1 + x2) / 2), c((y1 + y2) / 2))
        cr.scale((x2 - x1) / 2, (y2 - y1) / 2)
        cr.arc_negative(0, 0, 1, 0, -math.pi)  # counter-clockwise on the screen: over the top
        cr.restore()
    elif name == "polygon":
        cr.move_to(c(520), c(90))
        cr.line_to(c(560), c(30))
        cr.line_to(c(600), c(90))
        cr.close_path()
    elif name == "polyline":
        cr.set_line_cap(cairo.LINE_CAP_BUTT)
        pts = [(620, 90), (640, 30), (660, 90), (680, 30), (700, 90)]
        cr.move_to(c(pts[0][0]), c(pts[0][1]))
        for p in pts[1:]:
            cr.line_to(c(p[0]), c(p[1]))
    if o["brush"] is not None:
        cr.set_source_rgb(*[v / 255 for v in o["brush"]])
        cr.fill_preserve()
    cr.set_source_rgb(*pen)
    cr.stroke()
    buf = np.frombuffer(surf.get_data(), dtype=np.uint8).reshape(H, surf.get_stride() // 4, 4)[:, :W]
    return np.stack([buf[:, :, 2], buf[:, :, 1], buf[:, :, 0]], axis=-1).astype(np.int32)


for name in ("line", "thickline", "box", "ellipse", "arc", "polygon", "polyline"):
    o = objects[name]
    x1, y1, x2, y2 = o["box"]
    g = o["width"] + 2
    sl = (slice(max(min(y1, y2) - g, 0), max(y1, y2) + g + 1), slice(max(min(x1, x2) - g, 0), max(x1, x2) + g + 1))
    peer = cairo_shape(name, o)
    value = psnr(img[sl], peer[sl])
    expect(value >= 30, f"{name}: PSNR {value:.1f} dB against cairo")

# Fills are the brush colour exactly.
for name, point in (("box", (260, 60)), ("ellipse", (360, 60)), ("polygon", (560, 75))):
    expect(tuple(img[point[1], point[0]]) == objects[name]["brush"],
           f"{name} fill {tuple(img[point[1], point[0]])} != {objects[name]['brush']}")


# Arrow heads: points inside the triangle painted in the line's colour, points beyond it white.
def painted(px):
    return px[2] >= 110 and px[0] < 120 and px[1] < 120


def whiteish(px):
    return min(px) >= 200


def sample(p):
    return img[int(round(p[1])), int(round(p[0]))]


for a in arrows:
    (px, py), (qx, qy) = a["p"], a["q"]
    n = math.hypot(qx - px, qy - py)
    ux, uy = (qx - px) / n, (qy - py) / n
    vx, vy = -uy, ux
    half = a["w"] / 2
    at = lambda s, t: (px + s * ux + t * vx, py + s * uy + t * vy)  # s along toward Q, t across
    if a["kind"] == "out":
        inside = [at(a["h"] - 2, half - 1.5), at(a["h"] - 2, -(half - 1.5))]
        outside = [at(a["h"] + 4, half - 1), at(-3, 0), at(2, half + 1)]
    else:
        inside = [at(2, half - 1.5), at(2, -(half - 1.5))]
        outside = [at(-3, half - 1), at(a["h"] + 2, 2.5), at(a["h"] - 2, half)]
    for p in inside:
        expect(painted(sample(p)), f"arrow {a['kind']} {a['dir']}: {p} not painted ({sample(p)})")
    for p in outside:
        expect(whiteish(sample(p)), f"arrow {a['kind']} {a['dir']}: {p} painted ({sample(p)})")

# The translucent red box over blue and over white, against numpy's mix.
t = objects["translucent"]["opacity"] / 255.0
red, blue, white = np.array([255, 0, 0]), np.array([0, 0, 255]), np.array([255, 255, 255])
for point, under in (((115, 400), blue), ((170, 450), white)):
    want = t * red + (1 - t) * under
    got = img[point[1], point[0]]
    expect(np.all(np.abs(got - want) <= 2), f"translucent at {point}: {got} != {want}")
expect(tuple(img[350, 60]) == (0, 0, 255), f"blue box alone {img[350, 60]}")

# The highlighter: white turns yellow, the black bar stays black, outside untouched.
expect(tuple(img[200, 500]) == (255, 255, 0), f"highlight over white {img[200, 500]}")
expect(tuple(img[200, 540]) == (0, 0, 0), f"highlight over black {img[200, 540]}")
expect(tuple(img[240, 500]) == (255, 255, 255), f"below the highlight {img[240, 500]}")

# The shadow darkens below and right of its box, not above or left of it.
expect(img[425, 330].sum() < 3 * 245, f"no shadow below the box {img[425, 330]}")
expect(img[380, 366].sum() < 3 * 245, f"no shadow right of the box {img[380, 366]}")
expect(tuple(img[334, 300]) == (255, 255, 255), f"shadow above the box {img[334, 300]}")
expect(tuple(img[380, 254]) == (255, 255, 255), f"shadow left of the box {img[380, 254]}")

# The framed bitmap: a 2-pixel frame in the pen colour, the checker inside.
expect(tuple(img[380, 420]) == (255, 0, 0) and tuple(img[380, 421]) == (255, 0, 0), "bitmap frame")
expect(tuple(img[343, 423]) == (0, 0, 0), f"checker corner {img[343, 423]}")
expect(tuple(img[343, 443]) == (255, 128, 0), f"checker second square {img[343, 443]}")

# Grips: the grip brush at its opacity over white at every grip centre of the selected box
# (eight) and the line (its two ends), white just beyond a grip's reach.
expect(grip is not None, "no grip line printed")
if grip:
    a = grip["opacity"] / 255.0
    want = np.array(grip["brush"]) * a + 255 * (1 - a)
    bx1, by1, bx2, by2 = objects["gripped"]["box"]
    mx, my = (bx1 + bx2) // 2, (by1 + by2) // 2
    # A pixel off each centre, off the box's own outline.
    centres = [(x + 1, y + 1) for x, y in
               ((bx1, by1), (bx2, by2), (bx2, by1), (bx1, by2), (bx1, my), (bx2, my), (mx, by1), (mx, by2))]
    lx1, ly1, lx2, ly2 = objects["gripline"]["box"]
    centres += [(lx1 + 2, ly1 - 2), (lx2 - 2, ly2 + 2)]  # off the line itself
    for x, y in centres:
        got = img[y, x]
        expect(np.all(np.abs(got - want) <= 3), f"grip at {(x, y)}: {got} != {want}")
    s = grip["size"]
    for x, y in ((mx + s + 2, by1 - s - 2), (bx2 + s + 2, my + s + 2), ((lx1 + lx2) // 2, ly1 - s - 2)):
        expect(tuple(img[y, x]) == (255, 255, 255), f"beyond a grip at {(x, y)}: {img[y, x]}")
    expect(tuple(img[340, (lx1 + lx2) // 2 + 30]) != (255, 255, 255), "the gripped line")
    expect(tuple(img[my, mx]) == (255, 255, 255), "inside the hollow gripped box")

# The line label: its box ends at the labelled point on the side away from the line, filled
# with the label brush, framed, with dark text inside.
l1, t1, r1, b1 = label["box"]
expect((r1, b1) == label["point"], f"label box {label['box']} does not end at {label['point']}")
expect(10 < r1 - l1 < 120 and 8 < b1 - t1 < 40, f"label box size {label['box']}")
inner = img[t1 + 1:b1, l1 + 1:r1].reshape(-1, 3)
expect(np.mean(np.all(inner == label["brush"], axis=1)) > 0.4, "label brush")
expect(np.sum(inner.sum(axis=1) < 200) > 10, "label text")
expect(tuple(img[(t1 + b1) // 2, l1]) == (0, 0, 0), f"label frame {img[(t1 + b1) // 2, l1]}")

# Aliased: boxes and fills equal PIL's ImageDraw, a thin line has only its two colours.
run(viewtool, "vectors", "aliased.png", "--aliased")
al = load("aliased.png")
for name in ("box", "under", "bar"):
    o = objects[name]
    x1, y1, x2, y2 = o["box"]
    w = o["width"]
    pil = Image.new("RGB", (W, H), "white")
    d = ImageDraw.Draw(pil)
    r = w // 2
    d.rectangle([x1 - r, y1 - r, x2 + (w - 1 - r), y2 + (w - 1 - r)], fill=o["brush"], outline=o["pen"], width=w)
    peer = np.asarray(pil).astype(np.int32)
    sl = (slice(y1 - w - 1, y2 + w + 2), slice(x1 - w - 1, x2 + w + 2))
    if name == "bar":
        sl = (slice(y1 - 2, 179), slice(x1 - 2, x2 + 3))  # above the highlighter
    if name == "under":
        sl = (slice(y1 - 2, 359), slice(x1 - 2, 89))  # the part the translucent box leaves alone
    diff = int(np.abs(al[sl] - peer[sl]).max())
    expect(diff == 0, f"aliased {name} differs from PIL by up to {diff}")
o = objects["line"]
x1, y1, x2, y2 = o["box"]
colours = {tuple(c) for c in al[y1:y2 + 1, x1:x2 + 1].reshape(-1, 3)}
expect(colours <= {(255, 255, 255), o["pen"]}, f"aliased thin line has colours {sorted(colours)[:5]}")
for name in ("line", "thickline", "ellipse", "arc"):
    o = objects[name]
    x1, y1, x2, y2 = o["box"]
    g = o["width"] + 2
    sl = (slice(min(y1, y2) - g, max(y1, y2) + g + 1), slice(min(x1, x2) - g, max(x1, x2) + g + 1))
    value = psnr(al[sl], cairo_shape(name, o, True)[sl])
    expect(value >= 30, f"aliased {name}: PSNR {value:.1f} dB against cairo")

# Texts and measures along the bottom. The straight text against PIL drawing it from the same
# baseline (vertically centred in its box, DejaVu Sans at 20 pixels), eight times larger and
# box-reduced as PIL hints its glyphs.
from PIL import ImageFont  # noqa: E402

o = objects["text"]
x1, y1, x2, y2 = o["box"]
font = ImageFont.truetype("DejaVuSans.ttf", 20 * 8)
asc, desc = ImageFont.truetype("DejaVuSans.ttf", 20).getmetrics()
ref = Image.new("L", (W * 8, H * 8), 255)
pen = x1 * 8
for ch in "Straight text":  # one character at a time: the objects do not kern
    ImageDraw.Draw(ref).text((pen, (y1 + (y2 - y1 - asc - desc) // 2 + asc) * 8), ch, font=font, fill=0, anchor="ls")
    pen += font.getlength(ch)
ref = np.asarray(ref.reduce(8)).astype(np.int32)
ours = np.asarray(Image.open("smooth.png").convert("L")).astype(np.int32)
value = psnr(ours[y1:y2, x1:x2], ref[y1:y2, x1:x2])
expect(value >= 30, f"straight text: PSNR {value:.1f} dB against PIL")
for name in ("curved", "memo"):
    x1, y1, x2, y2 = objects[name]["box"]
    expect((img[y1:y2 + 1, x1:x2 + 1] < 128).any(), f"{name}: nothing drawn in its box")
# The auto-sized turned text rises to the right from its corner.
x1, y1 = objects["turned"]["box"][:2]
expect((img[y1:y1 + 60, x1:x1 + 170] < 128).any(), "turned: nothing drawn right of and below its corner")
# The graduated ruler in inches at 96 dots per inch: a tick every 9.6 pixels, below the line
# exactly in those columns.
x1, y1, x2, y2 = objects["ruler"]["box"]
cols = {x1 + math.trunc(k * 9.6) for k in range(0, 100) if k * 9.6 <= x2 - x1}
row = al[y1 + 4, x1:x2 + 1]
drawn = {x1 + i for i in range(len(row)) if row[i].max() < 128}
expect(drawn == cols, f"ruler ticks at {sorted(drawn ^ cols)[:8]} differ from every 9.6 pixels")
angle = [float(line.split()[1]) for line in out.splitlines() if line.startswith("angle ")]
expect(len(angle) == 1 and abs(angle[0] - math.degrees(math.atan2(70, 80))) < 1e-6, f"angle value {angle}")

if failures:
    sys.exit(f"{len(failures)} check(s) failed")
print("viewtool vectors: all checks passed")
