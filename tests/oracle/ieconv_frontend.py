# oracle test: ctest runs it in a temporary folder, given the build folder.
"""ieconv -io oracle: a picture written by ImageMagick goes through LoadFromFile into every
format SaveToFile writes; each result opens in identify with the expected format and size
and reads back through the front end into every other writable format. A Base64 dump
decodes with Python's base64 to the PNG the library writes, and loads back with the same
pixels; frame 1 of an animation is composed as `convert -coalesce` shows it."""
import base64
import os
import shutil
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, first_shard, run, shard, shared_fixture  # noqa: E402

build = Path(sys.argv[1])
ieconv = build / "tools" / "ieconv"
CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"

writable = {"jpg": "JPEG", "gif": "GIF", "tif": "TIFF", "bmp": "BMP3", "pcx": "PCX", "tga": "TGA",
            "ppm": "PPM", "jp2": "JP2", "j2k": "J2K", "psd": "PSD", "wbmp": "WBMP", "dcx": "DCX", "png": "PNG"}
made = ["src.png"] + [f"one.{ext}" for ext in writable]
# The picture in every writable format: made and checked here, or once by the setup entry
# whose folder the shards share.
shared, make = shared_fixture()
if make:
    run(CONVERT, "-size", "40x30", "gradient:red-blue", "-depth", "8", "src.png")
    for ext, magick in writable.items():
        r = run(ieconv, "-io", "src.png", f"one.{ext}", check=False)
        expect(r.returncode == 0, f"png -> {ext}: {r.stderr.decode(errors='replace')}")
        got = run(IDENTIFY, "-format", "%m %w %h\n", f"one.{ext}", check=False).stdout.decode().splitlines()
        expect(got and got[0] == f"{magick} 40 30", f"{ext}: identify says {got}")
    if shared is not None:
        shutil.rmtree(shared, ignore_errors=True)
        os.makedirs(shared)
        for name in made:
            if os.path.exists(name):
                shutil.copy(name, shared)
        sys.exit(1 if failures else 0)
else:
    for name in made:
        shutil.copy(os.path.join(shared, name), name)
for src in shard(writable):
    for dst in writable:
        r = run(ieconv, "-io", f"one.{src}", f"two_{src}.{dst}", check=False)
        expect(r.returncode == 0, f"{src} -> {dst}: {r.stderr.decode(errors='replace')}")

if not first_shard():
    sys.exit(1 if failures else 0)

# Base64 dump and back.
run(ieconv, "-text", "base64", "src.png", "dump.png.txt")
run(ieconv, "-io", "src.png", "ours.png")
expect(base64.b64decode(Path("dump.png.txt").read_bytes()) == Path("ours.png").read_bytes(),
       "the Base64 dump is the PNG the library writes")
run(ieconv, "-io", "dump.png.txt", "back.png")
a = np.asarray(Image.open("src.png").convert("RGB"))
b = np.asarray(Image.open("back.png").convert("RGB"))
expect(a.shape == b.shape and (a == b).all(), "the dump loads back with the same pixels")

# A composed frame.
run(CONVERT, "+dither", "-dispose", "Background", "-size", "10x8", "xc:red", "-page", "+2+3", "-size", "4x3",
    "xc:blue", "anim.gif")
run(ieconv, "-frame", "1", "anim.gif", "frame1.png")
run(CONVERT, "anim.gif", "-coalesce", "coalesced_%d.png")
ours = np.asarray(Image.open("frame1.png").convert("RGBA"))
theirs = np.asarray(Image.open("coalesced_1.png").convert("RGBA"))
seen = theirs[..., 3] > 0
expect(ours.shape == theirs.shape, f"frame size {ours.shape} vs {theirs.shape}")
if ours.shape == theirs.shape:
    expect((ours[..., :3][seen] == theirs[..., :3][seen]).all(), "composed frame 1 equals coalesced frame 1")

sys.exit(1 if failures else 0)
