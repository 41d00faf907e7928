"""Helpers of the effect oracles: 32-bit BMP files as numpy arrays (RGBA, top row first)."""
import struct

import numpy as np


def write_bmp(path, rgba):
    """A plain 32-bit top-down BMP of an (H, W, 4) uint8 RGBA array."""
    h, w, _ = rgba.shape
    bgra = rgba[:, :, [2, 1, 0, 3]].astype(np.uint8).tobytes()
    header = b"BM" + struct.pack("<IHHI", 54 + len(bgra), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h, 1, 32, 0, len(bgra), 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + bgra)


def read_bmp(path):
    """An (H, W, 4) RGBA array of a 32-bit BMP as the bitmap writes it."""
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    w, h = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    assert bits == 32, bits
    rows = abs(h)
    px = np.frombuffer(data, dtype=np.uint8, count=w * rows * 4, offset=offset).reshape(rows, w, 4)
    if h > 0:
        px = px[::-1]
    return px[:, :, [2, 1, 0, 3]].copy()
