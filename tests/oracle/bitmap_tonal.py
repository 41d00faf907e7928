"""Tonal operations oracle: rastertool tone against a numpy model of the rules.

Usage: bitmap_tonal.py PATH-TO-rastertool
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

TOOL = sys.argv[1]
failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
    print(("ok   " if ok else "FAIL ") + what)


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def clamp(v):
    return max(0, min(255, v))


def read_bmp32(path):
    """The pixels of a 32-bit BMP as an (h, w, 4) array of B, G, R, A."""
    data = open(path, "rb").read()
    off, = struct.unpack_from("<I", data, 10)
    w, h = struct.unpack_from("<ii", data, 18)
    bpp, = struct.unpack_from("<H", data, 28)
    assert bpp == 32, bpp
    px = np.frombuffer(data, np.uint8, count=w * abs(h) * 4, offset=off).reshape(abs(h), w, 4)
    return px if h < 0 else px[::-1]


def run(src, *args):
    out = src + ".out.bmp"
    r = subprocess.run([TOOL, "tone", src, out] + [str(a) for a in args], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    return read_bmp32(out), r.stdout


def bc_table(b, c):
    off = tdiv(b * 255, 100)
    t = []
    for i in range(256):
        if c >= 100:
            v = 255 if i >= 128 else 0
        elif c > 0:
            v = tdiv((i - 128) * 100, 100 - c) + 128
        else:
            v = tdiv((i - 128) * (c + 100), 100) + 128
        t.append(clamp(clamp(v) + off))
    return np.array(t, np.uint8)


def gamma_lut(g, invert):
    t = [min(np.float32(math.pow(i / 255.0, g) * 255.0), np.float32(255)) for i in range(256)]
    if invert:
        return np.array([clamp(int(np.rint(255.0 - float(t[255 - v])))) for v in range(256)], np.uint8)
    return np.array([clamp(int(np.rint(float(t[v])))) for v in range(256)], np.uint8)


def histogram(ch):
    """Bins Round(255 * c / 256) of an opaque bitmap's channel."""
    return np.bincount(np.rint(255.0 * ch.astype(np.float64) / 256.0).astype(int).ravel(), minlength=256)


def percentile(f, p):
    count = f.sum()
    if count == 0:
        return 0
    s = 0
    for n in range(255):
        s += f[n]
        if s / count >= p / 100.0:
            return n
    return 254


def stats(f):
    nz = np.nonzero(f)[0]
    mn, mx = (int(nz[0]), int(nz[-1])) if len(nz) else (255, 0)
    seg = f[mn:mx + 1]
    lv = np.arange(mn, mx + 1, dtype=np.float64)
    n = int(seg.sum())
    mode = mn + int(np.argmax(seg)) if n else mn
    mean = (lv * seg).sum() / n if n else float("nan")
    if n > 1:
        sd = math.sqrt(((lv * lv * seg).sum() - n * mean * mean) / (n - 1))
        var = sd * sd * (n - 1) / n
        if var != 0:
            skew = ((lv - mean) ** 3 * seg).sum() / n / var ** 1.5
            kurt = ((lv - mean) ** 4 * seg).sum() / n / var ** 2
        else:
            skew, kurt = float("nan"), 0.0
    else:
        sd, skew, kurt = float("nan"), 0.0, 0.0
    half = n // 2
    if half == 0:
        median = mn
    else:
        median, s = 255, 0
        for k in range(mn, 255):
            s += f[k]
            if s >= half:
                median = k
                break
    return [n, mn, mx, mode, median, mean, sd, skew, kurt]


def close(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= 1e-6 * max(1.0, abs(b))


def levels(px, black, white, mode, out_lines):
    bgr = px[..., :3].astype(int)
    hists = [histogram(bgr[..., 2 - c]) for c in range(3)]  # R, G, B
    bl = [percentile(h, black / 255 * 100) for h in hists]
    wh = [percentile(h, white / 255 * 100) for h in hists]
    if mode == "min":
        bl, wh = [min(bl)] * 3, [max(wh)] * 3
    elif mode == "middle":
        bl, wh = [sum(bl) // 3] * 3, [sum(wh) // 3] * 3
    elif mode == "max":
        bl, wh = [max(bl)] * 3, [min(wh)] * 3
    res = px.copy()
    for c in range(3):
        factor = 255.0 if wh[c] == bl[c] else 255.0 / (wh[c] - bl[c])
        lut = np.array([clamp(int(np.rint((v - bl[c]) * factor))) for v in range(256)], np.uint8)
        res[..., 2 - c] = lut[px[..., 2 - c]]
    return res, hists


def convolve_sharpen(px, amount):
    h, w = px.shape[:2]
    k = np.zeros((5, 5), np.int64)
    k[1:4, 1:4] = -1
    k[2, 2] = amount
    s = int(k.sum())
    if s <= 0:
        out = np.zeros_like(px)
        out[..., 3] = 255
        return out
    p = np.pad(px.astype(np.int64), ((2, 2), (2, 2), (0, 0)), mode="edge")
    acc = np.zeros((h, w, 4), np.int64)
    for dy in range(5):
        for dx in range(5):
            if k[dy, dx]:
                acc += k[dy, dx] * p[dy:dy + h, dx:dx + w]
    q = np.abs(acc) // s * np.sign(acc)  # truncation toward zero
    return np.clip(q, 0, 255).astype(np.uint8)


def main():
    rng = np.random.default_rng(16)
    h, w = 37, 53
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([(x * 5 + y) % 256, (y * 7 + 3 * x) % 256, rng.integers(0, 256, (h, w))], -1).astype(np.uint8)
    rgb[0, 0] = (255, 255, 255)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.bmp")
        Image.fromarray(rgb, "RGB").save(src)
        px = np.dstack([rgb[..., ::-1], np.full((h, w), 255, np.uint8)])  # B, G, R, A

        for b, c in [(0, 0), (0, 100), (100, 0), (-50, 0), (0, 50), (20, -40), (-100, 99), (37, 73)]:
            got, _ = run(src, "bc", b, c)
            t = bc_table(b, c)
            exp = px.copy()
            exp[..., :3] = t[px[..., :3]]
            check(np.array_equal(got, exp), f"brightness {b} contrast {c}")

        for gr, gg, gb, inv in [(1, 1, 1, False), (1, 1, 1, True), (0.5, 1.8, 2.2, False), (0.45, 2.2, 1.3, True)]:
            got, _ = run(src, "gamma", gr, gg, gb, *(["invert"] if inv else []))
            exp = px.copy()
            for c, g in ((2, gr), (1, gg), (0, gb)):
                exp[..., c] = gamma_lut(g, inv)[px[..., c]]
            check(np.array_equal(got, exp), f"gamma {gr} {gg} {gb} invert={inv}")

        got, _ = run(src, "shift", 40, -300, 7)
        exp = px.copy().astype(int)
        exp[..., 2] += 40
        exp[..., 1] -= 300
        exp[..., 0] += 7
        check(np.array_equal(got, np.clip(exp, 0, 255).astype(np.uint8)), "shift channels")

        for black, white, mode in [(0, 255, "separate"), (13, 242, "min"), (25, 230, "middle"), (64, 192, "max"),
                                   (128, 128, "separate")]:
            got, out = run(src, "levels", black, white, mode)
            exp, hists = levels(px, black, white, mode, out)
            check(np.array_equal(got, exp), f"levels {black} {white} {mode}")
            lines = out.splitlines()
            for ci, name in enumerate("RGB"):
                hl = [l for l in lines if l.startswith(f"hist {name} ")][0]
                check(list(map(int, hl.split()[2:])) == list(hists[ci]), f"histogram bins {name}")
                sl = [l for l in lines if l.startswith(f"stats {name} ")][0].split()[2:]
                es = stats(hists[ci])
                ok = all(int(sl[i]) == es[i] for i in range(5)) and all(
                    close(float(sl[i]), es[i]) for i in range(5, 9))
                check(ok, f"statistics {name}: {sl} vs {es}")
                for pl in [l for l in lines if l.startswith(f"percentile {name} ")]:
                    _, _, p, lvl = pl.split()
                    check(int(lvl) == percentile(hists[ci], float(p)), f"percentile {name} {p}")
            if mode != "separate":
                continue

        for amount in (9, 12, 40, 8, 0):
            got, _ = run(src, "sharpen", amount)
            check(np.array_equal(got, convolve_sharpen(px, amount)), f"sharpen {amount}")

        # The shadow of an opaque picture: a black silhouette of the same size, opaque but
        # for the blend's rounding at master alpha 255, which PIL opens too.
        out = os.path.join(tmp, "shadow.bmp")
        r = subprocess.run([TOOL, "shadow", src, out, "4", "255", "fast"], capture_output=True, text=True)
        check(r.returncode == 0, "shadow runs")
        if r.returncode == 0:
            sh = read_bmp32(out)
            check(sh.shape == px.shape and np.all(sh[..., :3] == 0) and np.all(sh[..., 3] >= 254),
                  "shadow of an opaque picture is opaque black")
            check(Image.open(out).size == (w, h), "PIL opens the shadow")
        bad = subprocess.run([TOOL, "shadow", src, out, "4", "300"], capture_output=True)
        check(bad.returncode == 2, "alpha above 255 is wrong usage")

    print(f"{checks - len(failures)}/{checks} checks passed")
    sys.exit(1 if failures else 0)


main()
