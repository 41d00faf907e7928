"""The neural-network colour quantiser and the Floyd-Steinberg reduction to its palette, as
the model in quantize_model.py has them, against ieconv -op 'ConvertToPalette N' (the plain
mapping, palette printed) and -op 'ConvertTo N Dithering' (an 8-bit paletted PNG), over
palette sizes, sampling factors and qualities. Last, for a
person to read: the colour error of both next to ImageMagick's -colors 256 on one larger
photo-like picture. Argument 1: ieconv."""
import os
import sys
import time

import numpy as np
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from oracle_common import expect, failures, ieconv_ops, run, scratch_folder  # noqa: E402
from quantize_model import dither, learn, palette_of, plain_indices, sample_factor  # noqa: E402

IECONV = sys.argv[1]
tmp = scratch_folder("neuquant_")


def path(name):
    return os.path.join(tmp, name)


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
    return ieconv_ops(IECONV, src, dst, *ops).stdout.decode()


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
