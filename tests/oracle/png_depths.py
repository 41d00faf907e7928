# oracle test: ctest runs it in a temporary folder, given the build folder.
"""Every PNG colour type and bit depth, with and without a transparency chunk, plain and
interlaced, loaded through the worker's image loader (rastertool convert to our 32-bit
BMP) and compared with Python's imaging library's RGBA.

Files come from two writers: a small one here over zlib (every depth, Adam7 interlacing,
tRNS for grey, RGB and palette) and the imaging library's own. The writer here keeps the
raw samples, which settle the places where the imaging library's RGBA is known to differ
from the PNG rules: it compares a grey tRNS value of depth 1, 2 or 4 and a 16-bit RGB tRNS
value with the already scaled 8-bit samples (so it never matches), and it clips 16-bit
grey to 255 instead of taking the high byte. There the expected pixels are computed from
the raw samples, and the imaging library's RGBA is still checked wherever it is defined.

Argument 1: the build folder. Runs in the current (temporary) folder."""
import random
import struct
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
from oracle_common import expect, failures, read_bmp32_rgba, run, write_png  # noqa: E402

build = Path(sys.argv[1])
tool = build / "tools" / "rastertool"

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


read_ours = read_bmp32_rgba


def expected_from_raw(raw, depth, ct, trns_value=None, plte=None, trns_bytes=None):
    """The RGBA the PNG rules give: samples scaled to 8 bits (high byte of 16), tRNS
    compared at the file's depth."""
    h, w = raw.shape[:2]
    if ct == 3:
        idx = raw[:, :, 0].astype(np.int64)
        pal = np.asarray(plte, dtype=np.uint8)
        rgb = pal[np.minimum(idx, len(pal) - 1)]
        alpha = np.full((h, w), 255, np.uint8)
        if trns_bytes:
            t = np.frombuffer(trns_bytes, dtype=np.uint8)
            inside = idx < len(t)
            alpha[inside] = t[idx[inside]]
        return np.dstack([rgb, alpha])

    def to8(v):
        v = v.astype(np.int64)
        if depth == 16:
            return (v >> 8).astype(np.uint8)
        return (v * 255 // ((1 << depth) - 1)).astype(np.uint8)

    if ct in (0, 4):
        g = to8(raw[:, :, 0])
        rgb = np.dstack([g, g, g])
    else:
        rgb = to8(raw[:, :, :3])
    if ct in (4, 6):
        alpha = to8(raw[:, :, -1])
    else:
        alpha = np.full((h, w), 255, np.uint8)
        if trns_value is not None:
            hit = np.all(raw[:, :, :CHANNELS[ct]] == np.asarray(trns_value), axis=2)
            alpha[hit] = 0
    return np.dstack([rgb, alpha])


def pil_rgba(path):
    return np.asarray(Image.open(path).convert("RGBA"))


def pil_is_sound(depth, ct, has_trns):
    """Where the imaging library's RGBA follows the PNG rules (see the module text)."""
    if ct == 0 and depth == 16:
        return False
    if has_trns and ct in (0, 2) and depth != 8:
        return False
    return True


def load_ours(src, name):
    out = f"{name}.bmp"
    r = run(tool, "convert", src, out, check=False)
    if r.returncode != 0:
        return None
    return read_ours(out)


def check(name, src, want):
    ours = load_ours(src, name)
    if ours is None:
        expect(False, f"{name}: the loader refused the file")
        return
    if ours.shape != want.shape:
        expect(False, f"{name}: size {ours.shape} != {want.shape}")
        return
    diff = np.argwhere(np.any(ours != want, axis=2))
    if len(diff):
        y, x = diff[0]
        expect(False, f"{name}: {len(diff)} pixels differ, first at ({x},{y}): ours {ours[y, x].tolist()} "
                      f"expected {want[y, x].tolist()}")


rng = random.Random(20261212)
W, H = 13, 11  # not a multiple of 8, so every Adam7 pass is partial

cases = []
for ct, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
    for depth in depths:
        for with_trns in ((False, True) if ct in (0, 2, 3) else (False,)):
            for interlace in (False, True):
                cases.append((ct, depth, with_trns, interlace))

for ct, depth, with_trns, interlace in cases:
    n = CHANNELS[ct]
    top = (1 << depth) - 1
    plte = None
    trns_value = trns_bytes = None
    if ct == 3:
        entries = min(1 << depth, 256)
        plte = [[rng.randrange(256) for _ in range(3)] for _ in range(entries)]
        raw = np.array([[[rng.randrange(entries)] for _ in range(W)] for _ in range(H)], dtype=np.int64)
        if with_trns:
            # Fewer alpha entries than palette entries: the rest are opaque.
            count = max(1, entries - 1) if entries > 2 else 1
            trns_bytes = bytes(rng.choice((0, 128, 200, 255)) for _ in range(count))
            if entries == 2:
                trns_bytes = b"\x00"
    else:
        raw = np.array([[[rng.randrange(top + 1) for _ in range(n)] for _ in range(W)] for _ in range(H)],
                       dtype=np.int64)
        if with_trns:
            # A colour that does occur, so some pixels are transparent.
            trns_value = tuple(int(v) for v in raw[H // 2, W // 2][:n])
            raw[0, 0, :n] = trns_value
            trns_bytes = b"".join(struct.pack(">H", v) for v in trns_value)
    name = f"ct{ct}_d{depth}{'_trns' if with_trns else ''}{'_adam7' if interlace else ''}"
    src = f"{name}.png"
    write_png(src, raw, depth, ct, interlace, trns=trns_bytes, plte=plte)
    want = expected_from_raw(raw, depth, ct, trns_value, plte, trns_bytes)
    pil = pil_rgba(src)
    if pil_is_sound(depth, ct, with_trns):
        # The independent reading agrees with the rules, so both judge ours.
        expect(np.array_equal(pil, want), f"{name}: the oracle's own reading differs from the imaging library")
    else:
        # Colour still agrees where the imaging library scales samples itself.
        if not (ct == 0 and depth == 16):
            expect(np.array_equal(pil[:, :, :3], want[:, :, :3]), f"{name}: colour differs from the imaging library")
        # ImageMagick reads these by the rules too: the same alpha, and colour within 1
        # (it rounds 16-bit samples where the rules' high byte truncates).
        im = np.frombuffer(run("/usr/bin/convert", src, "-depth", "8", "rgba:-").stdout,
                           dtype=np.uint8).reshape(want.shape)
        expect(np.array_equal(im[:, :, 3], want[:, :, 3]) and
               np.abs(im[:, :, :3].astype(int) - want[:, :, :3]).max() <= (1 if depth == 16 else 0),
               f"{name}: the oracle's own reading differs from ImageMagick")
    check(name, src, want)

# Files of the imaging library's own writer.
g = np.array([[rng.randrange(256) for _ in range(W)] for _ in range(H)], dtype=np.uint8)
rgb = np.array([[[rng.randrange(256) for _ in range(3)] for _ in range(W)] for _ in range(H)], dtype=np.uint8)
rgba = np.array([[[rng.randrange(256) for _ in range(4)] for _ in range(W)] for _ in range(H)], dtype=np.uint8)
pil_files = {
    "pil_1": Image.fromarray(g > 127).convert("1"),
    "pil_L": Image.fromarray(g, "L"),
    "pil_LA": Image.fromarray(rgba[:, :, :2].copy(), "LA"),
    "pil_RGB": Image.fromarray(rgb, "RGB"),
    "pil_RGBA": Image.fromarray(rgba, "RGBA"),
}
for name, im in pil_files.items():
    im.save(f"{name}.png")
Image.fromarray(g, "L").save("pil_L_trns.png", transparency=int(g[3, 4]))
Image.fromarray(rgb, "RGB").save("pil_RGB_trns.png", transparency=tuple(int(v) for v in rgb[2, 2]))
for bits, colours in ((1, 2), (2, 4), (4, 16), (8, 200)):
    p = Image.fromarray(rgb, "RGB").quantize(colours)
    p.save(f"pil_P{bits}.png", bits=bits)
    p.save(f"pil_P{bits}_trns.png", bits=bits, transparency=1)
for path in sorted(Path(".").glob("pil_*.png")):
    check(path.stem, str(path), pil_rgba(path))

if failures:
    print(f"{len(failures)} failed checks")
    sys.exit(1)
print("png depths: all checks passed")
