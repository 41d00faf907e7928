# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool shot --layers FILE [--flatten]: a layers file (zlib-compressed raw layer images)
written here with struct and zlib, loaded into the image view and flattened; the frame's
image area must equal the numpy composite of the layers (opaque pixels and fully
transparent ones only, so the composite is exact)."""
import os
import struct
import sys
import zlib
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
viewtool = build / "tools" / "viewtool"
BG = np.array([0x30, 0x30, 0x30])
rng = np.random.default_rng(79)


def raw_snapshot(rgb, alpha=None):
    """The bitmap snapshot: signature, version, no palette, header, rows (b, g, r, padded to
    32 bits), then the alpha rows when present."""
    h, w, _ = rgb.shape
    d = b"TIEBITMAPRAW" + struct.pack("<ii", 0, 0)
    d += struct.pack("<iiBBidd", w, h, 5, 0, 0, 0.0, 0.0) + struct.pack("<4i", 0, 0, 0, 0) + struct.pack("<Bii", 0, 0, 32)
    rowlen = (w * 24 + 31) // 32 * 4
    for y in range(h):
        d += rgb[y, :, ::-1].astype(np.uint8).tobytes() + b"\0" * (rowlen - 3 * w)
    if alpha is None:
        return d + b"\0"
    d += b"\1"
    arow = (w * 8 + 31) // 32 * 4
    for y in range(h):
        d += alpha[y].astype(np.uint8).tobytes() + b"\0" * (arow - w)
    return d + b"\0"


def descriptor(x, y, name, offset):
    d = struct.pack("<BBidiiBBBdBBBiiBB", 1, 1, 255, 1.0, x, y, 0, 0, 0, 2.0, 0, 1, 0, 0, 0, 0, 0)
    d += struct.pack("<i", len(name)) + name + struct.pack("<i", 0) + struct.pack("<BBB", 0, 1, 0)
    return d + struct.pack("<q", offset)


layers = [
    (0, 0, rng.integers(0, 256, (30, 40, 3)), None),
    (-5, -4, rng.integers(0, 256, (8, 10, 3)), None),
    (30, 25, rng.integers(0, 256, (12, 12, 3)), (np.indices((12, 12)).sum(axis=0) % 2) * 255),
]
blobs = [zlib.compress(raw_snapshot(p, a)) for _, _, p, a in layers]
names = [b"background", b"corner", b"checks"]
head = 25 + sum(len(descriptor(0, 0, n, 0)) for n in names)
out = b"IMAGINGLAYERS" + struct.pack("<iii", 7, -1, len(layers))
pos = head
for (x, y, _, _), n, b in zip(layers, names, blobs):
    out += descriptor(x, y, n, pos)
    pos += 4 + len(b)
for b in blobs:
    out += struct.pack("<i", len(b)) + b
Path("in.lyr").write_bytes(out)
Image.fromarray(np.zeros((10, 10, 3), np.uint8)).save("photo.png")

# The composite: every layer at its place, the canvas grown to hold the layer left of and
# above layer 0 (layer 0 lands at (5, 4)).
a, b = 5, 4
right = max(x + p.shape[1] for x, _, p, _ in layers)
bottom = max(y + p.shape[0] for _, y, p, _ in layers)
W, H = right + a, bottom + b
want = np.tile(BG, (H, W, 1))
for x, y, p, al in layers:
    h, w = p.shape[:2]
    region = want[y + b:y + b + h, x + a:x + a + w]
    mask = np.ones((h, w), bool) if al is None else al == 255
    region[mask] = p[mask]

r = run(viewtool, "shot", "photo.png", "flat.png", "--size", "200x160", "--layers", "in.lyr", "--flatten")
info = {l.split()[0]: l.split()[1:] for l in r.stdout.decode().splitlines() if l.split()}
expect(info.get("image") == [str(W), str(H)], "flattened size %s, want %dx%d" % (info.get("image"), W, H))
ox, oy = (int(v) for v in info["offset"])
frame = np.asarray(Image.open("flat.png").convert("RGB")).astype(np.int64)
got = frame[oy:oy + H, ox:ox + W]
# The renderer blends alpha-channel pixels in 8 bits: an opaque pixel of a layer with an
# alpha channel may lie one step from its colour; everything else is exact.
tol = np.zeros((H, W), np.int64)
x, y, p, al = layers[2]
tol[y + b:y + b + p.shape[0], x + a:x + a + p.shape[1]] = (al == 255)
diff = np.argwhere(np.any(np.abs(got - want) > tol[..., None], axis=2))
expect(len(diff) == 0, "flattened frame differs at %s: %s, want %s" %
       (diff[:3].tolist(), [got[tuple(d)].tolist() for d in diff[:3]], [want[tuple(d)].tolist() for d in diff[:3]]))

r = run(viewtool, "shot", "photo.png", "layers.png", "--size", "200x160", "--layers", "in.lyr")
boxes = [l for l in r.stdout.decode().splitlines() if l.startswith("layer ")]
expect(len(boxes) == 3, "three layers shown: %s" % boxes)

bad = run(viewtool, "shot", "photo.png", "x.png", "--layers", "photo.png", check=False)
expect(bad.returncode == 1, "a file that is no layers file fails (exit %d)" % bad.returncode)
Path("cut.lyr").write_bytes(out[:200])
bad = run(viewtool, "shot", "photo.png", "x.png", "--layers", "cut.lyr", check=False)
expect(bad.returncode == 1 and b"cut.lyr" in bad.stderr, "a cut layers file fails with its name")
sys.exit(1 if failures else 0)
