"""ieconv -op: rotation (three shears, nearest, bilinear, bicubic), radial stretch, lens,
wave, perspective drawing and hidden data against numpy models written from their
definitions; quarter and half turns against PIL's transpose; free angles against PIL,
ImageMagick and vips by PSNR on a smooth picture."""
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures, run  # noqa: E402
from proc_models import Ops, same  # noqa: E402

IECONV = sys.argv[1]
ops = Ops(IECONV, "proc_geometry_")
path = ops.path
rng = np.random.RandomState(115)


def op(src, *op_texts):
    return ops.run(src, *op_texts)[0]


def text_of(src, *op_texts):
    return ops.run(src, *op_texts)[1]


def save(a, name):
    Image.fromarray(a.astype(np.uint8)).save(path(name))
    return path(name)


# A textured picture, odd sizes, wider than tall.
H, W = 29, 41
yy, xx = np.mgrid[0:H, 0:W]
A = np.stack([(xx * 6) % 256, (yy * 9 + xx) % 256, rng.randint(0, 256, (H, W))], -1).astype(np.int64)
src_a = save(A, "a.png")


# ---- three shears ----------------------------------------------------------------------------
def blend(f, p, c):
    return np.clip((f * p + (4096 - f) * c + 2048) >> 12, 0, 255)


def shift_parts(S, trunc_weight):
    """A shift as the place of the first pixel and the weight of the pixel before it, in
    1/4096, never negative: S = B + f / 4096 (a shift rounded up starts a place to the left)."""
    B = round(S)
    w = (S - B) * 4096
    f = math.trunc(w) if trunc_weight else round(w)
    return (B - 1, f + 4096) if f < 0 else (B, f)


def shear_model(img, angle, bg):
    q = math.trunc(angle * 1000)
    a = math.fmod(q, 360000) / 1000
    while a > 45 or a < -45:
        img = np.rot90(img, 1 if a > 45 else -1)
        a += -90 if a > 45 else 90
    if a == 0:
        return img
    bg = np.array(bg, np.int64)
    h0, w0 = img.shape[:2]
    th = a * math.pi / 180
    t = abs(math.sin(th / 2) / math.cos(th / 2))
    s = abs(math.sin(th))
    W1 = round(h0 * t + w0 + 1)
    h = round((W1 - w0) * s)
    L = round(h0 + s * W1 + 1)
    m = round(t * (L - h0 - h))
    H2 = round(L - 2 * h)
    W3 = round(W1 + t * H2 + 1 - 2 * m)
    p1 = np.tile(bg, (h0, W1, 1))
    for y in range(h0):
        B, f = shift_parts(t * (h0 - y) if th <= 0 else t * y, True)
        row = img[y]
        prev = np.concatenate([bg[None], row[:-1]])
        p1[y, B:B + w0] = blend(f, prev, row)
        if f > 0 and B + w0 < W1:
            p1[y, B + w0] = blend(f, row[-1], bg)
    p2 = np.tile(bg, (H2, W1, 1))
    for x in range(W1):
        B, f = shift_parts(s * x if th <= 0 else s * (W1 - x), False)
        col = p1[:, x]
        # Each pixel blends with the one above it in the column, kept or not.
        for k in range(h0):
            if 0 <= B - h + k < H2:
                p2[B - h + k, x] = blend(f, col[k - 1] if k else bg, col[k])
        r = B - h + h0
        if f > 0 and 0 <= r < H2:
            p2[r, x] = blend(f, col[h0 - 1], bg)
    out = np.tile(bg, (H2, W3, 1))
    for y in range(H2):
        B, f = shift_parts(t * (H2 - y) if th <= 0 else t * y, False)
        row = p2[y]
        lo, hi = max(0, m - B), min(W1, W3 - B + m)
        if lo < hi:
            # Each pixel blends with the one before it in the row, kept or not.
            prev = np.concatenate([bg[None], row[:-1]])[lo:hi]
            out[y, B - m + lo:B - m + hi] = blend(f, prev, row[lo:hi])
            last = row[hi - 1]
        else:
            last = bg
        c = B - m + W1
        if f > 0 and 0 <= c < W3:
            out[y, c] = blend(f, last, bg)
    return out


for angle in (10, -10, 30.5, -44.9, 100, 200.25, -135, 359.9):
    got = op(src_a, f"Rotate {angle} ierFast")
    same(got, shear_model(A, angle, (0, 0, 0)), f"shear rotation by {angle}")
# The angle counts in thousandths: 45.0004 is 45.000.
same(op(src_a, "Rotate 45.0004 Fast"), op(src_a, "Rotate 45 Fast"), "45.0004 acts as 45")
# A 100 x 50 picture turned by 10 degrees is 108 x 67.
big = save(rng.randint(0, 256, (50, 100, 3)), "big.png")
expect(op(big, "Rotate 10 Fast").shape[:2] == (67, 108), "100 x 50 shear-turned by 10 is 108 x 67")
# Quarter turns by shears are exact transposes, with a coloured background too.
same(op(src_a, "Rotate 90 Bicubic"), np.rot90(A, 1), "90 degrees is a quarter turn")
same(op(src_a, "Rotate -90 Fast 255"), np.rot90(A, -1), "-90 degrees is a quarter turn back")


# ---- nearest pixel -------------------------------------------------------------------------
def nearest_model(img, angle, bg):
    h0, w0 = img.shape[:2]
    th = angle * math.pi / 180
    sn, cs = math.sin(th), math.cos(th)
    Wd = max(1, round(abs(sn) * h0 + abs(cs) * w0))
    Hd = max(1, round(abs(sn) * w0 + abs(cs) * h0))
    scx, scy, dcx, dcy = (w0 - 1) / 2, (h0 - 1) / 2, (Wd - 1) / 2, (Hd - 1) / 2
    X = np.array([round((i - dcx) * cs + scx) for i in range(Wd)])
    Y = np.array([round((i - dcx) * sn + scy) for i in range(Wd)])
    out = np.tile(np.array(bg, np.int64), (Hd, Wd, 1))
    for y in range(Hd):
        P, Q = round((y - dcy) * sn), round((y - dcy) * cs)
        sx, sy = X - P, Y + Q
        ok = (sx >= 0) & (sy >= 0) & (sx < w0) & (sy < h0)
        out[y, ok] = img[sy[ok], sx[ok]]
    return out


for angle in (33.3, -71.25, 180.5, 1000.75):
    same(op(src_a, f"Rotate {angle} None 255"), nearest_model(A, angle, (255, 0, 0)), f"nearest rotation by {angle}")
same(op(src_a, "Rotate 180 None"), A[::-1, ::-1], "nearest 180.0 reverses exactly")
wide = save(rng.randint(0, 256, (150, 200, 3)), "wide.png")
WA = np.asarray(Image.open(wide)).astype(np.int64)
got = op(wide, "Rotate 180.5 None")
same(got, nearest_model(WA, 180.5, (0, 0, 0)), "nearest 180.5 on a larger picture")
expect(not np.array_equal(got, WA[::-1, ::-1]), "nearest 180.5 takes the general mapping")


# ---- bilinear and bicubic -------------------------------------------------------------------
def interp_model(img, angle, bg, cubic):
    h0, w0 = img.shape[:2]
    th = angle * math.pi / 180
    cs, sn = math.cos(th), math.sin(th)
    Wd = max(1, round(abs(cs) * (w0 - 1) + abs(sn) * (h0 - 1)))
    Hd = max(1, round(abs(sn) * (w0 - 1) + abs(cs) * (h0 - 1)))
    scx, scy, dcx, dcy = (w0 - 1) / 2, (h0 - 1) / 2, (Wd - 1) / 2, (Hd - 1) / 2
    bg = np.array(bg, np.float64)
    x = np.arange(Wd, dtype=np.float64)
    cx = (x - dcx) * cs + scx
    cy = (x - dcx) * sn + scy
    padded = np.pad(img.astype(np.float64), ((1, 1), (1, 1), (0, 0)), mode="edge")

    def fetch(i, j):
        inside = (i >= -1) & (i <= w0) & (j >= -1) & (j <= h0)
        v = padded[np.clip(j, -1, h0) + 1, np.clip(i, -1, w0) + 1]
        return np.where(inside[:, None], v, bg)

    out = np.zeros((Hd, Wd, 3), np.int64)
    for y in range(Hd):
        sx = cx - (y - dcy) * sn
        sy = cy + (y - dcy) * cs
        x0, y0 = np.floor(sx).astype(np.int64), np.floor(sy).astype(np.int64)
        fx, fy = (sx - x0)[:, None], (sy - y0)[:, None]
        if not cubic:
            p00, p10, p01, p11 = fetch(x0, y0), fetch(x0 + 1, y0), fetch(x0, y0 + 1), fetch(x0 + 1, y0 + 1)
            top = p00 + (p10 - p00) * fx
            bottom = p01 + (p11 - p01) * fx
            out[y] = np.trunc(top + (bottom - top) * fy)
        else:
            def w(t):
                u = 1 - t
                return [-t * u * u, 1 - 2 * t * t + t * t * t, t + t * t - t * t * t, -u * t * t]
            wx, wy = w(fx), w(fy)
            acc = np.zeros((Wd, 3))
            for r in range(4):
                row = np.zeros((Wd, 3))
                for q in range(4):
                    row = row + wx[q] * fetch(x0 - 1 + q, y0 - 1 + r)
                acc = acc + wy[r] * row
            out[y] = np.clip(np.round(acc), 0, 255)
    return out


for angle in (10, -23.5, 0.5, 137):
    same(op(src_a, f"Rotate {angle} Bilinear 16711680"), interp_model(A, angle, (0, 0, 255), False),
         f"bilinear rotation by {angle}")
    same(op(src_a, f"Rotate {angle} Bicubic 65280"), interp_model(A, angle, (0, 255, 0), True),
         f"bicubic rotation by {angle}")
# Sizes from W - 1 and H - 1: one pixel smaller than the nearest rotation.
ni, bi = op(src_a, "Rotate 0.5 None"), op(src_a, "Rotate 0.5 Bilinear")
expect(ni.shape[0] - bi.shape[0] == 1 and ni.shape[1] - bi.shape[1] == 1, "0.5 degrees interpolated size")

# ---- quarter and half turns against PIL, in the formats PIL holds ----------------------------
gray = save(rng.randint(0, 256, (H, W)), "g.png")
Image.fromarray(rng.randint(0, 2, (H, W)).astype(bool)).save(path("bw.png"))
for name, mode in (("a.png", "RGB"), ("g.png", "L"), ("bw.png", "1")):
    pic = Image.open(path(name)).convert(mode)
    for angle, tr in ((90, Image.Transpose.ROTATE_90), (-90, Image.Transpose.ROTATE_270),
                      (180, Image.Transpose.ROTATE_180), (270, Image.Transpose.ROTATE_270)):
        for mode_name in ("None", "Fast", "Bilinear"):
            run(IECONV, "-op", f"Rotate {angle} {mode_name}", path(name), path("t.png"))
            got = np.asarray(Image.open(path("t.png")).convert(mode)).astype(np.int64)
            want = np.asarray(pic.transpose(tr)).astype(np.int64)
            expect(got.shape == want.shape and np.array_equal(got, want), f"{mode} {angle} {mode_name} = PIL transpose")

# ---- the 1-bit mapping: sine and cosine cut to four decimals --------------------------------
def mono_model(bits, angle, bg_set):
    h0, w0 = bits.shape
    phi = -angle * math.pi / 180
    C = math.trunc(math.cos(phi) * 10000) / 10000
    S = math.trunc(math.sin(phi) * 10000) / 10000
    Wd = max(1, math.trunc(abs(w0 * C) + abs(h0 * S)))
    Hd = max(1, math.trunc(abs(S * w0) + abs(C * h0)))
    ox = Wd / 2 - 0.5
    px = [math.trunc(C * (i - ox)) for i in range(Wd)]
    py = [math.trunc(-S * (i - ox)) for i in range(Wd)]
    out = np.zeros((Hd, Wd), bool)
    for y in range(Hd):
        u = y - (Hd / 2 - 0.5)
        bx, by = math.trunc(S * u + (w0 / 2 - 0.5)), math.trunc(C * u + (h0 / 2 - 0.5))
        for i in range(Wd):
            sx, sy = bx + px[i], by + py[i]
            out[y, i] = bits[sy, sx] if 0 <= sx < w0 and 0 <= sy < h0 else bg_set
    return out


BW = np.asarray(Image.open(path("bw.png")).convert("1"))
for angle, bg, bg_set in ((30, 16777215, True), (-17.5, 16711935, False), (123.4, 0, False)):
    run(IECONV, "-op", f"Rotate {angle} Bilinear {bg}", path("bw.png"), path("m.png"))
    got = np.asarray(Image.open(path("m.png")).convert("1"))
    want = mono_model(BW, angle, bg_set)
    expect(got.shape == want.shape and np.array_equal(got, want), f"1-bit mapping by {angle}, background {bg_set}")

# ---- free angles against PIL, ImageMagick and vips -------------------------------------------
S = 240
sy_, sx_ = np.mgrid[0:S, 0:S] / S
smooth = np.stack([128 + 100 * np.sin(6 * sx_ + 2 * sy_), 128 + 90 * np.cos(5 * sy_ - 3 * sx_),
                   128 + 80 * np.sin(4 * (sx_ + sy_))], -1)
src_s = save(np.round(smooth), "smooth.png")


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def centre(a, n=120):
    h, w = a.shape[:2]
    return a[(h - n) // 2:(h - n) // 2 + n, (w - n) // 2:(w - n) // 2 + n]


for angle in (10, 30):
    peers = {"PIL": np.asarray(Image.open(src_s).rotate(angle, Image.BILINEAR, expand=True)).astype(np.int64)}
    run("/usr/bin/convert", src_s, "-rotate", str(-angle), path("im.png"))
    peers["convert"] = np.asarray(Image.open(path("im.png")).convert("RGB")).astype(np.int64)
    run("/usr/bin/vips", "rotate", src_s, path("vips.png"), "--", str(-angle))
    peers["vips"] = np.asarray(Image.open(path("vips.png")).convert("RGB")).astype(np.int64)
    for mode in ("Fast", "Bilinear"):
        got = centre(op(src_s, f"Rotate {angle} {mode}"))
        for peer, want in peers.items():
            p = psnr(got, centre(want))
            print(f"rotate {angle} {mode} vs {peer}: {p:.1f} dB")
            expect(p >= 35, f"rotate {angle} {mode} against {peer}: PSNR {p:.1f} dB")

# ---- radial stretch ------------------------------------------------------------------------
def radial_model(img, k):
    h0, w0 = img.shape[:2]
    cx, cy, R = w0 // 2, h0 // 2, min(w0, h0) * 0.5
    out = np.zeros_like(img)
    y, x = np.mgrid[0:h0, 0:w0]
    dx, dy = (x - cx).astype(np.float64), (y - cy).astype(np.float64)
    d = np.sqrt(dx * dx + dy * dy) / R
    for ch, (a, b, c, e) in zip((2, 1, 0), k):  # blue, green, red passes over RGB arrays
        f = a * d * d * d + b * d * d + c * d + e
        sx = np.round(dx * f).astype(np.int64) + cx
        sy = np.round(dy * f).astype(np.int64) + cy
        ok = (sx >= 0) & (sx < w0) & (sy >= 0) & (sy < h0)
        out[..., ch] = np.where(ok, img[np.clip(sy, 0, h0 - 1), np.clip(sx, 0, w0 - 1), ch], 0)
    return out


coefs = [(0.1, -0.2, 0.3, 0.9), (0, 0, 0.5, 0.8), (-0.3, 0.2, 0.1, 1.1)]  # blue, green, red
red, green, blue_ = coefs[2], coefs[1], coefs[0]
text = "RadialStretch " + " ".join(str(v) for v in red + green + blue_)
same(op(src_a, text), radial_model(A, coefs), "RadialStretch")
same(op(src_a, "RadialStretch 0 0 0 1 0 0 0 1 0 0 0 1"), A, "RadialStretch identity")
ops.refused(src_a, "RadialStretch nan 0 0 1 0 0 0 1 0 0 0 1")


# ---- lens ---------------------------------------------------------------------------------
def lens_model(img, cx, cy, w, h, refr):
    h0, w0 = img.shape[:2]
    if abs(refr) < 1:
        return img
    x1, x2 = min(max(cx - int(w / 2), 0), w0 - 1), min(max(cx + int(w / 2), 0), w0 - 1)
    y1, y2 = min(max(cy - int(h / 2), 0), h0 - 1), min(max(cy + int(h / 2), 0), h0 - 1)
    n, m = x2 - x1, y2 - y1
    a, b = n / 2, m / 2
    r, R = min(a, b), abs(refr)
    out = img.copy()
    for o in range(n):
        for i in range(m):
            dx, dy = o - a + 0.5, -(i - b) - 0.5
            sx, sy = x1 + o, y1 + i
            if not (dy * dy >= b * b - b * b * dx * dx / (a * a)):
                z = math.sqrt((1 - dx * dx / (a * a) - dy * dy / (b * b)) * r * r)
                if refr <= 0:
                    z = -z
                al = math.pi / 2 - math.acos(dx / math.sqrt(dx * dx + z * z))
                ox = dx - z * math.tan(al - math.asin(math.sin(al) / R))
                ga = math.pi / 2 - math.acos(dy / math.sqrt(dy * dy + z * z))
                oy = dy - z * math.tan(ga - math.asin(math.sin(ga) / R))
                sx = min(max(x1 + math.trunc(ox + a), 0), w0 - 1)
                sy = min(max(y1 + math.trunc(-oy + b), 0), h0 - 1)
            out[y1 + i, x1 + o] = img[sy, sx]
    return out


for args in ((20, 14, 24, 18, 2.0), (20, 14, 24, 18, -1.5), (5, 5, 30, 20, 3.0), (40, 28, 10, 10, 1.2)):
    same(op(src_a, "Lens " + " ".join(str(v) for v in args)), lens_model(A, *args), f"Lens {args}")
same(op(src_a, "Lens 20 14 24 18 0.5"), A, "Lens 0.5 changes nothing")
ops.refused(src_a, "Lens 20 14 24 18 nan")


# ---- wave ---------------------------------------------------------------------------------
def wave_model(img, amp, wl, phase, refl):
    h0, w0 = img.shape[:2]
    up = img[::-1].astype(np.float64)  # y counts from the last row upward

    def pix(i, j):
        return up[j, i] if 0 <= i < w0 and 0 <= j < h0 else np.zeros(3)

    cx, cy, hw, hh = (w0 - 1) / 2, (h0 - 1) / 2, w0 / 2, h0 / 2
    fx = hh / hw if hw < hh else 1.0
    fy = hw / hh if hw > hh else 1.0
    phi = phase * math.pi / 180
    out = np.zeros_like(up)
    for y in range(h0):
        for x in range(w0):
            Aa, C = (x - cx) * fx, (y - cy) * fy
            d = math.sqrt(Aa * Aa + C * C)
            s = math.sin(d / (2.0 * wl) * 2 * math.pi + phi)
            if refl:
                G = abs(s) * amp
                sx, sy = cx + Aa * G / fx, cy + C * G / fy
            else:
                F = s * amp
                sx, sy = (F + Aa) / fx + cx, (F + C) / fy + cy
            i = max(0, min(math.trunc(sx), w0 - 2))
            j = max(0, min(math.trunc(sy), h0 - 2))
            u, v = sx - math.floor(sx), sy - math.floor(sy)
            val = (1 - v) * ((1 - u) * pix(i, j) + u * pix(i + 1, j)) + v * ((1 - u) * pix(i, j + 1) + u * pix(i + 1, j + 1))
            out[y, x] = np.trunc(val)
    return out[::-1].astype(np.int64)


for args in ((3, 7, 30, False), (2, 5, 0, True), (-4, 9, 90, False)):
    same(op(src_a, "Wave " + " ".join(str(v) for v in args)), wave_model(A, *args), f"Wave {args}")
same(op(src_a, "Wave 0 5 0 False"), A, "Wave amplitude 0")


# ---- perspective drawing -------------------------------------------------------------------
def quad_model(dst, srcimg, q, amin, amax, merge):
    xs, ys = q[0::2], q[1::2]
    mx, my = max(xs), max(ys)
    if mx == -1 or my == -1 or xs[0] == xs[1] or ys[2] == ys[0]:
        return dst
    nx, ny = mx + 1, my + 1
    xn = [v / nx for v in xs]
    yn = [v / ny for v in ys]
    sx = xn[0] - xn[1] + xn[2] - xn[3]
    sy = yn[0] - yn[1] + yn[2] - yn[3]
    if sx == 0 and sy == 0:
        a, b, c = xn[1] - xn[0], xn[2] - xn[1], xn[0]
        d, e, f = yn[1] - yn[0], yn[2] - yn[1], yn[0]
        g = h = 0.0
    else:
        dx1, dx2, dy1, dy2 = xn[1] - xn[2], xn[3] - xn[2], yn[1] - yn[2], yn[3] - yn[2]
        det = dx1 * dy2 - dx2 * dy1
        if det == 0:
            return dst
        g = (sx * dy2 - dx2 * sy) / det
        h = (dx1 * sy - sx * dy1) / det
        a, b, c = xn[1] - xn[0] + g * xn[1], xn[3] - xn[0] + h * xn[3], xn[0]
        d, e, f = yn[1] - yn[0] + g * yn[1], yn[3] - yn[0] + h * yn[3], yn[0]
    A_, B_, C_ = e - f * h, c * h - b, b * f - c * e
    D_, E_, F_ = f * g - d, a - c * g, c * d - a * f
    G_, H_, I_ = d * h - e * g, b * g - a * h, a * e - b * d
    SH, SW = srcimg.shape[:2]
    DH, DW = dst.shape[:2]
    out = dst.copy()
    ramp = amin >= 0 and amax >= 0
    for Y in range(max(min(ys), 0), min(my, DH - 1) + 1):
        for X in range(max(min(xs), 0), min(mx, DW - 1) + 1):
            x, y = X / nx, Y / ny
            w = x * G_ + y * H_ + I_
            if w == 0:
                w = 1
            s, t = (x * A_ + y * B_ + C_) / w, (x * D_ + y * E_ + F_) / w
            fs, ft = math.trunc(SW * s + 0.5), math.trunc(SH * t + 0.5)
            if not (0 <= fs < SW and 0 <= ft < SH):
                continue
            sp = srcimg[ft, fs]
            if merge:
                al = 255
                if ramp:
                    r = 255 - ft * 255 // SH if ys[0] < ys[3] else ft * 255 // SH
                    al = max(amin, min(amax, min(r, al)))
                out[Y, X] = out[Y, X] + ((al * (sp - out[Y, X])) >> 8)
            else:
                out[Y, X] = sp
    return out


base = save(np.full((40, 50, 3), 30), "base.png")
pic = save(rng.randint(0, 256, (12, 16, 3)), "pic.png")
P = np.asarray(Image.open(pic)).astype(np.int64)
Bs = np.full((40, 50, 3), 30, np.int64)
for q, amin, amax, merge in (((5, 4, 30, 4, 30, 20, 5, 20), -1, -1, True),      # axis-parallel
                             ((3, 2, 44, 9, 38, 35, 6, 27), -1, -1, True),     # projective
                             ((3, 2, 44, 9, 38, 35, 6, 27), 20, 200, True),    # with a ramp
                             ((-20, -10, 70, 0, 60, 50, -5, 45), -1, -1, False),  # beyond the image
                             ((3, 2, 3, 9, 38, 35, 6, 27), -1, -1, True),      # x0 = x1
                             ((0, 0, 10, 10, 20, 20, 30, 30), -1, -1, True)):  # collinear
    t = "PerspectiveDraw " + pic + " " + " ".join(str(v) for v in q) + f" {amin} {amax} {merge}"
    same(op(base, t), quad_model(Bs, P, list(q), amin, amax, merge), t)
for t in ("PerspectiveDraw %s -2147483648 -2147483648 2147483647 -2147483648 2147483647 2147483647 "
          "-2147483648 2147483647 -1 -1 True" % pic,):
    got = op(base, t)
    expect(got.shape == Bs.shape, "corners at the ends of the integer range")
# ProjectDraw without turns and with a large depth gives about the centred fitted rectangle.
q = [int(v) for v in text_of(base, f"ProjectDraw {pic} 25 20 32 24 100000 0 0 0 0 -1 -1 True").split()]
want = [9, 8, 41, 8, 41, 32, 9, 32]
expect(all(abs(a - b) <= 1 for a, b in zip(q, want)), f"ProjectDraw quad {q} near {want}")
got = op(base, f"ProjectDraw {pic} 25 20 32 24 0 0 0 0 0 -1 -1 True")  # depth + z = 0
expect(got.shape == Bs.shape, "ProjectDraw with depth 0")
# Without a reflection nothing is drawn below the quad.
got = op(base, f"ProjectDraw {pic} 25 14 32 16 1000 0 0 0 0 -1 -1 True")
same(got[24:], Bs[24:], "ProjectDraw with specular -1 draws no reflection")
got = op(base, f"ProjectDraw {pic} 25 14 32 16 1000 0 0 0 0 0 255 True")
expect(not np.array_equal(got[24:], Bs[24:]), "ProjectDraw with specular alphas draws the reflection")


# ---- hidden data, read and written by an independent reader ----------------------------------
def carrier(img):
    return img[..., ::-1].reshape(-1)  # rows top first, bytes blue, green, red


def py_read(img):
    c = carrier(img)
    bits = c & 1
    nbytes = len(bits) // 8
    data = bytes(int(sum(int(bits[8 * i + k]) << k for k in range(8))) for i in range(nbytes))
    if len(data) < 8 or data[:4] != b"\0\0\0\0":
        return None
    n = int.from_bytes(data[4:8], "little", signed=True)
    return data[8:8 + n]


def py_write(img, payload):
    c = carrier(img).copy()
    stream = b"\0\0\0\0" + len(payload).to_bytes(4, "little") + payload
    for i, byte in enumerate(stream):
        for k in range(8):
            j = 8 * i + k
            if j >= len(c):
                break
            v = (byte >> k) & 1
            if v and c[j] % 2 == 0:
                c[j] += 1
            elif not v and c[j] % 2 == 1:
                c[j] = 254 if c[j] == 255 else c[j] + 1
    return c.reshape(img.shape[0], img.shape[1], 3)[..., ::-1]


for msg in ("abc", "a longer message, with spaces and punctuation!"):
    run(IECONV, "-op", "WriteHiddenText " + msg, src_a, path("h.png"))
    got = np.asarray(Image.open(path("h.png"))).astype(np.int64)
    expect(py_read(got) == msg.encode(), f"hidden {msg!r} read by the independent reader")
    same(got, py_write(A, msg.encode()), f"hidden {msg!r} bits as the layout says")
    written = save(py_write(A, msg.encode()), "pw.png")
    out = text_of(written, "ReadHiddenText", "ReadHiddenData").splitlines()
    expect(out == [msg, str(len(msg))], f"hidden {msg!r} written by the independent writer: {out}")
# 255 holding a 0 becomes 254, 254 holding a 1 becomes 255.
sat = save(np.full((4, 30, 3), 255), "sat.png")
got = op(sat, "WriteHiddenText abc")
expect(got.min() == 254 and py_read(got) == b"abc", "255 holding a 0 becomes 254")
# Space of 10 x 10 is 29; narrow images answer their query from the whole header.
expect(text_of(save(np.zeros((10, 10, 3)), "ten.png"), "GetHiddenDataSpace").strip() == "29", "10 x 10 holds 29")
narrow = save(rng.randint(0, 256, (40, 3, 3)), "narrow.png")
run(IECONV, "-op", "WriteHiddenText hi", narrow, path("n2.png"))
expect(text_of(path("n2.png"), "ReadHiddenData", "ReadHiddenText").split() == ["2", "hi"], "3 pixels wide")
tiny = save(rng.randint(0, 256, (3, 7, 3)), "tiny.png")
same(op(tiny, "ClearHiddenText"), np.asarray(Image.open(tiny)).astype(np.int64), "too small to clear")
expect(text_of(tiny, "ReadHiddenText").strip() == "", "too small to hold a header")
got = op(path("h.png"), "ClearHiddenText")
expect(py_read(got) == b"", "cleared")

if failures:
    print(f"{len(failures)} checks failed")
    sys.exit(1)
print("proc_geometry: all checks passed")
