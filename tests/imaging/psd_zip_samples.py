"""Photoshop files with ZIP-compressed channels, written with zlib and struct.

Usage: psd_zip_samples.py OUT_DIR. Writes, for each case NAME, NAME.psd and NAME.raw: the
pixels encoded, channel after channel, each channel rows x columns samples (16-bit samples
big-endian). Cases: the merged image with and without prediction at 8 and 16 bits, and a
layer whose channels use both kinds (the merged image raw, of other pixels).
"""
import struct
import sys
import zlib
from pathlib import Path

import numpy as np

out = Path(sys.argv[1])
rng = np.random.default_rng(7)


def predict(plane, depth):
    """Each sample minus the one to its left, per row (modulo the sample size)."""
    d = plane.astype(np.int64)
    d[:, 1:] -= plane[:, :-1].astype(np.int64)
    return (d % (1 << depth)).astype(plane.dtype)


def sample_bytes(plane, depth):
    return plane.astype(">u2").tobytes() if depth == 16 else plane.astype(np.uint8).tobytes()


def zip_rows(planes, depth, predicted):
    """One zlib stream over the rows of every plane, channel after channel."""
    raw = b"".join(sample_bytes(predict(p, depth) if predicted else p, depth) for p in planes)
    return zlib.compress(raw, 6)


def header(channels, h, w, depth, mode=3):
    return b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, h, w, depth, mode)


def document(channels, h, w, depth, layers, comp, data):
    body = struct.pack(">I", 0) + struct.pack(">I", 0)
    body += struct.pack(">I", len(layers)) + layers if layers else struct.pack(">I", 0)
    return header(channels, h, w, depth) + body + struct.pack(">H", comp) + data


def planes_of(h, w, depth, n):
    top = 65536 if depth == 16 else 256
    # Smooth ramps with noise: prediction matters and the values wrap around.
    y, x = np.mgrid[0:h, 0:w]
    base = [(x * 37 + y * 11 + c * 50) % top for c in range(n)]
    noise = rng.integers(0, top, (n, h, w))
    return [((b + (noise[i] if i == n - 1 else 0)) % top).astype(np.uint16 if depth == 16 else np.uint8)
            for i, b in enumerate(base)]


def write(name, psd, planes, depth):
    (out / (name + ".psd")).write_bytes(psd)
    (out / (name + ".raw")).write_bytes(b"".join(sample_bytes(p, depth) for p in planes))


for depth in (8, 16):
    for comp in (2, 3):
        h, w = 7, 13
        planes = planes_of(h, w, depth, 4)  # r, g, b, alpha
        write(f"merged{depth}_{comp}", document(4, h, w, depth, b"", comp, zip_rows(planes, depth, comp == 3)),
              planes, depth)

# A layer at (2, 1), 6 x 5, alpha (-1) predicted, red and blue plain, green predicted.
lh, lw = 5, 6
lplanes = planes_of(lh, lw, 8, 4)  # r, g, b, alpha
chans = [(-1, 3, lplanes[3]), (0, 2, lplanes[0]), (1, 3, lplanes[1]), (2, 2, lplanes[2])]
datas = [struct.pack(">H", comp) + zip_rows([p], 8, comp == 3) for _, comp, p in chans]
rec = struct.pack(">iiiiH", 1, 2, 1 + lh, 2 + lw, len(chans))
for (cid, _, _), d in zip(chans, datas):
    rec += struct.pack(">hI", cid, len(d))
extra = struct.pack(">I", 0) + struct.pack(">I", 0) + b"\x03zip"
rec += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">I", len(extra)) + extra
info = struct.pack(">h", 1) + rec + b"".join(datas)
if len(info) % 2:
    info += b"\0"
layers = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
h, w = 8, 9
merged = planes_of(h, w, 8, 3)
write("layer8", document(3, h, w, 8, layers, 0, b"".join(p.tobytes() for p in merged)), [lplanes[i] for i in (0, 1, 2, 3)],
      8)
