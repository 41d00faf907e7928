"""The tonal, colour, blur and border nodes against numpy models of their formulas (exact),
vips convsep with the blur's own weights, ImageMagick's -gamma and -level, and the
preview blur against ImageMagick's Mitchell resize.

Each node is stored in a tree file written here (the stored forms, older versions too) and
rendered by fxapply onto a BMP.

Usage: effects_tonal.py PATH-TO-fxapply
"""
import math
import os
import struct
import subprocess
import sys
import uuid

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from fx_common import read_bmp, write_bmp  # noqa: E402
from oracle_common import scratch_folder  # noqa: E402

FXAPPLY = sys.argv[1]
TMP = scratch_folder("fxtonal")
failures = []


def expect(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


# ---- Stored forms --------------------------------------------------------------------------

def sub(payload, version=0):
    if version == 0:
        return struct.pack("<I", 4 + len(payload)) + payload
    return struct.pack("<Ii", (8 + len(payload)) | 0x80000000, version) + payload


def node(kind, effect_chunk, pversion=0, base=None):
    props = sub(struct.pack("<i", pversion)) + (base if base is not None else sub(b"\x01", 1)) + effect_chunk
    return sub(uuid.UUID(kind).bytes_le + sub(props), 1)


def tree_file(node_bytes):
    level = struct.pack("<i", 1) + sub(node_bytes) + b"\x00"
    payload = sub(sub(level))
    chunk = b"CHNK" + struct.pack("<ii", 256, 12 + len(payload)) + payload
    size = 32 + len(chunk)
    return b"DINF" + struct.pack("<iiiiiq", size, 0x00010002, 3330, 1, 257, size) + chunk


KIND = {
    "brightness": "{420038DF-7B1B-4E8A-B896-2EE224B85472}",
    "gamma": "{C9942C5B-DF85-47BD-9FCC-2D445CE459A3}",
    "colorcorrection": "{4F60F5AA-8F5E-4889-9A25-9E67E8EF2B41}",
    "histogram": "{FDFB1754-B8F5-47AF-8900-C214EE43DE16}",
    "colorfill": "{B8CE0C38-AD41-406B-AAA0-57D735405CA6}",
    "colorize": "{17ECD36A-C31E-45E5-8A44-87339D5713F4}",
    "separation": "{204C7404-1276-4FF5-A3FB-C12F929A9A0E}",
    "sharpen": "{21532581-69C9-40EA-B706-24FD99CF147D}",
    "blur": "{2C48D8D6-C81B-4E4D-A796-3E75E7DD4565}",
    "border": "{02953A6A-2F6C-4151-946A-168A7E345FB1}",
}

N = [0]


def render(node_bytes, rgba, preview=False):
    N[0] += 1
    t = os.path.join(TMP, "t%d.BitmapFX" % N[0])
    i = os.path.join(TMP, "i%d.bmp" % N[0])
    o = os.path.join(TMP, "o%d.bmp" % N[0])
    open(t, "wb").write(tree_file(node_bytes))
    write_bmp(i, rgba)
    args = [FXAPPLY, t, i, o] + (["--preview"] if preview else [])
    subprocess.run(args, check=True, capture_output=True)
    return read_bmp(o)


def rint(x):
    return np.rint(x)  # ties to even, as the program rounds


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


rng = np.random.default_rng(38)
IMG = rng.integers(0, 256, size=(23, 31, 4), dtype=np.uint8)
OPAQUE = IMG.copy()
OPAQUE[..., 3] = 255


def same(a, b, what):
    diff = np.abs(a.astype(int) - b.astype(int))
    expect(a.shape == b.shape and diff.max() == 0, "%s (max diff %s)" % (what, diff.max() if a.shape == b.shape else a.shape))


def lut_rgb(img, luts):
    out = img.copy()
    for c in range(3):
        out[..., c] = luts[c][img[..., c]]
    return out


# ---- Tonal ------------------------------------------------------------------------------------

def bc_table(brightness, contrast):
    off = tdiv(brightness * 255, 100)
    t = []
    for i in range(256):
        if contrast >= 100:
            v = 255 if i >= 128 else 0
        elif contrast > 0:
            v = tdiv((i - 128) * 100, 100 - contrast) + 128
        else:
            v = tdiv((i - 128) * (contrast + 100), 100) + 128
        v = min(255, max(0, v))
        t.append(min(255, max(0, v + off)))
    return np.array(t, dtype=np.uint8)


for b, c in [(0.5, 0.0), (-0.37, 0.25), (0.1, -0.6), (0.0, 1.0), (0.004999, 0.995)]:
    out = render(node(KIND["brightness"], sub(struct.pack("<ff", b, c))), IMG)
    bi, ci = int(rint(np.float32(b) * 100.0)), int(rint(np.float32(c) * 100.0))
    same(out, lut_rgb(IMG, [bc_table(bi, ci)] * 3), "brightness/contrast %s %s" % (b, c))


def gamma_lut(g, inverted):
    t = np.minimum((np.arange(256) / 255.0) ** float(np.float32(g)) * 255.0, 255.0).astype(np.float32)
    if inverted:
        return np.clip(rint(255.0 - t[255 - np.arange(256)].astype(np.float64)), 0, 255).astype(np.uint8)
    return np.clip(rint(t.astype(np.float64)), 0, 255).astype(np.uint8)


for gr, gg, gb, inv in [(2.0, 0.5, 1.0, True), (0.45, 2.2, 3.0, False), (1.0, 1.0, 1.0, True)]:
    out = render(node(KIND["gamma"], sub(struct.pack("<fff??", gr, gg, gb, False, inv))), IMG)
    same(out, lut_rgb(IMG, [gamma_lut(gr, inv), gamma_lut(gg, inv), gamma_lut(gb, inv)]),
         "gamma %s %s %s inverted=%s" % (gr, gg, gb, inv))

for r, g, b in [(300, -20, 7), (-2147483648, 2147483647, 0)]:
    out = render(node(KIND["colorcorrection"], sub(struct.pack("<iii", r, g, b))), IMG)
    exp = IMG.copy().astype(np.int64)
    for ch, d in enumerate((r, g, b)):
        exp[..., ch] = np.clip(exp[..., ch] + d, 0, 255)
    same(out, exp.astype(np.uint8), "colour correction %s %s %s" % (r, g, b))


def percentile_level(hist, p):
    total = hist.sum()
    if total == 0:
        return 0
    target = p / 100.0
    run = 0
    for n in range(255):
        run += hist[n]
        if run / total >= target:
            return n
    return 254


def levels(img, black, white, channels, mode):
    hists = []
    for c in range(3):
        bins = rint(255 * img[..., c].astype(np.float64) / 256).astype(int)
        hists.append(np.bincount(bins.ravel(), minlength=256))
    comp = lambda col, c: (col >> (16 - 8 * c)) & 0xFF  # noqa: E731  red, green, blue bytes
    bl = [percentile_level(hists[c], comp(black, c) / 255 * 100) for c in range(3)]
    wh = [percentile_level(hists[c], comp(white, c) / 255 * 100) for c in range(3)]
    if mode == 0:
        bl, wh = [min(bl)] * 3, [max(wh)] * 3
    elif mode == 1:
        bl, wh = [sum(bl) // 3] * 3, [sum(wh) // 3] * 3
    elif mode == 2:
        bl, wh = [max(bl)] * 3, [min(wh)] * 3
    out = img.copy()
    for c in range(3):
        if not channels & (1 << c):
            continue
        f = 255.0 / (wh[c] - bl[c]) if wh[c] != bl[c] else 255.0
        out[..., c] = np.clip(rint((img[..., c].astype(np.float64) - bl[c]) * f), 0, 255)
    return out, bl, wh


for black, white, chans, mode in [(0xFF000000, 0xFFFFFFFF, 7, 1), (0xFF141E28, 0xFFFAF0E6, 7, 0),
                                  (0xFF141E28, 0xFFFAF0E6, 5, 2), (0xFF0A3050, 0xFFD0E0F0, 7, 3)]:
    items = bytes(c for c in range(5) if chans & (1 << c))
    chunk = sub(struct.pack("<IIBB", black, white, mode, len(items)) + items)
    out = render(node(KIND["histogram"], chunk), OPAQUE)
    exp, bl, wh = levels(OPAQUE, black, white, chans, mode)
    same(out, exp, "levels black %08X white %08X channels %d mode %d" % (black, white, chans, mode))
    if mode == 1 and chans == 7:
        # ImageMagick's -level at the same levels (in percent) within 1.
        pin, pout = os.path.join(TMP, "lv.png"), os.path.join(TMP, "lv_out.png")
        from PIL import Image
        Image.fromarray(OPAQUE[..., :3]).save(pin)
        subprocess.run(["/usr/bin/convert", pin, "-level", "%f%%,%f%%" % (bl[0] / 2.55, wh[0] / 2.55), pout], check=True)
        im = np.asarray(Image.open(pout).convert("RGB")).astype(int)
        d = np.abs(im - out[..., :3].astype(int)).max()
        expect(d <= 1, "levels against ImageMagick -level (max diff %d)" % d)


# ---- Colour ------------------------------------------------------------------------------------

def blend_mem_ex(f, b, m):
    fa = f >> 24
    e = ((m + 1) * fa) >> 8
    if fa == 0 or e == 0:
        return b
    out = 0
    for s in (0, 8, 16, 24):
        fc, bc = (f >> s) & 0xFF, (b >> s) & 0xFF
        out |= ((((fc - bc) * e + 256 * bc + 128) >> 8) & 0xFF) << s
    return out


def to_u32(img):
    a = img.astype(np.uint32)
    return (a[..., 3] << 24) | (a[..., 0] << 16) | (a[..., 1] << 8) | a[..., 2]


def from_u32(v):
    return np.stack([(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, v >> 24], axis=-1).astype(np.uint8)


for fill in (0x64FFFFFF, 0xC0203040, 0x00FF0000):
    out = render(node(KIND["colorfill"], sub(struct.pack("<I?", fill, True))), IMG)
    px = to_u32(IMG)
    exp = np.vectorize(lambda p: (blend_mem_ex(fill, int(p), fill >> 24) & 0xFFFFFF) | (int(p) & 0xFF000000),
                       otypes=[np.uint32])(px)
    same(out, from_u32(exp), "colour fill %08X keeping alpha" % fill)

f32 = np.float32


def color32_to_hsl(r, g, b):
    inv = f32(1.0) / f32(255.0)
    R, G, B = f32(r) * inv, f32(g) * inv, f32(b) * inv
    k1, k2 = max(R, G, B), min(R, G, B)
    L = f32(f32(k1 + k2) * f32(0.5))
    if k1 == k2:
        return f32(0), f32(0), L
    D = f32(k1 - k2)
    S = f32(D / f32(k1 + k2)) if L < f32(0.5) else f32(D / f32(f32(f32(2) - k1) - k2))
    if R == k1:
        H = f32(f32(G - B) / D)
    elif G != k1:
        H = f32(f32(4) + f32(f32(R - G) / D))
    else:
        H = f32(f32(2) + f32(f32(B - R) / D))
    H = f32(H / f32(6))
    if H < 0:
        H = f32(H + f32(1))
    return H, S, L


def hsl_to_color32(H, S, L):
    if S == 0:
        v = int(rint(f32(L * f32(255)))) & 0xFF
        return 0xFF000000 | v * 0x010101
    M2 = f32(L * f32(f32(1) + S)) if L <= f32(0.5) else f32(f32(L + S) - f32(L * S))
    M1 = f32(f32(f32(2) * L) - M2)

    def ramp(h):
        h = f32(h - f32(math.floor(h)))
        if f32(6) * h < 1:
            v = f32(M1 + f32(f32(f32(M2 - M1) * h) * f32(6)))
        elif f32(2) * h < 1:
            v = M2
        elif f32(3) * h < 2:
            v = f32(M1 + f32(f32(f32(M2 - M1) * f32(f32(f32(2) / f32(3)) - h)) * f32(6)))
        else:
            v = M1
        return int(rint(f32(v * f32(255)))) & 0xFF

    third = f32(f32(1) / f32(3))
    return 0xFF000000 | ramp(f32(H + third)) << 16 | ramp(H) << 8 | ramp(f32(H - third))


def colorize(p, on, hue, sat, light):
    h, s, l = color32_to_hsl((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF)
    if on:
        h = f32(f32(hue) / f32(360))
        s = f32(f32(sat + 255) / f32(512))
    else:
        w = (int(f32(h * f32(360))) + hue) % 360
        h = f32(f32(w) / f32(360))
        s = f32(s + f32(f32(sat) / f32(255)))
        s = f32(1) if s >= 1 else (f32(0) if s <= 0 else s)
    l = f32(l + f32(f32(light) / f32(255)))
    l = min(max(l, f32(0)), f32(1))
    return (hsl_to_color32(h, s, l) & 0xFFFFFF) | (p & 0xFF000000)


for on, hue, sat, light in [(True, 120, 0, 0), (False, -30, 40, -20), (False, 0, 0, 50), (True, 725, -100, 30)]:
    out = render(node(KIND["colorize"], sub(struct.pack("<?iii", on, hue, sat, light))), IMG)
    px = to_u32(IMG)
    exp = np.vectorize(lambda p: colorize(int(p), on, hue, sat, light), otypes=[np.uint32])(px)
    n = int((to_u32(out) != exp).sum())
    expect(n == 0, "colorize %s %s %s %s (%d pixels differ)" % (on, hue, sat, light, n))
# The older form without Lightness.
out = render(node(KIND["colorize"], sub(struct.pack("<?ii", False, 90, 0))), IMG)
exp = np.vectorize(lambda p: colorize(int(p), False, 90, 0, 0), otypes=[np.uint32])(to_u32(IMG))
expect(int((to_u32(out) != exp).sum()) == 0, "colorize stored without Lightness")


def separation(img):
    h, w, _ = img.shape
    out = np.zeros_like(img)
    for y in range(0, h, 2):
        y1 = min(h - 1, y + 1)
        x, cell = 0, 0
        while x <= w - 1:
            x1 = min(w - 1, x + 1)
            if cell % 2 == 0:
                pts = [(x, y), (x1, y), (x, y1)]
            else:
                pts = [(x, y), (x, y1), (x - 1, y1)]
            mx = [max(int(img[py, px, c]) for px, py in pts) for c in range(3)]
            if cell % 2 == 0:
                out[y, x] = (mx[0], 0, 0, 255)
                out[y, x1] = (0, mx[1], 0, 255)
                out[y1, x] = (0, 0, mx[2], 255)
                x += 2
            else:
                out[y, x] = (0, 0, mx[2], 255)
                out[y1, x] = (0, mx[1], 0, 255)
                out[y1, x - 1] = (mx[0], 0, 0, 255)
                x += 1
            cell += 1
    return out


for shape in [(23, 31), (1, 1), (2, 5), (7, 2)]:
    img = IMG[:shape[0], :shape[1]].copy()
    same(render(node(KIND["separation"], sub(b"")), img), separation(img), "separation %dx%d" % shape)


def sharpen(img):
    p = np.pad(img.astype(np.int64), ((1, 1), (1, 1), (0, 0)), mode="edge")
    h, w, _ = img.shape
    acc = 9 * p[1:-1, 1:-1]
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            if dx or dy:
                acc -= p[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
    return np.clip(acc, 0, 255).astype(np.uint8)


out = render(node(KIND["sharpen"], sub(struct.pack("<i", 100))), IMG)
same(out, sharpen(IMG), "sharpen (opaque draw: the sharpened copy)")


# ---- Border -------------------------------------------------------------------------------------

base_inch = sub(b"\x0a\x01", 0)  # version-0 base: legacy unit utPixelNonConv
red, blue = 0xFFFF0000, 0xFF0000FF
for style, exp_corner, exp_far in [(0, red, red), (2, red, blue)]:
    chunk = sub(struct.pack("<?f4dIIBBi", False, 6.0, 0, 0, 0, 0, red, blue, style, 1, 2))
    out = render(node(KIND["border"], chunk, base=base_inch), OPAQUE)
    h, w, _ = OPAQUE.shape
    ok = out.shape == (h + 12, w + 12, 4)
    if ok:
        ok = (to_u32(out[6:-6, 6:-6]) == to_u32(OPAQUE)).all()
        ok = ok and to_u32(out[:1, :1])[0, 0] == exp_corner and to_u32(out[-1:, -1:])[0, 0] == exp_far
        ok = ok and (to_u32(out[3, 4:-4]) == exp_corner).all() and (to_u32(out[-4, 4:-4]) == exp_far).all()
    expect(bool(ok), "border v0 style %d: 6-pixel frame around the picture" % style)


# ---- Blur ----------------------------------------------------------------------------------------

def blur_weights(size):
    half = size // 2
    if size == 9:
        w = [0.1, 0.18, 0.55, 0.9, 1, 0.9, 0.55, 0.18, 0.1]
    else:
        w = [0.0] * size
        w[half] = 1.0
        for i in range(half):
            w[i] = w[size - 1 - i] = (i + 1) / (half + 1)
    s = 0.0
    for v in w:
        s += v
    return np.array([math.trunc(v / s * 8192) for v in w], dtype=np.int64)


def blur_pass(img, wts, axis):
    half = len(wts) // 2
    pad = [(0, 0)] * 3
    pad[axis] = (half, half)
    p = np.pad(img.astype(np.int64), pad, mode="edge")
    n = img.shape[axis]
    acc = np.zeros(img.shape, dtype=np.int64)
    for k, wk in enumerate(wts):
        sl = [slice(None)] * 3
        sl[axis] = slice(k, k + n)
        acc += wk * p[tuple(sl)]
    assert acc.max() < 2 ** 24
    return np.clip(rint(acc / 8192.0), 0, 255).astype(np.uint8)


def blur_size(factor, w, h):
    v = float(np.float32(float(np.float32(factor)) * min(w, h) * 0.25))
    s = int(rint(v))
    s = max(s, 3)
    return s + 1 if s % 2 == 0 else s


BIG = rng.integers(0, 256, size=(120, 160, 4), dtype=np.uint8)
for factor in (0.1, 0.0, 0.3, 0.37, 1.0, 33.4):
    size = blur_size(factor, 160, 120)
    wts = blur_weights(size)
    out = render(node(KIND["blur"], sub(struct.pack("<f", factor)), pversion=2), BIG)
    exp = blur_pass(blur_pass(BIG, wts, 1), wts, 0)
    same(out, exp, "blur factor %s (%d taps), both passes" % (factor, size))
# Header version 1 stored ten times the factor.
out = render(node(KIND["blur"], sub(struct.pack("<f", 3.7)), pversion=1), BIG)
wts = blur_weights(blur_size(0.37, 160, 120))
same(out, blur_pass(blur_pass(BIG, wts, 1), wts, 0), "blur stored with header version 1")

# vips convsep with the same weights (scale 8192), interior pixels within 1.
size = blur_size(0.37, 160, 120)
wts = blur_weights(size)
mat = os.path.join(TMP, "k.mat")
with open(mat, "w") as f:
    f.write("%d 1 8192 0\n%s\n" % (size, " ".join(str(int(v)) for v in wts)))
from PIL import Image  # noqa: E402
src_png, vout = os.path.join(TMP, "v_in.png"), os.path.join(TMP, "v_out.png")
Image.fromarray(BIG, "RGBA").save(src_png)
subprocess.run(["vips", "convsep", src_png, os.path.join(TMP, "v.v"), mat, "--precision", "float"], check=True)
subprocess.run(["vips", "cast", os.path.join(TMP, "v.v"), vout, "uchar"], check=True)
vi = np.asarray(Image.open(vout)).astype(int)
out = render(node(KIND["blur"], sub(struct.pack("<f", 0.37)), pversion=2), BIG).astype(int)
half = size // 2
h, w = BIG.shape[:2]
inner = (slice(half, h - half), slice(half, w - half))
if vi.shape == out.shape and h > 2 * half and w > 2 * half:
    d = np.abs(vi[inner] - out[inner]).max()
    expect(d <= 1, "blur against vips convsep %d taps (interior max diff %d)" % (size, d))
else:
    expect(False, "vips convsep output shape %s" % (vi.shape,))

# ImageMagick's -gamma, inverted between two -negate, within 1.
gin, gout = os.path.join(TMP, "g_in.png"), os.path.join(TMP, "g_out.png")
Image.fromarray(OPAQUE[..., :3]).save(gin)
subprocess.run(["/usr/bin/convert", gin, "-negate", "-gamma", str(1 / 2.2), "-negate", gout], check=True)
im = np.asarray(Image.open(gout).convert("RGB")).astype(int)
out = render(node(KIND["gamma"], sub(struct.pack("<fff??", 2.2, 2.2, 2.2, True, True))), OPAQUE)
d = np.abs(im - out[..., :3].astype(int)).max()
expect(d <= 1, "inverted gamma 2.2 against ImageMagick (max diff %d)" % d)

# The preview: down and up with the Mitchell kernel, against ImageMagick, PSNR >= 38 dB.
yy, xx = np.mgrid[0:200, 0:300]
smooth = np.stack([(xx * 255 // 299), (yy * 255 // 199), ((xx + yy) * 255 // 498), np.full_like(xx, 255)],
                  axis=-1).astype(np.uint8)
smooth[60:140, 100:200, :3] = (200, 40, 90)
for factor in (0.3, 0.95):
    out = render(node(KIND["blur"], sub(struct.pack("<f", factor)), pversion=2), smooth, preview=True)
    c = min(max(factor, 0.1), 0.9)
    s = 1 - np.float32(c)
    sw, sh = int(rint(300 * s)), int(rint(200 * s))
    pin, pout = os.path.join(TMP, "p_in.png"), os.path.join(TMP, "p_out.png")
    Image.fromarray(smooth[..., :3]).save(pin)
    subprocess.run(["/usr/bin/convert", pin, "-filter", "Mitchell", "-resize", "%dx%d!" % (sw, sh),
                    "-filter", "Mitchell", "-resize", "300x200!", pout], check=True)
    im = np.asarray(Image.open(pout).convert("RGB")).astype(float)
    mse = ((im - out[..., :3].astype(float)) ** 2).mean()
    psnr = 99.0 if mse == 0 else 10 * math.log10(255 ** 2 / mse)
    expect(psnr >= 38, "preview blur %s against ImageMagick Mitchell (PSNR %.1f dB)" % (factor, psnr))

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
