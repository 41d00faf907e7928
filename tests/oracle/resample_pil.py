"""Resampling oracle: rastertool against PIL and vips.

Usage: resample_pil.py PATH-TO-rastertool
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

TOOL = sys.argv[1]
VIPS = "/usr/bin/vips"
failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
    print(("ok   " if ok else "FAIL ") + what)


def photo(w, h, seed=7):
    """An opaque picture with the smooth areas, edges and texture of a photo."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    img = np.zeros((h, w, 3))
    for c in range(3):
        for _ in range(6):
            fx, fy, ph = rng.uniform(0.005, 0.05), rng.uniform(0.005, 0.05), rng.uniform(0, 6.3)
            img[..., c] += rng.uniform(10, 30) * np.sin(fx * x + fy * y + ph)
        for _ in range(5):
            cx, cy, r = rng.uniform(0, w), rng.uniform(0, h), rng.uniform(8, 40)
            img[..., c] += rng.uniform(-50, 50) * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * r * r))
        img[..., c] += 128
    noise = rng.normal(0, 6, (h, w, 3))
    k = np.array([1, 4, 6, 4, 1], float) / 16
    for axis in (0, 1):
        noise = np.apply_along_axis(lambda v: np.convolve(v, k, mode="same"), axis, noise)
    img += noise
    return np.clip(np.rint(img), 0, 255).astype(np.uint8)


def psnr(a, b, mask=None):
    a = a.astype(np.float64)
    b = b.astype(np.float64)
    d = (a - b) ** 2
    if mask is not None:
        d = d[mask]
    mse = d.mean()
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)


def ours(args):
    return subprocess.run([TOOL] + args, check=True, capture_output=True, text=True).stdout


def load_rgba(path):
    """Our 32-bit BMP with its alpha (PIL takes the fourth byte of such files for padding)."""
    data = open(path, "rb").read()
    off, w, h, bpp = int.from_bytes(data[10:14], "little"), int.from_bytes(data[18:22], "little", signed=True), \
        int.from_bytes(data[22:26], "little", signed=True), int.from_bytes(data[28:30], "little")
    assert bpp == 32
    px = np.frombuffer(data, np.uint8, count=w * abs(h) * 4, offset=off).reshape(abs(h), w, 4)
    if h > 0:
        px = px[::-1]
    return px[..., [2, 1, 0, 3]].copy()


tmp = tempfile.mkdtemp()
try:
    W, H = 320, 240
    src = photo(W, H)
    src_bmp = os.path.join(tmp, "src.bmp")
    src_png = os.path.join(tmp, "src.png")
    Image.fromarray(src, "RGB").save(src_bmp)
    Image.fromarray(src, "RGB").save(src_png)
    pil = Image.fromarray(src, "RGB")

    # Shrinking by 2 and 4.
    for f in (2, 4):
        w, h = W // f, H // f
        for name, pil_filter in (("TLanczosKernel", Image.LANCZOS), ("linear", Image.BILINEAR),
                                 ("TLinearKernel", Image.BILINEAR)):
            out = os.path.join(tmp, f"{name}{f}.bmp")
            ours(["resize", src_bmp, out, str(w), str(h), name])
            got = load_rgba(out)
            check((got[..., 3] == 255).all(), f"shrink {f} {name}: opaque")
            ref = np.asarray(pil.resize((w, h), pil_filter))
            p = psnr(got[..., :3], ref)
            check(p >= 40, f"shrink {f} {name} vs PIL resize: PSNR {p:.1f} dB")
        out = os.path.join(tmp, f"draft{f}.bmp")
        ours(["resize", src_bmp, out, str(w), str(h), "draft"])
        got = load_rgba(out)
        ref = np.asarray(pil.reduce(f))
        p = psnr(got[..., :3], ref)
        check(p >= 40, f"shrink {f} draft vs PIL reduce: PSNR {p:.1f} dB")
        # The draft shrink by an exact factor is the truncated block mean.
        blocks = src.reshape(h, f, w, f, 3).astype(np.uint32).sum(axis=(1, 3))
        k = 16777216 // (f * f)
        check(np.array_equal(got[..., :3], ((blocks * k) >> 24).astype(np.uint8)),
              f"shrink {f} draft: exact block means")
        if os.path.exists(VIPS):
            for name, kernel in (("TLanczosKernel", "lanczos3"), ("TMitchellKernel", "mitchell"),
                                 ("TLinearKernel", "linear")):
                out = os.path.join(tmp, f"{name}{f}.bmp")
                ours(["resize", src_bmp, out, str(w), str(h), name])
                got = load_rgba(out)
                vout = os.path.join(tmp, f"vips_{kernel}{f}.png")
                subprocess.run([VIPS, "resize", src_png, vout, str(1.0 / f), "--kernel", kernel], check=True,
                               capture_output=True)
                ref = np.asarray(Image.open(vout).convert("RGB"))
                p = psnr(got[..., :3], ref[:h, :w])
                check(p >= 40, f"shrink {f} {name} vs vips resize --kernel {kernel}: PSNR {p:.1f} dB")

    # A bilinear 20 degree rotation against PIL's affine transform with the inverse matrix.
    out = os.path.join(tmp, "rot20.bmp")
    m = [float(v) for v in ours(["rotate", src_bmp, out, "20", "linear"]).split()]
    got = load_rgba(out)
    a, b, c, d, e, f_ = m
    A = np.array([[a, b, c], [d, e, f_], [0, 0, 1]])
    inv = np.linalg.inv(A)
    ref = np.asarray(pil.convert("RGBA").transform((got.shape[1], got.shape[0]), Image.AFFINE,
                                                   tuple(inv[:2].ravel()), Image.BILINEAR))
    # Compare where both lie well inside the picture.
    mask = (got[..., 3] == 255) & (ref[..., 3] == 255)
    inner = mask.copy()
    for dy in (-2, -1, 0, 1, 2):
        for dx in (-2, -1, 0, 1, 2):
            inner &= np.roll(np.roll(mask, dy, 0), dx, 1)
    check(inner.sum() > 0.5 * W * H, "rotate 20: most of the picture is inside")
    p = psnr(got[..., :3], ref[..., :3], inner)
    check(p >= 40, f"rotate 20 linear vs PIL transform: PSNR {p:.1f} dB")
    if os.path.exists(VIPS):
        vout = os.path.join(tmp, "vips_rot20.png")
        vargs = [VIPS, "affine", src_png, vout, f"{a} {b} {d} {e}", "--interpolate", "bilinear",
                 "--odx", str(c), "--ody", str(f_), "--oarea", f"0 0 {got.shape[1]} {got.shape[0]}"]
        subprocess.run(vargs, check=True, capture_output=True)
        vref = np.asarray(Image.open(vout).convert("RGB"))
        p = psnr(got[..., :3], vref, inner)
        check(p >= 40, f"rotate 20 linear vs vips affine: PSNR {p:.1f} dB")

    # 90 degree turns and integer translations are exact.
    for filt in ("nearest", "TLinearKernel", "TLanczosKernel"):
        for deg, k in (("90", 1), ("180", 2), ("270", 3), ("-90", 3)):
            out = os.path.join(tmp, f"rot{deg}{filt}.bmp")
            ours(["rotate", src_bmp, out, deg, filt])
            got = load_rgba(out)
            ref = np.rot90(src, k)
            check(got.shape[:2] == ref.shape[:2] and np.array_equal(got[..., :3], ref) and (got[..., 3] == 255).all(),
                  f"rotate {deg} {filt}: exact")
        out = os.path.join(tmp, f"move{filt}.bmp")
        ours(["rotate", src_bmp, out, "0", filt, "7", "-3"])
        got = load_rgba(out)
        check(np.array_equal(got[0:H - 3, 7:, :3], src[3:, :W - 7]) and (got[0:H - 3, 7:, 3] == 255).all()
              and (got[:, :7, 3] == 0).all() and (got[H - 3:, :, 3] == 0).all(),
              f"translate (7, -3) {filt}: exact, nothing outside")
finally:
    shutil.rmtree(tmp)

print(f"{checks} checks, {len(failures)} failures")
sys.exit(1 if failures else 0)
