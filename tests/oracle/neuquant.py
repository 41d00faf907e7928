"""The neural-network colour quantiser (a Kohonen map after Dekker's NeuQuant, with the
palette size as the network size) and the Floyd-Steinberg reduction to its palette, modelled
here in numpy from their definitions, against ieconv -op 'ConvertToPalette N' (the plain
mapping, palette printed) and -op 'ConvertTo N Dithering' (an 8-bit paletted PNG). Last, for a
person to read: the colour error of both next to ImageMagick's -colors 256 on one larger
photo-like picture. Argument 1: ieconv."""
import os
import sys
import tempfile
import time

import numpy as np
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from oracle_common import expect, failures, run  # noqa: E402

IECONV = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="neuquant_")


def path(name):
    return os.path.join(tmp, name)


def tdiv(a, b):
    """Integer division truncating toward zero (numpy's // floors), elementwise."""
    q = np.abs(a) // b
    return np.where(a < 0, -q, q)


# The network's constants.
NET_BIAS_SHIFT = 4
CYCLES = 100
INT_BIAS_SHIFT = 16
GAMMA_SHIFT = 10
BETA_SHIFT = 10
BETA = (1 << INT_BIAS_SHIFT) >> BETA_SHIFT  # 64
BETA_GAMMA = (1 << INT_BIAS_SHIFT) << (GAMMA_SHIFT - BETA_SHIFT)  # 65536
RADIUS_BIAS_SHIFT = 6
RADIUS_DEC = 30
INIT_ALPHA = 1 << 10
ALPHA_RAD_BIAS = 1 << 18
RAD_BIAS = 1 << 8
PRIMES = (499, 491, 487)
LAST_PRIME = 503


def sample_factor(pixels, quality):
    if quality == -1:
        if pixels < 2000:
            return 1
        return min(30, max(1, round((13 * pixels - 26000) / 148000 + 2)))  # ties to even
    return int((100 - quality) / 100 * 29) + 1


def rad_of(radius):
    return radius >> RADIUS_BIAS_SHIFT if radius >= 128 else 0


def rad_power(alpha, rad):
    i = np.arange(rad, dtype=np.int64)
    return alpha * (((rad * rad - i * i) * RAD_BIAS) // (rad * rad)) if rad else np.zeros(0, np.int64)


def learn(rgb, n, quality=-1):
    """The network after learning and unbiasing: an (n, 3) array of (b, g, r) per neuron in
    network order. rgb: (h, w, 3) uint8 in r, g, b order."""
    h, w, _ = rgb.shape
    pixels = w * h
    length = pixels * 3
    factor = sample_factor(pixels, quality)
    net = np.empty((n, 3), np.int64)
    net[:] = (np.arange(n, dtype=np.int64) * 4096 // n)[:, None]
    freq = np.full(n, 65536 // n, np.int64)
    bias = np.zeros(n, np.int64)
    alpha_dec = 30 + (factor - 1) // 3
    samples = length // (3 * factor)
    delta = max(1, samples // CYCLES)
    alpha = INIT_ALPHA
    radius = (n // 8) * 64
    rad = rad_of(radius)
    power = rad_power(alpha, rad)
    step = next((p for p in PRIMES if length % p), LAST_PRIME)
    bgr = rgb[..., ::-1].reshape(-1, 3).astype(np.int64)
    k = 0
    for i in range(1, samples + 1):
        s = bgr[(k // w) % h * w + k % w] << NET_BIAS_SHIFT
        # Contest: the plain closest neuron gains frequency, the biased closest one wins.
        dist = np.abs(net - s).sum(axis=1)
        best = int(np.argmin(dist))
        win = int(np.argmin(dist - (bias >> (INT_BIAS_SHIFT - NET_BIAS_SHIFT))))
        betafreq = freq >> BETA_SHIFT
        freq -= betafreq
        bias += betafreq << GAMMA_SHIFT
        freq[best] += BETA
        bias[best] -= BETA_GAMMA
        # The winner moves by alpha / 1024, its neighbours m = 1 .. rad - 1 on both sides by
        # RadPower[m] / 2^18.
        net[win] -= tdiv(alpha * (net[win] - s), INIT_ALPHA)
        if rad:
            m = np.arange(1, rad)
            for idx in (win + m, win - m):
                ok = (idx >= 0) & (idx < n)
                j, a = idx[ok], power[m[ok]][:, None]
                net[j] -= tdiv(a * (net[j] - s), ALPHA_RAD_BIAS)
        k += step
        if k >= pixels:
            k -= pixels
        if i % delta == 0:
            alpha -= alpha // alpha_dec
            radius -= radius // RADIUS_DEC
            rad = rad_of(radius)
            power = rad_power(alpha, rad)
    return np.minimum((net + 8) >> NET_BIAS_SHIFT, 255)


class Index:
    """The green-sorted network and its green index, searched as NeuQuant does."""

    def __init__(self, net):
        n = len(net)
        rows = [[int(b), int(g), int(r), i] for i, (b, g, r) in enumerate(net)]
        index = [0] * 256
        previous, start = 0, 0
        for i in range(n):
            small = i
            for j in range(i + 1, n):
                if rows[j][1] < rows[small][1]:
                    small = j
            rows[i], rows[small] = rows[small], rows[i]
            g = rows[i][1]
            if g != previous:
                index[previous] = (start + i) >> 1
                for j in range(previous + 1, g):
                    index[j] = i
                previous, start = g, i
        index[previous] = (start + n - 1) >> 1
        for j in range(previous + 1, 256):
            index[j] = n - 1
        self.rows, self.index = rows, index

    def lookup(self, r, g, b):
        rows, n = self.rows, len(self.rows)
        best_d, best = 1000, -1
        i = self.index[g]
        j = i - 1
        while i < n or j >= 0:
            if i < n:
                p = rows[i]
                d = p[1] - g
                if d >= best_d:
                    i = n
                else:
                    i += 1
                    d = abs(d) + abs(p[0] - b)
                    if d < best_d:
                        d += abs(p[2] - r)
                        if d < best_d:
                            best_d, best = d, p[3]
            if j >= 0:
                p = rows[j]
                d = g - p[1]
                if d >= best_d:
                    j = -1
                else:
                    j -= 1
                    d = abs(d) + abs(p[0] - b)
                    if d < best_d:
                        d += abs(p[2] - r)
                        if d < best_d:
                            best_d, best = d, p[3]
        return best


def palette_of(net):
    """(n, 3) palette in r, g, b order from the (b, g, r) network."""
    return net[:, ::-1].copy()


def plain_indices(rgb, net):
    ix = Index(net)
    flat = rgb.reshape(-1, 3)
    colours, inverse = np.unique(flat, axis=0, return_inverse=True)
    found = np.array([ix.lookup(int(r), int(g), int(b)) for r, g, b in colours])
    return found[inverse.reshape(-1)].reshape(rgb.shape[:2])


def nearest(pal, c):
    """The first entry with the smallest squared distance."""
    return int(np.argmin(((pal - c) ** 2).sum(axis=1)))


def dither(rgb, pal):
    """Floyd-Steinberg to the palette: errors per channel, 7/16 right, 3/16, 5/16, 1/16 to
    the next row, each division truncated toward zero and each addition clamped to 0..255."""
    h, w, _ = rgb.shape
    pal = pal.astype(np.int64)
    out = np.zeros((h, w), np.int64)
    cur = rgb[0].astype(np.int64).tolist()
    nxt = rgb[1].astype(np.int64).tolist() if h > 1 else None
    pal_list = pal.tolist()
    for y in range(h):
        for x in range(w):
            c = cur[x]
            i = nearest(pal, np.array(c))
            out[y, x] = i
            for ch in range(3):
                err = c[ch] - pal_list[i][ch]

                def add(row, xx, num):
                    v = row[xx][ch] + int(err * num / 16)  # exact: |err * num| < 2^53
                    row[xx][ch] = min(255, max(0, v))

                if x + 1 < w:
                    add(cur, x + 1, 7)
                if nxt is not None:
                    if x >= 1:
                        add(nxt, x - 1, 3)
                    add(nxt, x, 5)
                    if x + 1 < w:
                        add(nxt, x + 1, 1)
        cur = nxt
        nxt = rgb[y + 2].astype(np.int64).tolist() if y + 2 < h else None
    return out


def photo(w, h, seed, noise=9):
    """A photo-like picture: smooth colour gradients, a few soft blobs and noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    u, v = x / max(1, w - 1), y / max(1, h - 1)
    img = np.stack([200 * u + 40 * np.sin(7 * v), 180 * v + 50 * np.cos(5 * u), 120 + 100 * np.sin(3 * (u + v))], -1)
    for _ in range(4):
        cx, cy, r = rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0.1, 0.3)
        col = rng.uniform(-90, 90, 3)
        img += col * np.exp(-((u - cx) ** 2 + (v - cy) ** 2) / (r * r))[..., None]
    img += rng.normal(0, noise, img.shape)
    return np.clip(np.rint(img), 0, 255).astype(np.uint8)


def ieconv(src, dst, *ops):
    args = [IECONV]
    for s in ops:
        args += ["-op", s]
    return run(*args, src, dst).stdout.decode()


def printed_palette(text):
    line = next(ln for ln in text.splitlines() if ln.startswith("palette"))
    return np.array([[int(v) for v in e.split(",")] for e in line.split()[1:]], np.int64).reshape(-1, 3)


def settings_ops(quality):
    # The network whatever the palette size; the sample factor from the quality (-1: from
    # the pixel count).
    return [f"ColorReduction 0 {quality}"]


def check(name, rgb, n, quality):
    h, w, _ = rgb.shape
    expect(len(np.unique(rgb.reshape(-1, 3), axis=0)) > n, f"{name}: the picture has no more than {n} colours (the exact table)")
    src = path(f"{name}.png")
    Image.fromarray(rgb).save(src)
    t = time.time()
    net = learn(rgb, n, quality)
    pal = palette_of(net)
    want_plain = plain_indices(rgb, net)
    want_fs = dither(rgb, pal)
    took = time.time() - t
    what = f"{name} {w}x{h} N={n} quality={quality} factor={sample_factor(w * h, quality)}"

    # The plain mapping: the palette printed, every pixel its entry's colour (the same as
    # the index while no entry repeats another, which the line printed below tells).
    got_pal = printed_palette(ieconv(src, path(f"{name}_plain.png"), *settings_ops(quality), f"ConvertToPalette {n}"))
    expect(got_pal.shape == pal.shape and np.array_equal(got_pal, pal),
           f"{what}: palette differs in {int((got_pal != pal).any(axis=1).sum()) if got_pal.shape == pal.shape else 'size'}"
           " entries")
    got = np.asarray(Image.open(path(f"{name}_plain.png")).convert("RGB")).astype(np.int64)
    bad = (got != pal[want_plain]).any(axis=2)
    expect(not bad.any(), f"{what}: plain mapping differs at {int(bad.sum())} pixels, first {np.argwhere(bad)[:3].tolist()}")

    # The dithered reduction: an 8-bit paletted picture with the same palette.
    ieconv(src, path(f"{name}_fs.png"), *settings_ops(quality), f"ConvertTo {n} Dithering")
    im = Image.open(path(f"{name}_fs.png"))
    expect(im.mode == "P", f"{what}: dithered result is {im.mode}, not paletted")
    if im.mode != "P":
        return pal, want_plain, want_fs
    fs_pal = np.array(im.getpalette()[: 3 * n], np.int64).reshape(-1, 3)
    expect(np.array_equal(fs_pal, pal), f"{what}: dithered picture's palette differs")
    idx = np.asarray(im).astype(np.int64)
    bad = idx != want_fs
    expect(not bad.any(), f"{what}: dithered indices differ at {int(bad.sum())} pixels, first {np.argwhere(bad)[:3].tolist()}")
    print(f"{what}: {len(np.unique(want_plain))} entries used, {n - len(np.unique(pal, axis=0))} repeated,"
          f" model {took:.1f} s", flush=True)
    return pal, want_plain, want_fs


# Palette sizes through the network (the settings choose it below 128 too), the automatic
# factor of 1 (fewer than 2000 pixels) and above 1, and factors from the quality.
check("a", photo(97, 61, 1), 256, -1)
check("b", photo(43, 37, 2), 200, -1)
check("c", photo(97, 61, 3), 200, 50)
check("d", photo(120, 90, 4), 77, -1)
check("e", photo(61, 53, 5), 256, 100)
# 76,000 pixels: the automatic factor is 8.5 before rounding, and halves go to the even side.
check("f", photo(380, 200, 6), 256, -1)

# A larger picture, whose colour error is printed for a person to read: the method's own
# next to ImageMagick's.
big = photo(300, 200, 9, noise=3)
pal, plain, fs = check("big", big, 256, -1)
plain, fs = pal[plain], pal[fs]
# The same network learning from every pixel (quality 100), to tell the sampling's share.
net100 = learn(big, 256, 100)
plain100 = palette_of(net100)[plain_indices(big, net100)]
Image.fromarray(big).save(path("big.ppm"))


def mse(a):
    d = (a.astype(np.float64) - big.astype(np.float64)) ** 2
    return " ".join(f"{c}={d[..., i].mean():7.2f}" for i, c in enumerate("RGB")) + f"  all={d.mean():7.2f}"


def magick(*opts):
    out = path("im.ppm")
    run("/usr/bin/convert", path("big.ppm"), *opts, out)
    return np.asarray(Image.open(out).convert("RGB"))


print(f"mean squared error per channel, 300x200, 256 colours (factor {sample_factor(300 * 200, -1)}):")
print("  network palette, plain      ", mse(plain))
print("  network palette, dithered   ", mse(fs))
print("  network, every pixel, plain ", mse(plain100))
print("  ImageMagick +dither         ", mse(magick("+dither", "-colors", "256")))
print("  ImageMagick Floyd-Steinberg ", mse(magick("-dither", "FloydSteinberg", "-colors", "256")))

if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
