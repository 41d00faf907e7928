"""ieconv -op: each operation's result against a model written here from the operation's
definition, or against ImageMagick's compare."""
import math
import os
import re
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, expect_refused, failures, ieconv_ops, run, scratch_folder  # noqa: E402

IECONV = sys.argv[1]
COEF = (21, 71, 8)  # the library's default gray coefficients
tmp = scratch_folder("ieconv_ops_")
rng = np.random.RandomState(55)


def path(name):
    return os.path.join(tmp, name)


def ops(src, dst, *op_texts):
    return ieconv_ops(IECONV, src, dst, *op_texts).stdout.decode()


def gray(rgb):
    rgb = rgb.astype(np.int64)
    return (rgb[..., 0] * COEF[0] + rgb[..., 1] * COEF[1] + rgb[..., 2] * COEF[2]) // 100


def rnd(x):
    return np.round(x)  # halves to even, as the library rounds


# ---- gamma -------------------------------------------------------------------------------
a = rng.randint(0, 256, (13, 17, 3)).astype(np.uint8)
Image.fromarray(a).save(path("a.png"))
for g, ch in ((2.2, "RGB"), (0.45, "RGB"), (1.8, "R"), (3.0, "GB")):
    ops(path("a.png"), path("g.png"), f"GammaCorrect {g} {ch}")
    got = np.asarray(Image.open(path("g.png")).convert("RGB"))
    table = np.clip(rnd((np.arange(256) / 255.0) ** (1 / g) * 255), 0, 255).astype(np.uint8)
    want = a.copy()
    for i, c in enumerate("RGB"):
        if c in ch:
            want[..., i] = table[a[..., i]]
    expect(np.array_equal(got, want), f"GammaCorrect {g} {ch}")

# A gamma that names no exponent is refused.
for g in ("0", "-1", "nan"):
    expect_refused(IECONV, f"GammaCorrect {g} RGB", path("a.png"), path("g.png"))

# ---- gray histograms of the PNG layouts the reader keeps --------------------------------
layouts = {
    "rgb8": (Image.fromarray(a), lambda: gray(a)),
    "gray8": None,
    "gray16": None,
    "bw": None,
    "pal": None,
}
g8 = rng.randint(0, 256, (9, 11)).astype(np.uint8)
layouts["gray8"] = (Image.fromarray(g8, "L"), lambda: g8.astype(np.int64))
g16 = rng.randint(0, 65536, (9, 11)).astype(np.uint16)
layouts["gray16"] = (Image.fromarray(g16.astype(np.int32), "I").convert("I;16"), lambda: g16.astype(np.int64) >> 8)
bw = rng.randint(0, 2, (7, 13)).astype(bool)
layouts["bw"] = (Image.fromarray(bw), lambda: bw.astype(np.int64))
pal_idx = rng.randint(0, 16, (8, 10)).astype(np.uint8)
palette = rng.randint(0, 256, (16, 3)).astype(np.uint8)
pim = Image.fromarray(pal_idx, "P")
pim.putpalette(palette.flatten().tolist())
layouts["pal"] = (pim, lambda: gray(palette[pal_idx]))
for name, (im, model) in layouts.items():
    im.save(path(name + ".png"))
    out = ops(path(name + ".png"), path("x.png"), "CalcGrayHistogram")
    got = [int(v) for v in out.split()[1:]]
    want = np.bincount(model().flatten(), minlength=256)[:256].tolist()
    expect(got == want, f"CalcGrayHistogram {name}")

# 48-bit RGB through a 16-bit PNG written by hand with numpy rows.
rgb16 = rng.randint(0, 65536, (5, 6, 3)).astype(">u2")


def write_png16(p, arr):
    import struct
    import zlib
    h, w, _ = arr.shape
    raw = b"".join(b"\0" + arr[y].tobytes() for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    with open(p, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


write_png16(path("rgb16.png"), rgb16)
out = ops(path("rgb16.png"), path("x.png"), "CalcGrayHistogram")
want = np.bincount(gray(rgb16.astype(np.int64) >> 8).flatten(), minlength=256).tolist()
expect([int(v) for v in out.split()[1:]] == want, "CalcGrayHistogram rgb16")

# ---- density histograms ------------------------------------------------------------------
for name, arr, norm in (("rgb8", a, (100, 50)), ("bw", bw, (7, 1000))):
    out = ops(path(name + ".png"), path("x.png"), f"CalcDensityHistogram {norm[0]} {norm[1]}")
    lines = dict((l.split()[0], [int(v) for v in l.split()[1:]]) for l in out.strip().splitlines())
    d = gray(arr) if arr.ndim == 3 else arr.astype(np.int64)
    for key, sums, n in (("vert", d.sum(axis=1), norm[0]), ("horiz", d.sum(axis=0), norm[1])):
        m = sums.max()
        want = [int(v / m * n) if m else int(v) for v in sums.tolist()]
        expect(lines.get(key) == want, f"CalcDensityHistogram {name} {key}: {lines.get(key)} vs {want}")

# ---- pen rings ---------------------------------------------------------------------------
base = np.zeros((21, 23, 3), np.uint8)
base[3:6, 2:5] = (0, 0, 40)  # beyond the tolerance of 20 in blue: kept
Image.fromarray(base).save(path("pen.png"))
for (x, y, w) in ((10, 9, 9), (1, 2, 12), (22, 20, 5), (5, 5, 1)):
    ops(path("pen.png"), path("p.png"), f"PaintPenMarker {x} {y} {w} 255 0 20")
    got = np.asarray(Image.open(path("p.png")).convert("RGB"))
    want = base.copy()
    H, W = base.shape[:2]

    def paint(px, py):
        if np.abs(want[py, px].astype(int) - 0).max() <= 20:
            want[py, px] = (255, 0, 0)
    paint(x, y)
    for i in range(1, w // 2 + 1):
        n = 2 * round(2 * math.pi * i)
        for k in range(n):
            t = k * 2 * math.pi / n
            paint(min(max(round(i * math.cos(t) + x), 0), W - 1), min(max(round(i * math.sin(t) + y), 0), H - 1))
    expect(np.array_equal(got, want), f"PaintPenMarker {x} {y} {w}")

# ---- comparison against ImageMagick ------------------------------------------------------
# Channels differ alike: the same difference in r, g and b of each pixel, so ImageMagick's
# all-channel figures equal each channel's.
for seed in (1, 2):
    r = np.random.RandomState(seed)
    p = r.randint(0, 200, (9, 12, 1)).repeat(3, axis=2).astype(np.uint8)
    p[..., 1] = (p[..., 1] + 17) % 200
    d = r.randint(0, 40, (9, 12, 1)).repeat(3, axis=2).astype(np.uint8)
    Image.fromarray(p).save(path("c1.png"))
    Image.fromarray(p + d).save(path("c2.png"))
    out = ops(path("c1.png"), path("x.png"), "ComputeImageEquality " + path("c2.png"))
    f = out.split()
    vals = dict((f[i], (float(f[i + 1]), float(f[i + 2]))) for i in range(2, len(f), 3))
    expect(f[1] == "0", "ComputeImageEquality: different images are not equal")
    for metric, scale in (("PSNR", None), ("MSE", 255.0 ** 2), ("MAE", 255.0), ("PAE", 255.0)):
        r2 = run("/usr/bin/compare", "-precision", "15", "-metric", metric, path("c1.png"), path("c2.png"), "null:",
                 check=False)
        text = r2.stderr.decode()
        m = re.search(r"\(([0-9.eE+-]+)\)", text)
        ref = float(text.split()[0]) if scale is None else float(m.group(1)) * scale
        lo, hi = vals[metric.lower()]
        expect(abs(lo - ref) < 1e-6 * max(1, ref) and abs(hi - ref) < 1e-6 * max(1, ref),
               f"{metric}: ours {lo} {hi}, compare {ref}")
    out = ops(path("c1.png"), path("x.png"), "ComputeImageEquality " + path("c1.png"))
    expect(out.split()[1] == "1" and " psnr 0.000000 0.000000" in out, "identical images: equal, PSNR 0")

# ---- flip, canvas resize, resample --------------------------------------------------------
rgba = rng.randint(0, 256, (13, 17, 4)).astype(np.uint8)
Image.fromarray(rgba, "RGBA").save(path("rgba.png"))
bw10 = rng.randint(0, 2, (5, 10)).astype(bool)  # a width that is no multiple of 8
Image.fromarray(bw10).save(path("bw10.png"))
for d, model in (("H", np.fliplr), ("V", np.flipud)):
    ops(path("rgba.png"), path("f.png"), f"Flip {d}")
    expect(np.array_equal(np.asarray(Image.open(path("f.png")).convert("RGBA")), model(rgba)), f"Flip {d} (RGBA)")
    ops(path("bw10.png"), path("f.png"), f"Flip {d}")
    expect(np.array_equal(np.asarray(Image.open(path("f.png")).convert("1")), model(bw10)), f"Flip {d} (1 bit)")

# The canvas grows or shrinks around the placed picture; the new area is the background
# (black) and, with a fill alpha, that alpha.
for args, (w, h, ox, oy), alpha in (("21 15 center bottom", (21, 15, 2, 2), None),
                                    ("9 7 right top", (9, 7, -8, 0), None),
                                    ("20 14 left center 0", (20, 14, 0, 0), 0)):
    ops(path("a.png"), path("r.png"), "ImageResize " + args)
    got = np.asarray(Image.open(path("r.png")).convert("RGBA"))
    want = np.zeros((h, w, 4), dtype=np.uint8)
    want[..., 3] = 255 if alpha is None else alpha
    ys, xs = slice(max(oy, 0), min(oy + 13, h)), slice(max(ox, 0), min(ox + 17, w))
    want[ys, xs, :3] = a[ys.start - oy:ys.stop - oy, xs.start - ox:xs.stop - ox]
    want[ys, xs, 3] = 255
    expect(np.array_equal(got, want), f"ImageResize {args}")

# Reductions of a smooth photo against the imaging library's and ImageMagick's filters.
yy, xx = np.mgrid[0:400, 0:600]
photo = np.stack([128 + 100 * np.sin(xx / 41.0), 128 + 100 * np.cos(yy / 29.0), (xx + yy) * 255 // 1000],
                 axis=-1).astype(np.uint8)
Image.fromarray(photo).save(path("photo.png"))


def psnr(x, y):
    mse = ((x.astype(float) - y.astype(float)) ** 2).mean()
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


for args, size, pil_filter, im_filter in (("300 -1 Lanczos3", (300, 200), Image.LANCZOS, "Lanczos"),
                                          ("-1 100 Mitchell", (150, 100), Image.BICUBIC, "Mitchell"),
                                          ("120 80 Triangle", (120, 80), Image.BILINEAR, "Triangle"),
                                          ("200 200 Bicubic keep", (200, 133), Image.BICUBIC, "Catrom")):
    ops(path("photo.png"), path("s.png"), "Resample " + args)
    got = np.asarray(Image.open(path("s.png")).convert("RGB"))
    expect(got.shape[:2] == (size[1], size[0]), f"Resample {args}: size {got.shape}")
    if got.shape[:2] != (size[1], size[0]):
        continue
    p1 = psnr(got, np.asarray(Image.fromarray(photo).resize(size, pil_filter)))
    run("/usr/bin/convert", path("photo.png"), "-filter", im_filter, "-resize", f"{size[0]}x{size[1]}!",
        path("im.png"))
    p2 = psnr(got, np.asarray(Image.open(path("im.png")).convert("RGB")))
    expect(p1 >= 40 and p2 >= 40, f"Resample {args}: PSNR {p1:.1f} dB (PIL), {p2:.1f} dB (ImageMagick)")

# The current size is no change; arguments that name nothing are refused.
ops(path("a.png"), path("s.png"), "Resample 0 0 Lanczos3")
expect(np.array_equal(np.asarray(Image.open(path("s.png")).convert("RGB")), a), "Resample to the current size")
# Sizes past the image limit (2^28 pixels) are refused by the library: the tool says so in
# one line and exits non-zero instead of writing the unchanged picture.
for bad in ("Resample 10", "Resample 10 10 Sharp", "ImageResize 0 5", "Flip D", "Resample 60000 60000 Triangle",
            "ImageResize 70000 70000", "MakeTile 20000 20000"):
    r = run(IECONV, "-op", bad, path("a.png"), path("s.png"), check=False)
    expect(r.returncode != 0, f"{bad}: refused")
    expect(len(r.stderr.decode(errors="replace").strip().splitlines()) == 1, f"{bad}: {r.stderr!r}")

# Every operation the processing component refuses ends the tool with one line and a
# non-zero exit; the same operations with usable values exit 0.
refused_ok = (
    ("MotionBlur nan 3 2", "MotionBlur 30 3 2"),
    ("MotionBlur inf 3 2", "MotionBlur 0 3 0"),
    ("Convolve 3 3 nan 1 1 1 1 1 1 1 1 1", "Convolve 3 3 0.1111 1 1 1 1 1 1 1 1 1"),
    ("Convolve 2 2 1 1 1 1 1", "Convolve 1 1 1 1"),
    ("Contrast nan", "Contrast 20"),
    ("Rotate inf", "Rotate 0"),
    ("RotateAndCrop nan", "RotateAndCrop 10"),
    ("MedianFilter 1 1 50 50 50 50 Median", "MedianFilter 2 1 50 50 50 50 Median"),
    ("ConvertToBWLocalThreshold 1 Mean 0", "ConvertToBWLocalThreshold 2 Mean 0"),
    ("AutoImaginghance1 0 45 100 2", "AutoImaginghance1 10 45 100 2"),
    ("AutoImaginghance2 0 0 1.2 80", "AutoImaginghance2 3 2 1.2 80"),
    ("AutoImaginghance3 0 120", "AutoImaginghance3 1.5 120"),
    ("Random nan 0.1", "Random 0.5 0.1 7"),
    ("Lens 5 5 8 8 nan", "Lens 5 5 8 8 0.5"),
    ("MakeTile 20000 20000", "MakeTile 2 1"),
    ("ImageResize 70000 70000", "ImageResize 7 7"),
    ("Blur nan", "Blur 2"),
    ("Blur -5", "Blur 0.5"),
    ("AddSoftShadow nan 0 0 True 0 100", "AddSoftShadow 5 0 0 True 0 100"),
    ("AddSoftShadow 5 2147483647 2147483647 True 0 100", "AddSoftShadow 5 3 -2 True 0 100"),
    ("AutoSharp 2147483647 nan", "AutoSharp 2147483647 0.5"),
    ("Resample -5 -5", "Resample -5 7"),
    ("Crop -2147483648 -2147483648 2147483647 2147483647", "Crop -2147483648 -2147483648 5 5"),
    ("EdgeDetect_ShenCastan nan 0.9 7 0 True", "EdgeDetect_ShenCastan 0.9 0.9 7 0 True"),
    ("AutoCrop2 nan", "AutoCrop2 4"),
    ("SkewDetectionFine nan 1 1 True", "SkewDetectionFine 0 1 1 True"),
    # Arguments that read but name no change: no radius, a lens of no size.
    ("UnsharpMask -5 1 0", "UnsharpMask 2 1.5 0"),
    ("UnsharpMask -0.5 1 0", "UnsharpMask 0 1 0"),
    ("Closing -5", "Closing 2"),
    ("Opening -1", "Opening 0"),
    ("Maximum -1", "Maximum 1"),
    ("Minimum -3", "Minimum 3"),
    ("Lens 80 60 -60 60 1.5", "Lens 10 10 12 12 1.5"),
    ("Lens 5 5 8 1 1.5", "Lens 5 5 8 2 1.5"),
    ("RoundImage -5 -5", "RoundImage 5 5"),
    ("Wave 5 0 0", "Wave 5 10 0"),
)
for bad, good in refused_ok:
    expect_refused(IECONV, bad, path("a.png"), path("s.png"))
    r = run(IECONV, "-op", good, path("a.png"), path("s.png"), check=False)
    expect(r.returncode == 0 and os.path.exists(path("s.png")), f"{good}: exit {r.returncode} {r.stderr!r}")

if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
