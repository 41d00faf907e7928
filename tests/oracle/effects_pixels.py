"""The engine's pixels against numpy and PIL: the blend operations from their formulas,
quarter turns and whole-pixel shifts exactly, a 20 degree bake against PIL's rotate with
expand (PSNR of at least 40 dB), and a merge collage against the merge formula (exactly) and PIL's alpha_composite.

Usage: effects_pixels.py PATH-TO-fxapply
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from fx_common import read_bmp, write_bmp  # noqa: E402

failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True).stdout.decode().split()


# ---- The blend operations, from their formulas ----------------------------------------------

def premul(c, a):
    return (c.astype(np.uint64) * (a.astype(np.uint64) * 65794) >> 24) & 0xFFFFFFFF


def unpremul(a, rgb):
    out = np.zeros(a.shape + (4,), dtype=np.uint64)
    nz = a > 0
    for i in range(3):
        v = np.zeros_like(a)
        v[nz] = rgb[i][nz] * 255 // a[nz]
        out[..., i] = np.minimum(v, 255)
    out[..., 3] = np.minimum(a, 255)
    out[~nz] = 0
    return out.astype(np.uint8)


def fx_add(f, b, m):
    fa, ba = f[..., 3].astype(np.uint64), b[..., 3].astype(np.uint64)
    fp = [fa] + [premul(f[..., i], fa) for i in range(3)]
    bp = [ba] + [premul(b[..., i], ba) for i in range(3)]
    x = [np.minimum(255, (fp[i] * 255 + bp[i] * m) // 255) for i in range(4)]
    return unpremul(x[0], x[1:])


def fx_subtract(f, b, m):
    fa = (f[..., 3].astype(np.uint64) * m * 65794) >> 24
    ba = b[..., 3].astype(np.uint64)
    fp = [premul(f[..., i], fa) for i in range(3)]
    bp = [premul(b[..., i], ba) for i in range(3)]
    out = []
    both = (ba != 0) & (fa != 0)
    with np.errstate(divide="ignore", invalid="ignore"):
        for i in range(3):
            diff = bp[i].astype(np.float32) / ba.astype(np.float32) - fp[i].astype(np.float32) / fa.astype(np.float32)
            d = np.where(both, np.clip(diff, np.float32(0), np.float32(1)), np.float32(1)).astype(np.float32)
            dc = np.rint(ba.astype(np.float32) * d).astype(np.int64)
            v = (bp[i].astype(np.int64) * 255 + dc * fa.astype(np.int64) - bp[i].astype(np.int64) * fa.astype(np.int64))
            out.append(np.maximum(0, np.trunc(v / 255).astype(np.int64)).astype(np.uint64))
    return unpremul(ba, out)


def blend_ops(fxapply, tmp):
    rng = np.random.default_rng(11)
    h, w = 64, 64
    f = rng.integers(0, 256, size=(h, w, 4), dtype=np.uint8)
    b = rng.integers(0, 256, size=(h, w, 4), dtype=np.uint8)
    f[0, :8, 3] = 0
    b[1, :8, 3] = 0
    f[2, :8, 3] = 255
    b[2, :8, 3] = 255
    fp, bp, op_ = os.path.join(tmp, "f.bmp"), os.path.join(tmp, "b.bmp"), os.path.join(tmp, "o.bmp")
    write_bmp(fp, f)
    write_bmp(bp, b)
    expected = {
        3: lambda m: fx_add(f, b, m),
        4: lambda m: fx_subtract(f, b, m),
        5: lambda m: np.minimum(f, b),
        6: lambda m: np.maximum(f, b),
    }
    for op, fn in expected.items():
        for m in (0, 1, 128, 255):
            run(sys.argv[1], "--blend", op, fp, bp, m, op_)
            got = read_bmp(op_)
            want = fn(m)
            bad = np.argwhere(np.any(got != want, axis=2))
            expect(len(bad) == 0, f"blend op {op} master {m}: {len(bad)} pixels differ"
                   + (f", first {tuple(bad[0])}: {got[tuple(bad[0])]} vs {want[tuple(bad[0])]}" if len(bad) else ""))


# ---- Geometry ---------------------------------------------------------------------------------

def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def geometry(fxapply, tmp):
    rng = np.random.default_rng(5)
    img = rng.integers(0, 256, size=(31, 47, 4), dtype=np.uint8)
    img[:, :, 3] = rng.integers(1, 256, size=(31, 47), dtype=np.uint8)
    src, out = os.path.join(tmp, "s.bmp"), os.path.join(tmp, "r.bmp")
    write_bmp(src, img)
    for deg, k in ((90, 1), (180, 2), (270, 3), (-90, 3)):
        place = run(fxapply, "--bake", src, out, "--rotate", deg)
        got = read_bmp(out)
        expect(np.array_equal(got, np.rot90(img, k)), f"quarter turn {deg}")
        expect(place[:2] == [str(np.rot90(img, k).shape[1]), str(np.rot90(img, k).shape[0])], f"size {deg}: {place}")
    for dx, dy in ((3, -2), (-7, 11), (0, 0)):
        place = run(fxapply, "--bake", src, out, "--shift", dx, dy)
        expect(np.array_equal(read_bmp(out), img), f"shift {dx},{dy} keeps the pixels")
        expect(place == ["47", "31", str(dx), str(dy)], f"shift {dx},{dy} placement {place}")
    # 20 degrees against PIL on a smooth opaque picture, where both are opaque.
    yy, xx = np.mgrid[0:120, 0:160]
    smooth = np.zeros((120, 160, 4), dtype=np.uint8)
    smooth[..., 0] = (127 + 120 * np.sin(xx / 17.0)).astype(np.uint8)
    smooth[..., 1] = (127 + 120 * np.cos(yy / 13.0)).astype(np.uint8)
    smooth[..., 2] = ((xx + yy) * 255 // 280).astype(np.uint8)
    smooth[..., 3] = 255
    write_bmp(src, smooth)
    run(fxapply, "--bake", src, out, "--rotate", 20)
    ours = read_bmp(out)
    pil = np.asarray(Image.fromarray(smooth, "RGBA").rotate(20, resample=Image.BILINEAR, expand=True))
    expect(abs(ours.shape[0] - pil.shape[0]) <= 1 and abs(ours.shape[1] - pil.shape[1]) <= 1,
           f"20 degree size {ours.shape} vs {pil.shape}")
    h, w = min(ours.shape[0], pil.shape[0]), min(ours.shape[1], pil.shape[1])
    a, b = ours[:h, :w], pil[:h, :w]
    inner = (a[..., 3] == 255) & (b[..., 3] == 255)
    value = psnr(a[..., :3][inner], b[..., :3][inner])
    expect(inner.sum() > 0.5 * h * w and value >= 40, f"20 degree bake PSNR {value:.1f} dB over {inner.sum()} pixels")

    # A merge collage of two layers against alpha_composite.
    bottom = rng.integers(0, 256, size=(40, 50, 4), dtype=np.uint8)
    bottom[..., 3] = rng.integers(0, 256, size=(40, 50), dtype=np.uint8)
    top = rng.integers(0, 256, size=(30, 35, 4), dtype=np.uint8)
    top[..., 3] = rng.integers(1, 256, size=(30, 35), dtype=np.uint8)
    bp, tp = os.path.join(tmp, "bottom.bmp"), os.path.join(tmp, "top.bmp")
    write_bmp(bp, bottom)
    write_bmp(tp, top)
    for dx, dy in ((20, 15), (-5, -8), (0, 0)):
        place = run(fxapply, "--compose", 1, bp, tp, dx, dy, out)
        left, up = min(0, dx), min(0, dy)
        cw, ch = max(50, dx + 35) - left, max(40, dy + 30) - up
        canvas = Image.new("RGBA", (cw, ch), (0, 0, 0, 0))
        canvas.alpha_composite(Image.fromarray(bottom, "RGBA"), (-left, -up))
        canvas.alpha_composite(Image.fromarray(top, "RGBA"), (dx - left, dy - up))
        want = np.asarray(canvas).astype(np.int32)
        got = read_bmp(out).astype(np.int32)
        expect(place == [str(cw), str(ch), str(left), str(up)], f"collage placement {place}")
        if got.shape == want.shape:
            # The merge rounds its alpha product with a shift by 8 rather than a division by
            # 255, so it lies within 2 of PIL's exact compositing; against the merge's own
            # formula (computed here) it is exact.
            ga, wa = got[..., 3:4], want[..., 3:4]
            diff_a = np.abs(got[..., 3] - want[..., 3]).max()
            diff_c = np.abs(got[..., :3] * ga // 255 - want[..., :3] * wa // 255).max()
            expect(diff_a <= 2 and diff_c <= 3, f"merge collage {dx},{dy}: alpha within {diff_a}, colour within {diff_c}")
            exact = np.zeros((ch, cw, 4), dtype=np.int64)
            exact[-up:-up + 40, -left:-left + 50] = bottom
            exact[exact[..., 3] == 0] = 0  # merged onto nothing, a transparent pixel is the 0 pixel
            ys, xs = slice(dy - up, dy - up + 30), slice(dx - left, dx - left + 35)
            d, t = exact[ys, xs], top.astype(np.int64)
            sa, da = t[..., 3], d[..., 3]
            ra = np.minimum(255, sa + da - ((sa * da) >> 8))
            wd = ((255 - sa) * da) >> 8
            merged = np.zeros_like(d)
            for i in range(3):
                merged[..., i] = np.where(ra > 0, (t[..., i] * sa + d[..., i] * wd) // np.maximum(ra, 1), 0)
            merged[..., 3] = ra
            exact[ys, xs] = merged
            expect(np.array_equal(got, exact), f"merge collage {dx},{dy} against the merge formula")
        else:
            expect(False, f"merge collage size {got.shape} vs {want.shape}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        blend_ops(sys.argv[1], tmp)
        geometry(sys.argv[1], tmp)
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("ok")


main()
