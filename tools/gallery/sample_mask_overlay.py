#!/usr/bin/python3
"""Draws the sample mask and the sample overlay of the gallery and packs them into a content
package mounted like the shipped presets: "Masks/Sample-mask.png" and
"Images/Sample-overlay.png" appear under "app://presets/bitmapfX/", so mask and overlay
nodes find them by their bare names under "APP_BITMAPFX".

Usage: sample_mask_overlay.py OUT.dnpkg [PICTURES-DIR]
    PICTURES-DIR, when given, also receives the two pictures as files.

The mask is a soft oval vignette whose three colour channels differ (so the channel a node
reads shows); the overlay is a half-transparent badge with an opaque ring and a clear
outside. The oracle of the mask and overlay nodes draws its pictures with these functions.
"""
import io
import json
import os
import sys

import numpy as np
from PIL import Image


def sample_mask(w=240, h=180):
    """(h, w, 4) RGBA: red a soft oval, green a left-to-right ramp, blue the oval inverted,
    alpha a top-to-bottom ramp."""
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    d = np.sqrt(((xx - w / 2 + 0.5) / (w * 0.42)) ** 2 + ((yy - h / 2 + 0.5) / (h * 0.42)) ** 2)
    oval = np.clip((1.15 - d) / 0.3, 0, 1)
    img = np.zeros((h, w, 4), dtype=np.uint8)
    img[..., 0] = np.round(255 * oval)
    img[..., 1] = np.round(255 * xx / max(w - 1, 1))
    img[..., 2] = 255 - img[..., 0]
    img[..., 3] = np.round(255 * yy / max(h - 1, 1))
    return img


def sample_overlay(w=90, h=60):
    """(h, w, 4) RGBA: a badge with an opaque ring, a half-transparent coloured inside and a
    fully transparent outside."""
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    d = np.sqrt(((xx - w / 2 + 0.5) / (w / 2)) ** 2 + ((yy - h / 2 + 0.5) / (h / 2)) ** 2)
    img = np.zeros((h, w, 4), dtype=np.uint8)
    img[..., 0] = np.clip(60 + 190 * xx / w, 0, 255)
    img[..., 1] = np.clip(200 - 150 * yy / h, 0, 255)
    img[..., 2] = 90
    img[..., 3] = np.where(d < 0.8, 140, np.where(d < 1.0, 255, 0))
    img[d >= 1.0, :3] = 0
    return img


def png_bytes(img):
    out = io.BytesIO()
    Image.fromarray(img, "RGBA").save(out, "PNG")
    return out.getvalue()


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "vfs"))
    import dnpkg_writer  # noqa: E402

    pictures = {"Masks/Sample-mask.png": sample_mask(), "Images/Sample-overlay.png": sample_overlay()}
    manifest = {"package": {"uuid": "0c7a4e52-3b19-4f6d-8e2a-71d95b0f4c38",
                            "mountpoints": [{"source": "/", "target": "presets/bitmapfX"}]}}
    entries = [{"path": "package.json", "text": json.dumps(manifest)}]
    entries += [{"path": path, "hex": png_bytes(img).hex()} for path, img in pictures.items()]
    with open(sys.argv[1], "wb") as f:
        f.write(dnpkg_writer.build({"entries": entries}))
    if len(sys.argv) == 3:
        folder = sys.argv[2]
        for path, img in pictures.items():
            os.makedirs(os.path.join(folder, os.path.dirname(path)), exist_ok=True)
            Image.fromarray(img, "RGBA").save(os.path.join(folder, path))


if __name__ == "__main__":
    main()
