"""ieconv -op: MedianFilter (its three modes) and WallisFilter against exact models, and the
median's noise removal against the clean picture and ImageMagick's 3 x 3 median."""
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures  # noqa: E402
from proc_models import Ops, hsl_to_rgb, rgb_to_hsl, same  # noqa: E402

IECONV = sys.argv[1]
ops = Ops(IECONV, "proc_local_")
path = ops.path


def op(src, text, out="o.png"):
    return ops.run(src, text, out=out)[0]
rng = np.random.RandomState(129)


def clampbyte(v):
    return min(max(v, 0), 255)


def trunc(v):
    return max(min(math.trunc(v), 2 ** 31 - 1), -2 ** 31) if math.isfinite(v) else 0


# ---- median ---------------------------------------------------------------------------------
class Quartile:
    def __init__(self, target):
        self.t, self.v, self.below = target, 0, 0

    def start(self, hist):
        cum = 0
        for v in range(256):
            if cum + hist[v] > self.t:
                self.v, self.below = v, cum
                return
            cum += hist[v]
        self.v, self.below = 255, cum - hist[255]

    def settle(self, hist):
        if self.below < self.t:
            while self.v < 255 and self.below + hist[self.v] < self.t:
                self.below += hist[self.v]
                self.v += 1
        else:
            while self.v > 0 and self.below >= self.t:
                self.v -= 1
                self.below -= hist[self.v]


def median_model(a, wx, wy, bright, contrast, mult, thr, mode):
    H, W = a.shape[:2]
    lum = (54 * a[..., 0] + 182 * a[..., 1] + 20 * a[..., 2]) >> 8
    N = wx * wy
    hx, hy = wx // 2, wy // 2
    r1, rm, r3 = N // 4, N // 2, (N // 4) * 3
    boff = (bright - 50) * 5.1
    level = trunc(thr * 2.56)
    G = Hk = 0.0
    if mode == "Median":
        k = (thr - 50) * 0.02
        r1 = N // 4 - trunc(k * (N // 4))
        r3 = (N // 4) * 3 + trunc(k * r1)
    elif mode == "Sharpen":
        G = (5.36 - 0.04 * mult) * (N - 1) + 1
        Hk = 1 / (G - N)
    else:
        G = float(N)
        Hk = contrast * 0.5 / (N - 1)
    out = np.full_like(a, 255) if mode == "EdgeExtract" else a.copy()
    for y in range(hy, H - hy):
        if y - hy + wy > H:
            break
        top = y - hy
        qs = [Quartile(r1), Quartile(rm), Quartile(r3)]
        hist = None
        for x in range(hx, W - hx - 1):
            if x - hx + wx > W:
                break
            left = x - hx
            if hist is None:
                hist = np.bincount(lum[top:top + wy, left:left + wx].ravel(), minlength=256).astype(np.int64)
                for q in qs:
                    q.start(hist)
            else:
                for j in range(wy):
                    lo, hi = lum[top + j, left - 1], lum[top + j, left + wx - 1]
                    hist[lo] -= 1
                    hist[hi] += 1
                    for q in qs:
                        if lo < q.v:
                            q.below -= 1
                        if hi < q.v:
                            q.below += 1
                for q in qs:
                    q.settle(hist)
            c = a[y, x]
            med, iqr = qs[1].v, qs[2].v - qs[0].v

            def nearest():
                win = a[top:top + wy, left:left + wx].reshape(-1, 3)
                centre = (y - top) * wx + (x - left)
                others = np.delete(win, centre, axis=0)
                inv = 1.0 / (N - 1)
                m = [clampbyte(trunc(float(s) * inv)) for s in others.sum(axis=0)]
                d = np.abs(others - np.array(m)).sum(axis=1)
                return others[int(np.argmin(d))]

            if mode == "Median":
                if level != 0 and abs(c[1] - med) < iqr and abs(c[0] - med) < iqr and abs(c[2] - med) < iqr:
                    out[y, x] = c
                else:
                    out[y, x] = nearest()
            elif mode == "Sharpen":
                n = nearest()
                out[y, x] = [clampbyte(trunc((c[i] * G - n[i] * N) * Hk + boff)) for i in range(3)]
            else:
                v = clampbyte(trunc((c[1] * G - med * N) * Hk + boff))
                out[y, x] = 0 if 255 - v < level else 255
    return out


H, W = 21, 26
yy, xx = np.mgrid[0:H, 0:W]
A = np.stack([(xx * 9 + yy * 2) % 256, 128 + 60 * np.sin(yy / 3.0), rng.randint(0, 256, (H, W))], -1)
A = np.clip(A, 0, 255).astype(np.uint8)
Image.fromarray(A).save(path("a.png"))
a = A.astype(np.int64)
cases = [(3, 3, 50, 50, 50, 50, "Median"), (3, 3, 50, 50, 50, 0, "Median"), (5, 3, 50, 50, 50, 80, "Median"),
         (4, 4, 50, 50, 50, 20, "Median"), (2, 1, 50, 50, 50, 50, "Median"), (3, 3, 60, 50, 20, 50, "Sharpen"),
         (5, 5, 50, 70, 0, 30, "EdgeExtract"), (3, 5, 40, 100, 0, 10, "EdgeExtract"),
         (7, 7, 50, 50, 50, 2147483647, "Median"), (41, 3, 50, 50, 50, 50, "Median")]
for wx, wy, br, co, mu, th, mode in cases:
    text = f"MedianFilter {wx} {wy} {br} {co} {mu} {th} {mode}"
    same(op(path("a.png"), text), median_model(a, wx, wy, br, co, mu, th, mode), text)

# A flat picture stays flat; edge extraction leaves a white frame of hy rows and hx columns.
flat = np.full((12, 15, 3), 77, np.uint8)
Image.fromarray(flat).save(path("flat.png"))
same(op(path("flat.png"), "MedianFilter 3 3 50 50 50 50 Median"), flat.astype(np.int64), "median of a flat picture")
got = op(path("a.png"), "MedianFilter 5 3 50 50 0 30 EdgeExtract")
expect((got[:1] == 255).all() and (got[-1:] == 255).all() and (got[:, :2] == 255).all() and (got[:, -3:] == 255).all(),
       "EdgeExtract white frame")
# Windows without a neighbour are refused.
for text in ("MedianFilter 1 1 50 50 50 50 Median", "MedianFilter 0 5 50 50 50 50 Median",
             "MedianFilter -3 -3 50 50 50 50 Median", "MedianFilter 3 -3 50 50 50 50 Sharpen"):
    ops.refused(path("a.png"), text)


# Impulse noise on a smooth picture: the median lifts the PSNR to the clean picture.
def psnr(x, y):
    mse = ((x.astype(np.float64) - y) ** 2).mean()
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


yy, xx = np.mgrid[0:120, 0:160]
clean = np.stack([128 + 90 * np.sin(xx / 19.0) * np.cos(yy / 23.0), 100 + 0.6 * xx, 60 + yy],
                 -1).clip(0, 255).astype(np.uint8)
noisy = clean.copy()
hit = rng.rand(120, 160) < 0.05
noisy[hit] = rng.choice([0, 255], size=(hit.sum(), 3))
Image.fromarray(noisy).save(path("noisy.png"))
before = psnr(noisy, clean)
got = op(path("noisy.png"), "MedianFilter 3 3 50 50 50 50 Median")
after = psnr(got, clean)
subprocess.run(["/usr/bin/convert", path("noisy.png"), "-statistic", "Median", "3x3", path("im.png")], check=True)
im = np.asarray(Image.open(path("im.png")).convert("RGB"))
inner = (slice(1, -1), slice(1, -2))
expect(before < 20 and after > 30, f"median noise removal: {before:.1f} dB -> {after:.1f} dB")
print(f"median: {before:.1f} dB -> {after:.1f} dB, {psnr(got[inner], im[inner]):.1f} dB against ImageMagick")
expect(psnr(got[inner], im[inner]) >= 30, f"median against ImageMagick: {psnr(got[inner], im[inner]):.1f} dB")


# ---- Wallis ---------------------------------------------------------------------------------------
def wallis_model(a, winw, winh, mean_, stdev, gain, edge, limit, thresh):
    H, W = a.shape[:2]
    hsl = [[rgb_to_hsl(*map(int, a[y, x])) for x in range(W)] for y in range(H)]
    PW, PH = W + 30, H + 30

    def P(x, y):
        return min(max(x - 15, 0), W - 1), min(max(y - 15, 0), H - 1)

    def lig(x, y):
        sx, sy = P(x, y)
        return hsl[sy][sx][2]

    m = min(W, H) + 29
    ww = max(trunc(winw / 100 * m), 21)
    wh = max(trunc(winh / 100 * m), 21)
    hw, hh = (ww + 1) // 2, (wh + 1) // 2
    K = float(ww) * float(wh)
    md, sd, A_, b, lim = mean_ / 100, stdev * 3 / 100, float(gain), edge / 100, limit * 6 / 100
    out = a.copy()
    if ww > PW or wh > PH:
        return out
    c1, c2 = [0.0] * PW, [0.0] * PW
    for y in range(wh):
        for x in range(PW):
            l_ = lig(x, y)
            c1[x] += l_
            c2[x] += l_ * l_
    for y in range(PH):
        if y - hh >= 0 and y + hh <= PH - 1:
            S1 = S2 = 0.0
            for x in range(ww):
                S1 += c1[x]
                S2 += c2[x]
            for x in range(PW):
                sx, sy = P(x, y)
                if x < hw or x > PW - 1 - hw:
                    out[sy, sx] = 255 if thresh else a[sy, sx]
                    continue
                mean = S1 / K
                s = math.sqrt(S2 / K - mean * mean + 1)
                if s > lim:
                    s = lim
                r = A_ * sd / (A_ * s + sd + 0.00001)
                Hh, S, L = hsl[sy][sx]
                L2 = (L - mean) * r + b * md + (1 - b) * mean
                L2 = L2 if 0 < L2 < 1 else (1.0 if L2 >= 1 else 0.0)
                out[sy, sx] = (0 if L2 <= 0.5 else 255) if thresh else hsl_to_rgb(Hh, S, L2)
                S1 = S1 + c1[x - hw + ww] - c1[x - hw]
                S2 = S2 + c2[x - hw + ww] - c2[x - hw]
            for x in range(PW):
                lo, hi = lig(x, y - hh), lig(x, y + hh)
                c1[x] = c1[x] - lo + hi
                c2[x] = c2[x] - lo * lo + hi * hi
    return out


B = rng.randint(0, 256, (17, 23, 3)).astype(np.uint8)
B[5:12, 6:15] //= 3
Image.fromarray(B).save(path("b.png"))
b_ = B.astype(np.int64)
for args in ((10, 10, 50, 60, 3, 40, 50, False), (10, 10, 50, 60, 3, 40, 50, True), (30, 20, 30, 80, 1, 10, 90, False),
             (200, 200, 50, 50, 2, 50, 50, False), (0, 0, 0, 0, 0, 0, 0, False), (10, 10, -50, 2000, -4, 300, -5, True)):
    text = "WallisFilter " + " ".join(map(str, args))
    got = op(path("b.png"), text)
    same(got, wallis_model(b_, *args), text)
    if args[-1]:
        expect(set(np.unique(got)) <= {0, 255}, f"{text}: black and white")

if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
