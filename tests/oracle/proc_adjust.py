"""ieconv -op: the per-pixel colour operations (HSL and HSV shifts, gray, sepia, negative,
intensity, contrast, merge, thresholds, colour casting, HSV matching, bump mapping) against
exact models written here from their definitions."""
import math
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures, run  # noqa: E402
from proc_models import Ops, hsl_to_rgb, hsv_to_rgb, rgb_to_hsl, rgb_to_hsv, same  # noqa: E402

IECONV = sys.argv[1]
COEF = (21, 71, 8)
ops = Ops(IECONV, "proc_adjust_")
path, op = ops.path, ops.run
rng = np.random.RandomState(68)


# Every level in every channel: a gray ramp, crossed ramps, then random pixels.
i = np.arange(256)
rows = [np.stack([i, i, i], -1), np.stack([i, 255 - i, (i * 7) & 255], -1),
        np.stack([(i * 37) & 255, (i * 101) & 255, i], -1)]
rows += [rng.randint(0, 256, (256, 3)) for _ in range(5)]
A = np.stack(rows).astype(np.uint8)
Image.fromarray(A).save(path("a.png"))
a = A.astype(np.int64)
R, G, B = a[..., 0], a[..., 1], a[..., 2]


def gray(x):
    return (x[..., 0] * COEF[0] + x[..., 1] * COEF[1] + x[..., 2] * COEF[2]) // 100


def per_pixel(f):
    out = np.zeros_like(a)
    for y in range(a.shape[0]):
        for x in range(a.shape[1]):
            out[y, x] = f(*a[y, x])
    return out


for dh, ds, dl in ((0, 0, 0), (30, 0, 0), (-200, 20, -10), (90, -100, 40), (400, 0, 0)):
    got, _ = op(path("a.png"), f"HSLvar {dh} {ds} {dl}")
    want = per_pixel(lambda r, g, b: (lambda h, s, l: hsl_to_rgb(h + dh / 360, s + ds / 100, l + dl / 100))(
        *rgb_to_hsl(r, g, b)))
    same(got, want, f"HSLvar {dh} {ds} {dl}")
for dh, ds, dv in ((0, 0, 0), (45, 10, -5), (-300, -20, 30), (1000, 0, 0), (-2000000000, 2000000000, 0)):
    got, _ = op(path("a.png"), f"HSVvar {dh} {ds} {dv}")
    want = per_pixel(lambda r, g, b: (lambda h, s, v: hsv_to_rgb(h + dh % 360 if dh >= 0 else h - (-dh) % 360,
                                                                  s + max(min(ds, 1000), -1000),
                                                                  v + max(min(dv, 1000), -1000)))(*rgb_to_hsv(r, g, b)))
    same(got, want, f"HSVvar {dh} {ds} {dv}")

# ---- gray, sepia, negative, intensity ----------------------------------------------------
got, _ = op(path("a.png"), "ConvertToGray")
same(got, np.repeat(gray(a)[..., None], 3, -1), "ConvertToGray")

for depth in (0, 30, 100, 127, 128, 200, 255, 286, -30):
    got, _ = op(path("a.png"), f"ConvertToSepia {depth}")
    d = depth & 255
    g = (R + G + B) // 3
    gr, rd = (g + d) & 255, (g + 2 * d) & 255
    want = np.stack([np.where(rd < 2 * d, 255, rd), np.where(gr < d, 255, gr), g], -1)
    same(got, want, f"ConvertToSepia {depth}")

got, _ = op(path("a.png"), "Negative")
same(got, 255 - a, "Negative 24 bits")
g8 = rng.randint(0, 256, (9, 21)).astype(np.uint8)
Image.fromarray(g8, "L").save(path("g8.png"))
run(IECONV, "-op", "Negative", path("g8.png"), path("g8n.png"))
same(np.asarray(Image.open(path("g8n.png"))).astype(np.int64), 255 - g8.astype(np.int64), "Negative gray")
bw = rng.randint(0, 2, (7, 13)).astype(bool)
Image.fromarray(bw).save(path("bw.png"))
run(IECONV, "-op", "Negative", path("bw.png"), path("bwn.png"))
same(np.asarray(Image.open(path("bwn.png")).convert("L")) > 127, ~bw, "Negative 1 bit")
g16 = rng.randint(0, 65536, (5, 7)).astype(np.uint16)
Image.fromarray(g16.astype(np.int32), "I").convert("I;16").save(path("g16.png"))
run(IECONV, "-op", "Negative", path("g16.png"), path("g16n.png"))
same(np.asarray(Image.open(path("g16n.png"))).astype(np.int64), 65535 - g16.astype(np.int64), "Negative 16 bits")

for off in ((0, 0, 0), (40, -40, 255), (-300, 300, 7), (-2147483648, 2147483647, 0)):
    got, _ = op(path("a.png"), "IntensityRGBAll %d %d %d" % off)
    same(got, np.clip(a + np.array(off).clip(-256, 256), 0, 255), f"IntensityRGBAll {off}")

# ---- contrast around the whole image's average -------------------------------------------
W, H = a.shape[1], a.shape[0]
avg = (a.sum(axis=1) // W).sum(axis=0) // H
for vv in (0, 10, -25, 3.3, -100, 1e9, -1e9):
    got, _ = op(path("a.png"), f"Contrast {vv}")
    k = 1 - math.sqrt(-vv) / 10 if vv < 0 else vv / 10 + 1
    want = a.copy()
    for c in range(3):
        t = np.clip(np.round(avg[c] + (np.arange(256) - avg[c]) * k), 0, 255).astype(np.int64)
        want[..., c] = t[a[..., c]]
    same(got, want, f"Contrast {vv}")
for vv in ("nan", "inf", "-inf"):
    ops.refused(path("a.png"), f"Contrast {vv}")

# ---- merge ---------------------------------------------------------------------------------
M = rng.randint(0, 256, (5, 37, 3)).astype(np.uint8)
Image.fromarray(M).save(path("m.png"))
m = M.astype(np.int64)
ys = np.clip((5 / H * np.arange(H)).astype(np.int64), 0, 4)
xs = np.clip((37 / W * np.arange(W)).astype(np.int64), 0, 36)
scaled = m[ys][:, xs]
for pcf in (0, 30, 50, 100, -20, 250):
    got, _ = op(path("a.png"), f"Merge {path('m.png')} {pcf}")
    p = min(max(pcf, 0), 100)
    same(got, np.clip(np.round(a * p / 100 + scaled * (100 - p) / 100), 0, 255), f"Merge {pcf}")
# A gray picture is blended as its 24-bit form.
got, _ = op(path("a.png"), f"Merge {path('g8.png')} 40")
g8s = g8.astype(np.int64)[np.clip((9 / H * np.arange(H)).astype(np.int64), 0, 8)][
    :, np.clip((21 / W * np.arange(W)).astype(np.int64), 0, 20)]
same(got, np.clip(np.round(a * 40 / 100 + g8s[..., None] * 60 / 100), 0, 255), "Merge gray")

# ---- thresholds, casting, matching ---------------------------------------------------------
for dl, ul, dv, uv in (((0, 0, 0), (255, 255, 255), (9, 9, 9), (1, 1, 1)),
                       ((100, 50, 0), (200, 128, 255), (0, 255, 30), (255, 0, 60)),
                       ((10, 10, 10), (5, 5, 5), (20, 0, 3), (7, 200, 100))):
    got, _ = op(path("a.png"), "Threshold " + " ".join(map(str, dl + ul + dv + uv)))
    if dl == (0, 0, 0) and ul == (255, 255, 255):
        want = a
    else:
        want = a.copy()
        for c in range(3):
            v = np.where(a[..., c] <= dl[c], dv[c], a[..., c])
            want[..., c] = np.where(v > ul[c], uv[c], v)
    same(got, want, f"Threshold {dl} {ul} {dv} {uv}")

for lo, hi, ch in ((0, 0, "RGB"), (100, 200, "RGB"), (50, 0, "R"), (200, 90, "GB"), (-5, 300, "RB"),
                   (255, 255, "G")):
    got, _ = op(path("a.png"), f"Threshold2 {lo} {hi} {ch}")
    klo = 255 if lo == 0 else 255 / lo
    khi = 255 if hi == 0 else 255 / hi
    t = []
    for v in range(256):
        h = min(max(math.trunc(v + (255 - v) / klo), 0), 255)
        t.append(min(max(math.trunc(h / khi), 0), 255) if h > lo else h)
    t = np.array(t)
    want = a.copy()
    for c, name in enumerate("RGB"):
        if name in ch:
            want[..., c] = t[a[..., c]]
    same(got, want, f"Threshold2 {lo} {hi} {ch}")

for bc, ec, cc in (((0, 0, 0), (128, 255, 90), (1, 2, 3)), ((50, 50, 50), (40, 255, 255), (9, 9, 9))):
    got, _ = op(path("a.png"), "CastColorRange " + " ".join(map(str, bc + ec + cc)))
    inside = np.all((a >= np.array(bc)) & (a <= np.array(ec)), axis=-1)
    same(got, np.where(inside[..., None], np.array(cc), a), f"CastColorRange {bc} {ec}")

hsv = np.array([[rgb_to_hsv(*px) for px in row] for row in a])
for rng_, mc, nc in (((0, 359, 0, 99, 0, 99), None, None), ((30, 120, 20, 99, 10, 90), (255, 0, 0), None),
                     ((200, 300, 0, 50, 0, 99), None, (0, 0, 255)), ((0, 60, 40, 99, 0, 99), (1, 2, 3), (4, 5, 6))):
    args = " ".join(map(str, rng_)) + " " + (" ".join(map(str, mc)) if mc else "-") + " " + (
        " ".join(map(str, nc)) if nc else "-")
    got, text = op(path("a.png"), "MatchHSVRange " + args)
    hb, he, sb, se, vb, ve = rng_
    hit = ((hsv[..., 0] >= hb) & (hsv[..., 0] <= he) & (hsv[..., 1] >= sb) & (hsv[..., 1] <= se) &
           (hsv[..., 2] >= vb) & (hsv[..., 2] <= ve))
    want = a.copy()
    if mc:
        want[hit] = mc
    if nc:
        want[~hit] = nc
    same(got, want, f"MatchHSVRange {args}")
    expect(f"matched {int(hit.sum())}" in text, f"MatchHSVRange {args} count: {text.strip()} want {hit.sum()}")


# ---- bump mapping ---------------------------------------------------------------------------
def light_table():
    t = np.zeros((256, 256), np.int64)
    for u in range(256):
        for v in range(256):
            nx, ny = (u - 128) / 128, (v - 128) / 128
            w = max(0.0, 1 - math.sqrt(nx * nx + ny * ny))
            t[u, v] = math.trunc(w * 256) & 255
    t[128, 128] = (t[129, 129] + t[127, 127]) // 2
    return t


LT = light_table()
for lx0, ly0, lampx, lampy, pcf, col in ((128, 4, 100, 50, 40, (255, 255, 255)), (0, 0, 7, -3, 80, (255, 128, 0)),
                                         (10, 10, 2147483647, 1, 0, (0, 255, 0)), (-2147483648, 5, 1, 1, 50, (9, 9, 9))):
    got, _ = op(path("a.png"), f"BumpMapping {lx0} {ly0} {lampx} {lampy} {pcf} {' '.join(map(str, col))}")
    gr = gray(a)
    want = a.copy()
    f1, f2 = pcf / 100, (100 - pcf) / 100
    for y in range(H):
        for x in range(W):
            dx = gr[y, min(x + 1, W - 1)] - gr[y, max(x - 1, 0)]
            dy = gr[min(y + 1, H - 1), x] - gr[max(y - 1, 0), x]
            tx = max(min(math.trunc((x - lx0) / lampx * 128), 2 ** 31 - 1), -2 ** 31)
            ty = max(min(math.trunc((y - ly0) / lampy * 128), 2 ** 31 - 1), -2 ** 31)
            lx = min(max(dx - tx + 128, 0), 255)
            ly = min(max(dy - ty + 128, 0), 255)
            L = LT[lx, ly] * f2
            want[y, x] = [min(max(round(a[y, x, c] * f1 + L * (col[c] / 255)), 0), 255) for c in range(3)]
    same(got, want, f"BumpMapping {lx0} {ly0} {lampx} {lampy} {pcf}")
got, _ = op(path("a.png"), "BumpMapping 5 5 0 10 50 255 255 255")
same(got, a, "BumpMapping without lamp")

if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
