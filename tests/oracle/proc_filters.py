"""ieconv -op: Convolve, ApplyFilter and ApplyFilterPreset against exact numpy models
(edge-clamped neighbourhoods) and against ImageMagick's edge-replicating correlation."""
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
ops = Ops(IECONV, "proc_filters_")
path = ops.path


def op(src, *op_texts, out="o.png"):
    return ops.run(src, *op_texts, out=out)[0]
rng = np.random.RandomState(106)


def shifted(a, dy, dx):
    """a[clamp(y + dy), clamp(x + dx)] for every (y, x)."""
    H, W = a.shape[:2]
    ys = np.clip(np.arange(H) + dy, 0, H - 1)
    xs = np.clip(np.arange(W) + dx, 0, W - 1)
    return a[ys][:, xs]


def convolve_model(a, k, kw, kh, factor):
    acc = np.zeros(a.shape, np.float64)
    for j in range(kh):
        for i in range(kw):
            acc = acc + k[j * kw + i] * shifted(a, j - kh // 2, i - kw // 2)
    return np.clip(np.round(acc * factor), 0, 255).astype(np.int64)


def filter_model(a, vals, div):
    s = np.zeros(a.shape, np.int64)
    for j in range(3):
        for i in range(3):
            s += vals[j * 3 + i] * shifted(a, j - 1, i - 1)
    d = 1 if div == 0 else div
    q = np.abs(s) // abs(d) * (1 if d > 0 else -1)
    return np.clip(q, 0, 255)


# A smooth picture with texture and every level somewhere, wider than tall and odd sized.
H, W = 37, 53
yy, xx = np.mgrid[0:H, 0:W]
A = np.stack([(xx * 5) % 256, (yy * 7 + xx) % 256, rng.randint(0, 256, (H, W))], -1).astype(np.uint8)
Image.fromarray(A).save(path("a.png"))
a = A.astype(np.int64)

# ---- convolution ----------------------------------------------------------------------------
kernels = [
    (1, 1, 1.0, [1.0]),
    (3, 3, 1 / 16, [1, 2, 1, 2, 4, 2, 1, 2, 1]),
    (5, 3, 0.1, list(rng.uniform(-1, 2, 15))),
    (1, 7, 1.3, list(rng.uniform(-0.5, 1, 7))),
    (5, 5, 1 / 25, [1.0] * 25),
    (3, 3, 1.0, [0, -1, 0, -1, 5, -1, 0, -1, 0]),
    (99, 1, 0.01, [1.0] * 99),  # wider than the picture
]
for kw, kh, f, k in kernels:
    text = f"Convolve {kw} {kh} {f!r} " + " ".join(repr(float(v)) for v in k)
    got = op(path("a.png"), text)
    same(got, convolve_model(a, np.array(k, np.float64), kw, kh, f), f"Convolve {kw}x{kh} factor {f}")

# Rows longer than one summing block of the threads.
wide = rng.randint(0, 256, (9, 1111, 3)).astype(np.uint8)
Image.fromarray(wide).save(path("wide.png"))
for kw, kh, f, k in kernels[2:5]:
    text = f"Convolve {kw} {kh} {f!r} " + " ".join(repr(float(v)) for v in k)
    same(op(path("wide.png"), text), convolve_model(wide.astype(np.int64), np.array(k, np.float64), kw, kh, f),
         f"Convolve {kw}x{kh} of a wide picture")

# A factor of 0 leaves the picture as it was; unusable kernels and factors that are no
# numbers are refused.
same(op(path("a.png"), "Convolve 3 3 0 1 1 1 1 1 1 1 1 1"), a, "Convolve with factor 0")
for text in ("Convolve 2 2 1 1 1 1 1", "Convolve 0 1 1 1", "Convolve -3 3 1 1 1 1 1 1 1 1 1 1", "Convolve 3 3 1 1 1 1",
             "Convolve 3 3 nan 1 1 1 1 1 1 1 1 1", "Convolve 3 3 inf 1 1 1 1 1 1 1 1 1",
             "Convolve 2147483647 2147483647 1 1"):
    ops.refused(path("a.png"), text)
# Coefficients that are no numbers give bytes, not a crash.
got = op(path("a.png"), "Convolve 3 1 1 nan inf -inf")
expect(got.shape == a.shape, "Convolve with non-finite coefficients")

# ImageMagick's correlation with replicated edges agrees within one level.
for kw, kh, f, k in kernels[1:6]:
    kern = f"{kw}x{kh}: " + ",".join(repr(float(v) * f) for v in k)
    subprocess.run(["/usr/bin/convert", path("a.png"), "-virtual-pixel", "edge", "-morphology", "Correlate", kern,
                    "-depth", "8", path("im.png")], check=True)
    im = np.asarray(Image.open(path("im.png")).convert("RGB")).astype(np.int64)
    got = op(path("a.png"), f"Convolve {kw} {kh} {f!r} " + " ".join(repr(float(v)) for v in k))
    diff = np.abs(got - im).max()
    expect(diff <= 1, f"Convolve {kw}x{kh} against ImageMagick: max difference {diff}")

# ---- 3 x 3 filters -----------------------------------------------------------------------------
presets = [
    ([0, 0, 0, 0, 1, 0, 0, 0, 0], 0), ([1] * 9, 9), ([1, 1, 1, 1, -8, 1, 1, 1, 1], 1),
    ([-1, 0, 1, -1, 1, 1, -1, 0, 1], 1), ([0, -1, 0, -1, 5, -1, 0, -1, 0], 1),
    ([-1, -1, -1, -1, 9, -1, -1, -1, -1], 1), ([1, -2, 1, -2, 5, -2, 1, -2, 1], 1), ([1] * 9, 10),
    ([1, 2, 1, 2, 4, 2, 1, 2, 1], 16),
]
for idx, (vals, div) in enumerate(presets):
    same(op(path("a.png"), f"ApplyFilterPreset {idx}"), filter_model(a, vals, div), f"ApplyFilterPreset {idx}")
for vals, div in (([3, -7, 2, 0, 1, 9, -4, 4, -1], 5), ([1] * 9, 0), ([2] * 9, -3),
                  ([2147483647] * 9, 1), ([-2147483648] * 9, 2147483647)):
    text = "ApplyFilter " + " ".join(map(str, vals)) + f" {div}"
    same(op(path("a.png"), text), filter_model(a, vals, div), text)
proc = subprocess.run([IECONV, "-op", "ApplyFilterPreset 9", path("a.png"), path("x.png")], capture_output=True)
expect(proc.returncode != 0, "ApplyFilterPreset outside the list is refused")

# ---- Gaussian blur ---------------------------------------------------------------------------
def gauss_weights(radius):
    i = np.arange(-100, 101)
    samples = np.array([math.exp(-(k / radius) * (k / radius) / 2) for k in range(-100, 101)])
    s = 0.0
    for v in samples:  # summed in order, as the library does
        s += v
    w = np.round(samples * 65536 / s).astype(np.int64)
    h = 100
    while h > 1 and w[100 + h] == 0 and w[100 - h] == 0:
        h -= 1
    return w[100 - h:101 + h], h


def blur_axis(x, w, h, axis):
    """Each run along axis extended by its end pixels, accumulator 0x8000, shifted by 16."""
    n = x.shape[axis]
    idx = np.clip(np.arange(n)[:, None] + np.arange(-h, h + 1)[None, :], 0, n - 1)
    taken = np.take(x, idx, axis=axis)  # the tap axis sits right after `axis`
    acc = np.tensordot(taken, w, axes=([axis + 1], [0]))
    return np.minimum((acc + 0x8000) >> 16, 255)


def gauss_model(x, radius):
    w, h = gauss_weights(radius)
    return blur_axis(blur_axis(x, w, h, 1), w, h, 0)


for r in (0.1, 0.6, 1, 2.5, 7, 33, 60):
    same(op(path("a.png"), f"Blur {r}"), gauss_model(a, r), f"Blur {r}")
g8 = rng.randint(0, 256, (23, 31)).astype(np.uint8)
Image.fromarray(g8, "L").save(path("g8.png"))
run(IECONV, "-op", "Blur 3", path("g8.png"), path("g8b.png"))
gotg = np.asarray(Image.open(path("g8b.png"))).astype(np.int64)
expect(np.array_equal(gotg, gauss_model(g8.astype(np.int64), 3)), "Blur 3 of 8-bit gray")
# Radius 0.1: the taps are (0, 65536, 0), nothing changes, nor does radius 0; radii that
# are no number or below zero name no blur and are refused.
for r in ("0.1", "0"):
    same(op(path("a.png"), f"Blur {r}"), a, f"Blur {r} changes nothing")
for r in ("-3", "nan", "-inf"):
    ops.refused(path("a.png"), f"Blur {r}")
for r in ("inf", "1e9"):
    got = op(path("a.png"), f"Blur {r}")
    same(got, gauss_model(a, float(r)), f"Blur {r} (a 201-tap box)")

# ImageMagick's Gaussian of the same sigma within two levels; a smooth photo-like picture.
# (From sigma 30 the cut at 100 taps shows: the levels differ by up to 3.)
yy, xx = np.mgrid[0:64, 0:80]
P = np.stack([128 + 100 * np.sin(xx / 7.0) * np.cos(yy / 11.0), (xx * 3 + yy * 2) % 256,
              128 + 120 * np.sin((xx + yy) / 5.0)], -1)
P = np.clip(P, 0, 255).astype(np.uint8)
Image.fromarray(P).save(path("p.png"))
for sigma in (1, 2, 5, 10, 20):
    subprocess.run(["/usr/bin/convert", path("p.png"), "-virtual-pixel", "edge", "-gaussian-blur", f"0x{sigma}",
                    "-depth", "8", path("im.png")], check=True)
    im = np.asarray(Image.open(path("im.png")).convert("RGB")).astype(np.int64)
    got = op(path("p.png"), f"Blur {sigma}")
    diff = np.abs(got - im).max()
    expect(diff <= 2, f"Blur {sigma} against ImageMagick: max difference {diff}")

# libvips' float Gaussian of the same sigma: at least 45 dB.
for sigma in (1, 3, 10, 20):
    subprocess.run(["/usr/bin/vips", "gaussblur", path("p.png"), path("vo.png"), str(sigma), "--precision", "float",
                    "--min-ampl", "0.001"], check=True, env=dict(os.environ, VIPS_CONCURRENCY="1"))
    vo = np.asarray(Image.open(path("vo.png")).convert("RGB")).astype(np.float64)
    got = op(path("p.png"), f"Blur {sigma}")
    mse = ((got - vo) ** 2).mean()
    db = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
    expect(db >= 45, f"Blur {sigma} against vips: {db:.1f} dB")

# ---- soft and inner shadows ------------------------------------------------------------------
def margin(ox, oy, r):
    return max(2 * max(abs(ox), abs(oy)) + math.trunc(5 * r), 1)


def moved(x, ox, oy):
    out = np.zeros_like(x)
    H, W = x.shape
    ys, xs = slice(max(oy, 0), min(H, H + oy)), slice(max(ox, 0), min(W, W + ox))
    out[ys, xs] = x[max(-oy, 0):H - max(oy, 0), max(-ox, 0):W - max(ox, 0)]
    return out


def soft_shadow_model(rgb, alpha, r, ox, oy, adapt, color, intensity):
    rgb, alpha = rgb.copy(), alpha.copy()
    if adapt:
        m = margin(ox, oy, r)
        H, W = alpha.shape
        nr = np.zeros((H + m, W + m, 3), np.int64)
        na = np.zeros((H + m, W + m), np.int64)
        nr[m // 2:m // 2 + H, m // 2:m // 2 + W] = rgb
        na[m // 2:m // 2 + H, m // 2:m // 2 + W] = alpha
        rgb, alpha = nr, na
    a0 = alpha
    S = gauss_model(alpha, r) if r > 0 else alpha
    if ox or oy:
        S = moved(S, ox, oy)
    D = 3 - 2 * min(max(intensity, 0), 100) / 100
    sc = np.array([(color >> 0) & 255, (color >> 8) & 255, (color >> 16) & 255])  # TColor: red low
    out, oa = rgb.copy(), a0.copy()
    H, W = a0.shape
    for y in range(H):
        for x in range(W):
            A0, s_ = a0[y, x], S[y, x]
            if A0 == 255 or (A0 == 0 and s_ == 0):
                oa[y, x] = A0
            elif A0 == 0:
                out[y, x] = sc
                oa[y, x] = s_ if D == 1 else math.trunc(s_ / D)
            else:
                f, u = s_ / 255, A0 / 255
                for c in range(3):
                    c1 = math.trunc((1 - f) * rgb[y, x, c] + f * sc[c])
                    out[y, x, c] = math.trunc((1 - u) * c1 + u * rgb[y, x, c])
                oa[y, x] = math.trunc((u + f * (1 - u)) * 255)
    return out, oa


def rgba(name):
    im = np.asarray(Image.open(path(name)).convert("RGBA")).astype(np.int64)
    return im[..., :3], im[..., 3]


# An opaque rounded object with a soft edge on a transparent ground.
yy, xx = np.mgrid[0:50, 0:100]
d = np.hypot((xx - 50) / 40.0, (yy - 25) / 18.0)
obj_a = np.clip((1.15 - d) * 600, 0, 255).astype(np.uint8)
obj_rgb = np.stack([xx * 2, yy * 5, 255 - xx * 2], -1).astype(np.uint8)
Image.fromarray(np.dstack([obj_rgb, obj_a]), "RGBA").save(path("obj.png"))
for r, ox, oy, adapt, color, inten in ((2, 3, 4, True, 0, 100), (4, 3, 3, True, 0, 60), (1.5, -5, 2, False, 0x3366CC, 0),
                                       (0, 6, -2, True, 255, 50), (3, 0, 0, False, 0xFFFFFF, 250)):
    run(IECONV, "-op", f"AddSoftShadow {r} {ox} {oy} {adapt} {color} {inten}", path("obj.png"), path("sh.png"))
    got_rgb, got_a = rgba("sh.png")
    want_rgb, want_a = soft_shadow_model(obj_rgb.astype(np.int64), obj_a.astype(np.int64), r, ox, oy, adapt, color, inten)
    expect(got_a.shape == want_a.shape, f"AddSoftShadow {r} {ox} {oy} {adapt}: size {got_a.shape} want {want_a.shape}")
    if got_a.shape == want_a.shape:
        expect(np.array_equal(got_a, want_a), f"AddSoftShadow {r} {ox} {oy} {adapt} {inten}: alpha "
               f"({np.count_nonzero(got_a != want_a)} differ)")
        vis = want_a > 0  # colours under full transparency are not kept by the file
        expect(np.array_equal(got_rgb[vis], want_rgb[vis]), f"AddSoftShadow {r} {ox} {oy} {adapt} {inten}: colour "
               f"({np.count_nonzero(np.any(got_rgb != want_rgb, -1) & vis)} differ)")
# 100 x 50, radius 2, offset (3, 4): a margin of 18.
run(IECONV, "-op", "AddSoftShadow 2 3 4 True 0 100", path("obj.png"), path("sh.png"))
expect(Image.open(path("sh.png")).size == (118, 68), "AddSoftShadow 100x50 grows to 118x68")
# Bad radii and offsets are refused: they do not grow the canvas without bound, nor pass
# for a result.
for text in ("AddSoftShadow nan 3 3 True 0 50", "AddSoftShadow inf 3 3 True 0 50",
             "AddSoftShadow 1e9 3 3 True 0 50", "AddSoftShadow 2 2147483647 -2147483648 True 0 50",
             "AddSoftShadow -2 3 3 True 0 50", "AddInnerShadow nan 1 1 0", "AddInnerShadow 1e9 1 1 0"):
    ops.refused(path("obj.png"), text, out="sh.png")


def inner_shadow_model(rgb, alpha, r, ox, oy, color):
    m = margin(ox, oy, r)
    H, W = alpha.shape
    c = np.zeros((H + m, W + m), np.int64)
    c[m // 2:m // 2 + H, m // 2:m // 2 + W] = alpha
    if r > 0:
        c = gauss_model(c, r)
    if ox or oy:
        c = moved(c, ox, oy)
    S = c[m // 2:m // 2 + H, m // 2:m // 2 + W]
    sc = np.array([color & 255, (color >> 8) & 255, (color >> 16) & 255])
    k = (255 - S) * 1024
    return rgb + (((sc[None, None, :] - rgb) * k[..., None]) >> 18)


for r, ox, oy, color in ((3, 2, 2, 0), (1, -4, 0, 0x0000FF), (0, 3, 1, 0x808080)):
    run(IECONV, "-op", f"AddInnerShadow {r} {ox} {oy} {color}", path("obj.png"), path("sh.png"))
    got_rgb, got_a = rgba("sh.png")
    want = inner_shadow_model(obj_rgb.astype(np.int64), obj_a.astype(np.int64), r, ox, oy, color)
    vis = obj_a > 0
    expect(np.array_equal(got_a, obj_a.astype(np.int64)), f"AddInnerShadow {r} {ox} {oy} keeps alpha")
    expect(np.array_equal(got_rgb[vis], want[vis]), f"AddInnerShadow {r} {ox} {oy}: "
           f"{np.count_nonzero(np.any(got_rgb != want, -1) & vis)} pixels differ")

# ---- motion blur ---------------------------------------------------------------------------------
def motion_model(x, angle, radius, sigma):
    """Tap by tap, in tap order, as written: half-Gaussian weights at thirds of a tap,
    normalised, source positions rounded half to even and clamped, the sum truncated."""
    if sigma < 1:
        return x
    n = max(2 * radius + 1, 3)
    norm = math.sqrt(2 * math.pi) * sigma
    denom = 18.0 * sigma * sigma
    raw = []
    for k in range(n):
        h0 = 3.0 * k
        h1, h2 = h0 + 1, h0 + 2
        raw.append((math.exp(-(h0 * h0) / denom) + math.exp(-(h1 * h1) / denom) + math.exp(-(h2 * h2) / denom)) / norm)
    total = 0.0
    for v in raw:  # in order; Python's sum() compensates
        total += v
    w = [v / total for v in raw]
    s = 0.0
    for v in w:
        s += v
    a = angle * math.pi / 180
    ox, oy = float(np.rint(math.cos(a) * n)), float(np.rint(math.sin(a) * n))
    ln = math.sqrt(ox * ox + oy * oy)
    dx, dy = ox / ln, oy / ln
    H, W = x.shape[:2]
    acc = np.zeros(x.shape, np.float64)
    for k in range(n):
        xs = np.clip(np.rint(np.arange(W) + k * dx), 0, W - 1).astype(np.int64)
        ys = np.clip(np.rint(np.arange(H) + k * dy), 0, H - 1).astype(np.int64)
        acc = acc + w[k] * x[ys[:, None], xs[None, :]]
    out = acc if abs(s) <= 0.000001 else acc / s
    return np.clip(np.trunc(out), 0, 255).astype(np.int64)


for angle, radius, sigma in ((0, 0, 1), (0, 4, 2), (33, 6, 3), (90, 3, 5), (180, 5, 2), (211.5, 9, 4),
                             (-60, 2, 1), (45, 20, 40), (1000, 7, 3), (0, 3, 0)):
    text = f"MotionBlur {angle} {radius} {sigma}"
    same(op(path("a.png"), text), motion_model(a, angle, radius, sigma), text)
run(IECONV, "-op", "MotionBlur 120 5 2", path("g8.png"), path("g8m.png"))
gotg = np.asarray(Image.open(path("g8m.png"))).astype(np.int64)
expect(np.array_equal(gotg, motion_model(g8.astype(np.int64), 120, 5, 2)), "MotionBlur of 8-bit gray")
# The alpha channel follows the same trail.
run(IECONV, "-op", "MotionBlur 20 4 2", path("obj.png"), path("objm.png"))
got_rgb, got_a = rgba("objm.png")
want_a = motion_model(obj_a.astype(np.int64), 20, 4, 2)
want_rgb = motion_model(obj_rgb.astype(np.int64), 20, 4, 2)
expect(np.array_equal(got_a, want_a), "MotionBlur of the alpha channel")
vis = want_a > 0
expect(np.array_equal(got_rgb[vis], want_rgb[vis]), "MotionBlur of a picture with alpha")
# Angles that are no numbers are refused, a sigma below 1 changes nothing; radii and
# sigmas near 2^31 finish.
for text in ("MotionBlur nan 3 3", "MotionBlur inf 3 3"):
    ops.refused(path("a.png"), text)
same(op(path("a.png"), "MotionBlur 0 3 -5"), a, "MotionBlur 0 3 -5 changes nothing")
for text in ("MotionBlur 30 2147483647 2147483647", "MotionBlur 30 2147483647 3", "MotionBlur 1e9 -2147483648 2"):
    got = op(path("a.png"), text)
    expect(got.shape == a.shape, f"{text} finishes")

if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
