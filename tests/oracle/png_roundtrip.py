# oracle test: ctest runs it in a temporary folder, given the build folder.
"""PNG files of every colour type and bit depth, with a tRNS chunk or an alpha channel,
through every writer that takes a PNG in: `ieconv IN.png OUT.png`, `ieconv -io IN.png
OUT.png` (the front end), `ieconv IN.png OUT.tif`, `ieconv IN.png OUT.pam` (the image
library's readers and writers) and `rastertool convert IN.png OUT.png` (the
raster library's loader and saver, those of the worker). ImageMagick reads the source and
each result as 16-bit RGBA; the result must hold the source's samples and alpha, the colour
under transparent pixels too.

What a road holds is stated per case (tools/README.md says so): ieconv keeps grey of 1 to
16 bits and palettes of 8 bits in their own format and every other colour type at 8 bits a
sample (the high byte of a 16-bit one, and of a 16-bit alpha); the front end (-io) reads
16-bit grey at 8 bits too; a TIFF keeps grey with an alpha as 8-bit RGB with alpha; PAM
and the raster library hold 8 bits a sample.

ImageMagick's own reading is first checked against the samples the files were made from,
so the oracle is known to follow the PNG rules for each case.

Argument 1: the build folder. Runs in the current (temporary) folder."""
import struct
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from oracle_common import expect, failures, run, write_png  # noqa: E402

build = Path(sys.argv[1])
ieconv = build / "tools" / "ieconv"
rastertool = build / "tools" / "rastertool"

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
W, H = 13, 7


def rules_rgba16(raw, depth, ct, trns_value=None, plte=None, trns_bytes=None):
    """16-bit RGBA by the PNG rules: samples scaled to 16 bits (v * 65535 / max), tRNS
    compared with the samples as stored."""
    if ct == 3:
        idx = raw[:, :, 0]
        rgb = np.asarray(plte, dtype=np.int64)[idx] * 257
        alpha = np.full((H, W), 255, np.int64)
        t = np.frombuffer(trns_bytes or b"", dtype=np.uint8)
        inside = idx < len(t)
        alpha[inside] = t[idx[inside]]
        return np.dstack([rgb, alpha * 257])
    scaled = raw.astype(np.int64) * 65535 // ((1 << depth) - 1)
    rgb = np.repeat(scaled[:, :, :1], 3, axis=2) if ct in (0, 4) else scaled[:, :, :3]
    if ct in (4, 6):
        alpha = scaled[:, :, -1]
    else:
        alpha = np.full((H, W), 65535, np.int64)
        if trns_value is not None:
            alpha[np.all(raw[:, :, :CHANNELS[ct]] == np.asarray(trns_value), axis=2)] = 0
    return np.dstack([rgb, alpha])


def magick16(path):
    r = run("/usr/bin/convert", path, "-depth", "16", "-endian", "MSB", "rgba:-", check=False)
    if r.returncode != 0 or len(r.stdout) != W * H * 8:
        return None
    return np.frombuffer(r.stdout, dtype=">u2").reshape(H, W, 4).astype(np.int64)


def high_byte(a):
    """What 8 bits a sample keep of 16-bit samples: the high byte, scaled back."""
    return (a >> 8) * 257


rng = np.random.default_rng(20261217)
cases = []  # (name, file, its 16-bit RGBA, (colour type, depth, kind))
for ct, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
    for depth in depths:
        for kind in (("plain", "trns") if ct in (0, 2, 3) else ("alpha",)):
            top = (1 << depth) - 1
            n = CHANNELS[ct]
            plte = trns_value = trns = None
            if ct == 3:
                entries = 1 << depth
                plte = rng.integers(0, 256, (entries, 3))
                raw = rng.integers(0, entries, (H, W, 1))
                if kind == "trns":
                    # Alphas between 0 and 255, one entry short of the palette.
                    alphas = [0, 255] if entries == 2 else [0, 128, 200, 37, 255] * 52
                    trns = bytes(alphas[:max(1, entries - 1)])
            else:
                raw = rng.integers(0, top + 1, (H, W, n))
                if ct in (4, 6):
                    # Transparent pixels with colour under them, and alphas between.
                    raw[0, :, -1] = 0
                    raw[1, :, -1] = top
                if kind == "trns":
                    # A key that occurs, with colour beside it that differs only a little.
                    trns_value = tuple(int(v) for v in raw[H // 2, W // 2][:n])
                    raw[0, :3, :n] = trns_value
                    trns = b"".join(struct.pack(">H", v) for v in trns_value)
            name = f"ct{ct}_d{depth}_{kind}"
            src = f"{name}.png"
            write_png(src, raw, depth, ct, trns=trns, plte=plte)
            want = rules_rgba16(raw, depth, ct, trns_value, plte, trns)
            im = magick16(src)
            if not expect(im is not None and np.array_equal(im, want), f"{name}: ImageMagick reads the source otherwise"):
                continue
            cases.append((name, src, want, (ct, depth, kind)))

# (road, output extension, command, what the road holds: "all" or "8 bits")
ROADS = [
    ("ieconv png", "png", lambda s, d: (ieconv, s, d)),
    ("ieconv -io png", "png", lambda s, d: (ieconv, "-io", s, d)),
    ("ieconv tif", "tif", lambda s, d: (ieconv, s, d)),
    ("ieconv pam", "pam", lambda s, d: (ieconv, s, d)),
    ("rastertool png", "png", lambda s, d: (rastertool, "convert", s, d)),
]


def held(road, what, want):
    """What a road gives back of the source's 16-bit RGBA: 8 bits a sample in the raster
    library, and in the image library but for grey (a TIFF keeps 16-bit grey with a key as
    8-bit RGB with alpha)."""
    ct, depth, kind = what
    eight = road in ("rastertool png", "ieconv pam", "ieconv -io png") or (road == "ieconv tif" and kind == "trns")
    if depth == 16 and (eight or ct != 0):
        return high_byte(want)
    return want


table = []
for road, ext, command in ROADS:
    for name, src, want, what in cases:
        dst = f"{name}.{road.replace(' ', '_')}.{ext}"
        r = run(*command(src, dst), check=False)
        if not expect(r.returncode == 0, f"{road} {name}: exit {r.returncode}: {r.stderr.decode(errors='replace')}"):
            table.append((road, name, "refused"))
            continue
        got = magick16(dst)
        if not expect(got is not None, f"{road} {name}: ImageMagick cannot read the result"):
            table.append((road, name, "unreadable"))
            continue
        expected = held(road, what, want)
        bad = np.argwhere(np.any(got != expected, axis=2))
        if len(bad):
            y, x = bad[0]
            expect(False, f"{road} {name}: {len(bad)} of {W * H} pixels differ, first ({x},{y}): "
                          f"{got[y, x].tolist()} against the source's {expected[y, x].tolist()}")
        table.append((road, name, "ok" if not len(bad) else f"{len(bad)} pixels"))

for road, name, outcome in table:
    print(f"{road:16} {name:18} {outcome}")
if failures:
    print(f"{len(failures)} failed checks")
    sys.exit(1)
print("png round trips: all checks passed")
