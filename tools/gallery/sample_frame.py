#!/usr/bin/python3
"""Draws the sample frame ("Sample") and packs it into a content package mounted like the
shipped presets: the description "Frames/Sample.ini" and its pieces "Frames/Sample/*.png"
appear under "app://presets/bitmapfX/", so a frame node finds it by its bare name
"Sample.ini" under "APP_BITMAPFX".

Usage: sample_frame.py OUT.dnpkg [PIECES-DIR]
    PIECES-DIR, when given, also receives the piece pictures and the description as files.

The pieces have sizes that leave remainders along any edge, half-transparent inner rims,
and a background tile, so that every placement rule of the frame shows in its result.
"""
import io
import json
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "vfs"))
import dnpkg_writer  # noqa: E402

KEYS = ["lt", "t", "rt", "r", "rb", "b", "lb", "l", "llt", "rrt", "rtt", "rbb", "rrb", "llb", "lbb", "ltt"]
# Width x height of each piece.
SIZES = {"lt": (24, 22), "rt": (26, 22), "lb": (24, 25), "rb": (26, 25),
         "t": (17, 22), "b": (19, 25), "l": (24, 13), "r": (26, 11),
         "llt": (9, 22), "rrt": (7, 22), "llb": (9, 25), "rrb": (8, 25),
         "ltt": (24, 6), "lbb": (24, 5), "rtt": (26, 6), "rbb": (26, 4),
         "content": (11, 9)}


def piece(key):
    w, h = SIZES[key]
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    seed = sum(ord(c) for c in key)
    img = np.zeros((h, w, 4), dtype=np.uint8)
    if key == "content":
        check = ((xx // 3 + yy // 3) % 2).astype(np.float64)
        img[..., 0] = 200 - 60 * check
        img[..., 1] = 190 - 50 * check
        img[..., 2] = 170 - 40 * check
        img[..., 3] = 255
        return img
    # Gold-like bands that change along both axes, different per piece.
    img[..., 0] = np.clip(180 + 60 * np.sin((xx + seed) / 3.0), 0, 255)
    img[..., 1] = np.clip(140 + 50 * np.cos((yy + seed) / 4.0), 0, 255)
    img[..., 2] = np.clip(40 + 30 * np.sin((xx + yy) / 5.0), 0, 255)
    img[..., 3] = 255
    # The rim towards the picture is half transparent; an outer corner pixel is clear.
    inner = {"t": yy >= h - 5, "b": yy < 5, "l": xx >= w - 5, "r": xx < 5}
    for side, mask in inner.items():
        if key.endswith(side) or key == side:
            img[..., 3][mask] = 160
    if key in ("lt", "rt", "lb", "rb"):
        cx = 0 if key[0] == "l" else w - 1
        cy = 0 if key[1] == "t" else h - 1
        img[cy, cx, 3] = 0
        img[cy, cx, :3] = 0
    return img


def png_bytes(img):
    out = io.BytesIO()
    Image.fromarray(img, "RGBA").save(out, "PNG")
    return out.getvalue()


def description():
    lines = ["; the sample frame of the gallery", "[Frame]"]
    lines += [f"{k}=Sample/{k}.png" for k in KEYS + ["content"]]
    return "\ufeff" + "\r\n".join(lines) + "\r\n"


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    pieces = {k: piece(k) for k in KEYS + ["content"]}
    manifest = {"package": {"uuid": "5a3f0c11-7d2e-4b8a-9c61-0e4d2f6b8a17",
                            "mountpoints": [{"source": "/", "target": "presets/bitmapfX"}]}}
    entries = [{"path": "package.json", "text": json.dumps(manifest)},
               {"path": "Frames/Sample.ini", "text": description()}]
    entries += [{"path": f"Frames/Sample/{k}.png", "hex": png_bytes(v).hex()} for k, v in pieces.items()]
    with open(sys.argv[1], "wb") as f:
        f.write(dnpkg_writer.build({"entries": entries}))
    if len(sys.argv) == 3:
        folder = sys.argv[2]
        os.makedirs(os.path.join(folder, "Sample"), exist_ok=True)
        for k, v in pieces.items():
            Image.fromarray(v, "RGBA").save(os.path.join(folder, "Sample", k + ".png"))
        with open(os.path.join(folder, "Sample.ini"), "w", encoding="utf-8", newline="") as f:
            f.write(description())


if __name__ == "__main__":
    main()
