# oracle test: ctest runs it in a temporary folder, given the build folder.
"""GIF and PSD/PSB oracle: frames and merged images against `convert 'x[i]' rgba:-` and
PIL, hand-written LZW streams and Photoshop files, and our files read back by both."""
import os
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
ieconv = build / "tools" / "ieconv"
rastertool = build / "tools" / "rastertool"
CONVERT = "/usr/bin/convert"


def im_rgba(source):
    """ImageMagick's pixels of one frame or layer as an (h, w, 4) array."""
    size = run(CONVERT, source, "-format", "%w %h", "info:").stdout.decode().split()
    w, h = int(size[0]), int(size[1])
    raw = run(CONVERT, source, "-depth", "8", "rgba:-").stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, 4)


def ours(path, *opts):
    out = Path(str(path) + "." + "_".join(o.strip("-") for o in opts) + ".png")
    r = run(ieconv, *opts, path, out, check=False)
    if r.returncode != 0:
        return None, r
    return np.asarray(Image.open(out).convert("RGBA")), r


def same_visible(a, b, tol=0):
    """Equal alpha-zero sets and equal colour where the alpha is above 0."""
    if a is None or b is None or a.shape != b.shape:
        return False
    va, vb = a[..., 3] > 0, b[..., 3] > 0
    if not np.array_equal(va, vb):
        return False
    d = np.abs(a[..., :3].astype(int) - b[..., :3].astype(int))[va]
    return d.size == 0 or d.max() <= tol


rng = np.random.default_rng(11)

# ---- GIFs made by ImageMagick ----
# +dither: otherwise ImageMagick fills a 128 MB dithering table for every frame it maps to a
# palette, some 0.4 processor-seconds each; these files need no dithering.
run(CONVERT, "+dither", "-seed", "3", "-size", "61x37", "plasma:fractal", "-colors", "200", "-interlace", "GIF", "inter.gif")
run(CONVERT, "+dither", "-size", "33x21", "xc:white", "-fill", "black", "-draw", "rectangle 3,3 20,15", "-monochrome",
    "bw.gif")
run(CONVERT, "+dither", "-size", "30x20", "xc:none", "-fill", "red", "-draw", "circle 15,10 15,3", "transp.gif")
frames = []
for i, (color, dispose) in enumerate([("red", "None"), ("blue", "Background"), ("green", "Previous"),
                                      ("yellow", "None")]):
    frames += ["-dispose", dispose, "-page", f"+{i * 3}+{i * 2}", "-size", f"{10 + i}x{8 + i}", f"xc:{color}"]
run(CONVERT, "+dither", *frames, "-loop", "0", "anim.gif")
# Local palettes: frames of different colours, not optimised into one table.
run(CONVERT, "+dither", "-seed", "3", "-size", "16x16", "plasma:red-blue", "-size", "16x16", "plasma:green-yellow", "+map",
    "local.gif")
for name, count in [("inter.gif", 1), ("bw.gif", 1), ("transp.gif", 1), ("anim.gif", 4), ("local.gif", 2)]:
    for i in range(count):
        got, r = ours(name, "-frame", str(i), "-raw")
        expect(same_visible(got, im_rgba(f"{name}[{i}]")), f"{name} frame {i} differs from ImageMagick")
    if got is not None:
        expect(r.stdout.decode().startswith(f"frames {count}"), f"{name}: frame count")

# Comments through PIL.
Image.fromarray(rng.integers(0, 4, (9, 13), dtype=np.uint8) * 60, "L").convert("P").save(
    "comment.gif", comment=b"hello from PIL")
_, r = ours("comment.gif")
expect("comment hello from PIL" in r.stdout.decode(), "PIL's comment not read")


# ---- hand-written LZW streams ----
def lzw_codes(codes, m):
    """Packs (code, width) pairs least significant bit first into sub-blocks."""
    acc = bits = 0
    out = bytearray()
    for code, width in codes:
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    data = bytearray([m])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        data += bytes([len(chunk)]) + chunk
    return bytes(data + b"\0")


def gif_file(w, h, data, palette):
    pal = bytes(palette) + bytes(768 - len(palette))
    return (b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0) + pal + b"," + struct.pack("<HHHHB", 0, 0, w, h, 0)
            + data + b";")


def fill_table(m, tail, clear_after_full):
    """Literal codes until the table is full, then optionally a clear, then tail codes."""
    clear, eoi = 1 << m, (1 << m) + 1
    codes, width, nxt, pixels = [(clear, m + 1), (1, m + 1)], m + 1, clear + 2, [1]
    while nxt < 4096:
        codes.append((1, width))
        pixels.append(1)
        nxt += 1
        if nxt == (1 << width) and width < 12:
            width += 1
    if clear_after_full:
        codes.append((clear, 12))
        width = m + 1
    for t in tail:
        codes.append((t, width))
        pixels.append(t)
    codes.append((eoi, width))
    return codes, pixels


palette = [v for i in range(256) for v in (i, 255 - i, (i * 7) % 256)]
pal_arr = np.array(palette, np.uint8).reshape(256, 3)
codes, pixels = fill_table(8, [2, 3], True)
w = len(pixels)
Path("full.gif").write_bytes(gif_file(w, 1, lzw_codes(codes, 8), palette))
got, _ = ours("full.gif")
pil = np.asarray(Image.open("full.gif").convert("RGB"))
expect(got is not None and np.array_equal(got[..., :3], pil), "full table with clear differs from PIL")
expect(got is not None and np.array_equal(got[0, :len(pixels), :3], pal_arr[pixels]), "full table pixels")
codes, pixels = fill_table(8, [2, 3], False)
Path("deferred.gif").write_bytes(gif_file(len(pixels), 1, lzw_codes(codes, 8), palette))
got, _ = ours("deferred.gif")
pil = np.asarray(Image.open("deferred.gif").convert("RGB"))
expect(got is not None and np.array_equal(got[..., :3], pil), "codes after a full table (deferred clear) differ from PIL")
expect(got is not None and np.array_equal(got[0, :len(pixels), :3], pal_arr[pixels]), "deferred clear pixels")
# Early end: the data stops after three pixels; the rest are index 0.
Path("early.gif").write_bytes(gif_file(6, 1, lzw_codes([(256, 9), (5, 9), (6, 9), (7, 9)], 8), palette))
got, _ = ours("early.gif")
expect(got is not None and np.array_equal(got[0, :, :3], pal_arr[[5, 6, 7, 0, 0, 0]]), "early end: not index 0")


def lzw_pixels(pixels, m, eoi=True):
    """Literal codes with the widths a decoder expects, after one clear code."""
    clear = 1 << m
    width, nxt, codes = m + 1, clear + 2, [(clear, m + 1)]
    for i, p in enumerate(pixels):
        codes.append((p, width))
        if i > 0 and nxt < 4096:
            nxt += 1
            if nxt == (1 << width) and width < 12:
                width += 1
    if eoi:
        codes.append((clear + 1, width))
    return lzw_codes(codes, m)


def screen_gif(sw, sh, bg, frames):
    """frames: (x, y, w, h, pixels, transparent index or None, disposal, eoi)."""
    pal = bytes([0, 0, 0, 200, 100, 50, 10, 220, 30, 1, 2, 3])
    g = b"GIF89a" + struct.pack("<HHBBB", sw, sh, 0x81, bg, 0) + pal
    for x, y, w, h, px, transp, disposal, eoi in frames:
        flags = (disposal << 2) | (1 if transp is not None else 0)
        g += b"\x21\xF9\x04" + bytes([flags, 0, 0, transp or 0, 0])
        g += b"," + struct.pack("<HHHHB", x, y, w, h, 0) + lzw_pixels(px, 2, eoi)
    return g + b";"


def covered_alpha(path, index=0):
    """PIL's RGBA of a frame, with alpha 0 where no frame of the file up to it reaches."""
    im = Image.open(path)
    mask = np.zeros((im.height, im.width), bool)
    for i in range(index + 1):
        im.seek(i)
        x0, y0, x1, y1 = im.tile[0][1] if im.tile else im.dispose_extent
        mask[y0:y1, x0:x1] = True
        rgba = np.asarray(im.convert("RGBA")).copy()
    rgba[~mask, 3] = 0
    return rgba


# The screen: a smaller frame at an offset, transparent around it; whole codes in the last
# byte (a transparent last pixel); a background that is the transparent index.
screens = {
    "offset.gif": screen_gif(8, 6, 0, [(2, 1, 3, 2, [1, 2, 1, 2, 1, 2], None, 0, True)]),
    "lastcode.gif": screen_gif(6, 1, 0, [(0, 0, 6, 1, [1, 2, 3, 0, 1, 3], 3, 0, False)]),
    "bgtransp.gif": screen_gif(7, 4, 3, [(1, 1, 3, 2, [1, 3, 2, 2, 3, 1], 3, 2, True)]),
}
for name, data in screens.items():
    Path(name).write_bytes(data)
    # The worker's loader: the first frame on the screen.
    r = run(rastertool, "convert", name, name + ".loaded.png", check=False)
    expect(r.returncode == 0, f"rastertool cannot load {name}")
    if r.returncode == 0:
        expect(same_visible(np.asarray(Image.open(name + ".loaded.png").convert("RGBA")), covered_alpha(name)),
               f"rastertool's {name} differs from PIL on its screen")

# ---- our GIFs in PIL and ImageMagick ----
src = (rng.integers(0, 6, (23, 31, 3)) * 51).astype(np.uint8)
src[:5, :5] = [255, 0, 0]
a = np.full((23, 31), 255, np.uint8)
a[10:14, 3:9] = 0
Image.fromarray(np.dstack([src, a]), "RGBA").save("src.png")
run(ieconv, "src.png", "ours.gif")
pil = np.asarray(Image.open("ours.gif").convert("RGBA"))
expect(same_visible(pil, np.dstack([src, a])), "PIL reads other pixels from our GIF")
expect(same_visible(im_rgba("ours.gif[0]"), np.dstack([src, a])), "ImageMagick reads other pixels from our GIF")

# The worker's loader keeps the transparency.
r = run(rastertool, "convert", "transp.gif", "loaded.png", check=False)
expect(r.returncode == 0, "rastertool cannot load a transparent GIF")
if r.returncode == 0:
    expect(same_visible(np.asarray(Image.open("loaded.png").convert("RGBA")), im_rgba("transp.gif[0]")),
           "rastertool's GIF lost its transparency")

# ---- PSDs made by ImageMagick ----
# The plasma pictures are seeded: PIL cannot read some of the uncompressed documents this
# ImageMagick writes of a random plasma (about one in 150: an empty field where it wants two
# bytes), and a test's pictures are the same at every run anyway.
run(CONVERT, "-seed", "3", "-size", "47x29", "plasma:fractal", "-depth", "8", "base.png")
cases = {
    "rgb8.psd": ["base.png", "-depth", "8"],
    "rgb16.psd": ["base.png", "-depth", "16"],
    "gray8.psd": ["base.png", "-colorspace", "gray", "-depth", "8"],
    "gray16.psd": ["base.png", "-colorspace", "gray", "-depth", "16"],
    "cmyk.psd": ["base.png", "-colorspace", "cmyk", "-depth", "8"],
    "indexed.psd": ["+dither", "base.png", "-colors", "50", "-type", "Palette", "-depth", "8"],  # (see above)
    "raw.psd": ["base.png", "-compress", "none", "-depth", "8"],
    "rle.psd": ["base.png", "-compress", "RLE", "-depth", "8"],
    "alpha.psd": ["base.png", "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-depth", "8"],
    "big.psb": ["base.png", "-depth", "8"],
}
for name, args in cases.items():
    out = name if name.endswith(".psd") else "PSB:" + name
    run(CONVERT, *args, out)
    tol = 1 if ("16" in name or "cmyk" in name) else 0
    got, _ = ours(name)
    # With alpha this ImageMagick returns the colour of weakly covered pixels changed: it is
    # compared where the alpha is 255, PIL everywhere.
    opaque = (lambda x: x[x[..., 3] == 255]) if name == "alpha.psd" else (lambda x: x)
    # This ImageMagick cannot read back the indexed document it writes: PIL is the reference.
    ref = im_rgba(f"{name}[0]") if name != "indexed.psd" else np.asarray(Image.open(name).convert("RGBA"))
    expect(got is not None and np.array_equal(opaque(got) if name == "alpha.psd" else got.shape, opaque(ref)
                                              if name == "alpha.psd" else ref.shape)
           and (name == "alpha.psd" or same_visible(got, ref, tol)), f"{name}: merged image differs from ImageMagick")
    if not name.endswith(".psb"):
        # PIL reads 8-bit documents only, and CMYK without a profile its own way.
        pil = np.asarray(Image.open(name).convert("RGBA")) if "cmyk" not in name and "16" not in name else None
        if pil is not None:
            expect(same_visible(got, pil, 1 if "16" in name else 0), f"{name}: merged image differs from PIL")
    # Our own file of the same picture opens equal in both.
    run(ieconv, name, "ours_" + name)
    if name == "alpha.psd":
        # The merged image is written without its alpha: both read our colours, opaque.
        for theirs in (im_rgba("ours_alpha.psd[0]"), np.asarray(Image.open("ours_alpha.psd").convert("RGBA"))):
            expect(np.array_equal(theirs[..., :3], got[..., :3]) and (theirs[..., 3] == 255).all(),
                   "ours_alpha.psd: read back with other colours")
    elif name != "indexed.psd":
        mine = im_rgba(f"ours_{name}[0]")
        expect(same_visible(mine, ref, tol + (1 if "cmyk" in name else 0)), f"ours_{name}: ImageMagick reads other pixels")
    if name.endswith(".psd") and "cmyk" not in name and "16" not in name and name != "alpha.psd":
        expect(same_visible(np.asarray(Image.open("ours_" + name).convert("RGBA")), ref, tol + 1),
               f"ours_{name}: PIL reads other pixels")
# PSD to PSB and back keeps the pixels.
run(ieconv, "rgb8.psd", "back.psb")
run(ieconv, "back.psb", "back.psd")
expect(same_visible(ours("back.psd")[0], ours("rgb8.psd")[0]), "PSD -> PSB -> PSD changed the pixels")

# Layers: ImageMagick writes the first picture as the merged image, the rest as layers.
run(CONVERT, "-size", "40x30", "gradient:red-blue", "(", "-size", "12x9", "xc:red", "-repage", "+5+4", ")",
    "(", "-size", "20x6", "gradient:yellow-green", "-repage", "+11+17", ")", "-depth", "8", "layers.psd")


def check_layers(path, stem):
    r = run(ieconv, "-layers", path, stem + ".png", check=False)
    expect(r.returncode == 0, f"{path} not read with layers")
    if r.returncode != 0:
        return None
    rows = [line.split() for line in r.stdout.decode().splitlines()]
    pil = Image.open(path)
    expect(len(rows) == len(pil.layers), f"{path}: {len(rows)} layers against PIL's {len(pil.layers)}")
    for k in range(min(len(rows), len(pil.layers))):
        name, _, (x0, y0, x1, y1), _ = pil.layers[k]
        row = rows[k]
        expect(row[1] == name and [int(v) for v in row[2:6]] == [x0, y0, x1 - x0, y1 - y0],
               f"{path} layer {k}: {row[1:6]} against PIL's {name} {(x0, y0, x1, y1)}")
        # Names and bounds from PIL; pixels from ImageMagick (this PIL hands out the merged
        # image for every layer).
        ref = im_rgba(f"{path}[{k + 1}]")
        mine = np.asarray(Image.open(f"{stem}.{k}.png").convert("RGBA"))
        expect(same_visible(mine, ref), f"{path} layer {k} pixels differ from ImageMagick's")
    return r.stdout


first = check_layers("layers.psd", "layers")
run(ieconv, "-layers", "layers.psd", "ours_layers.psd")
expect(check_layers("ours_layers.psd", "ours_layers") == first, "layers changed through our PSD")
run(ieconv, "-layers", "layers.psd", "ours_layers.psb")
r = run(ieconv, "-layers", "ours_layers.psb", "psb_layers.png", check=False)
expect(r.returncode == 0 and r.stdout == first, "layers changed through our PSB")


# ---- PSDs written here ----
def psd(mode, depth, channels, w, h, planes, resources=b"", layers=b"", cmap=b"", comp=0, version=1):
    head = b"8BPS" + struct.pack(">H6xHIIHH", version, channels, h, w, depth, mode)
    body = struct.pack(">I", len(cmap)) + cmap + struct.pack(">I", len(resources)) + resources
    body += struct.pack(">I", len(layers)) + layers if layers else struct.pack(">I", 0)
    return head + body + struct.pack(">H", comp) + b"".join(planes)


def resource(rid, name, data):
    n = bytes([len(name)]) + name
    if len(n) % 2:
        n += b"\0"
    d = data + (b"\0" if len(data) % 2 else b"")
    return b"8BIM" + struct.pack(">H", rid) + n + struct.pack(">I", len(data)) + d


# Bitmap: set bits are black; width 13.
bits = rng.integers(0, 2, (5, 13)).astype(np.uint8)
Path("bitmap.psd").write_bytes(psd(0, 1, 1, 13, 5, [np.packbits(bits, axis=1).tobytes()]))
got, _ = ours("bitmap.psd")
expect(got is not None and np.array_equal(got[..., 0], np.where(bits == 1, 0, 255)), "Bitmap mode pixels")
# Lab with named resources (odd and even names) before the resolution.
# The a and b planes vary too, so that the colour (not only the lightness) is compared.
L = rng.integers(40, 230, (4, 6), dtype=np.uint8)
A = rng.integers(100, 157, (4, 6), dtype=np.uint8)
B = rng.integers(100, 157, (4, 6), dtype=np.uint8)
res = resource(1000, b"odd", b"xy") + resource(1001, b"ev", b"z") + resource(
    1005, b"name", struct.pack(">IHHIHH", 200 << 16, 1, 1, 200 << 16, 1, 1))
Path("lab.psd").write_bytes(psd(9, 8, 3, 6, 4, [L.tobytes(), A.tobytes(), B.tobytes()], res))
got, _ = ours("lab.psd")
im = im_rgba("lab.psd[0]")
expect(got is not None and np.ptp(got[..., :3].astype(int) - got[..., :3].mean(axis=2, keepdims=True)) > 10,
       "Lab pixels came out without colour")
# Lab to RGB conversions differ in their white-point adaptation: coloured pixels may be a
# few levels apart (up to 9 seen on these planes); a wrong channel order or sign is far more.
expect(same_visible(got, im, 12), "Lab pixels differ from ImageMagick")
# A layer whose first channel is ZIP-compressed: skipped by its length, the rest read.
def layer_section(chans, w, h):
    rec = struct.pack(">iiiiH", 0, 0, h, w, len(chans))
    for cid, data in chans:
        rec += struct.pack(">hI", cid, len(data))
    name = b"\x01z\0\0"
    extra = struct.pack(">I", 0) + struct.pack(">I", 0) + name
    rec += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">I", len(extra)) + extra
    info = struct.pack(">h", 1) + rec + b"".join(d for _, d in chans)
    if len(info) % 2:
        info += b"\0"
    sec = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    return sec


px = rng.integers(0, 256, (3, 5, 3), dtype=np.uint8)
chans = [(-1, struct.pack(">H", 3) + zlib.compress(bytes(15))), (0, b"\0\0" + px[..., 0].tobytes()),
         (1, b"\0\0" + px[..., 1].tobytes()), (2, b"\0\0" + px[..., 2].tobytes())]
Path("zip.psd").write_bytes(psd(3, 8, 3, 5, 3, [px[..., c].tobytes() for c in range(3)], layers=layer_section(chans, 5, 3)))
r = run(ieconv, "-layers", "zip.psd", "zip.png", check=False)
expect(r.returncode == 0, "a layer with a ZIP alpha channel was refused")
if r.returncode == 0:
    mine = np.asarray(Image.open("zip.0.png").convert("RGB"))
    expect(np.array_equal(mine, px), "channels after a ZIP channel were read from inside it")

if failures:
    print(f"gif_psd: {len(failures)} failed check(s)")
    sys.exit(1)
print("gif_psd: ok")
