# oracle test: ctest runs it in a temporary folder, given the build folder.
"""`ieconv info` oracle. Every file of a corpus written by ImageMagick and PIL in the formats
the library reads is described (no "-" line), with the width, height and frame count
identify gives; a file of no known format, a missing one and a PNG named .jpg are not
described and make the exit status 1."""
import os
import shutil
import sys
from pathlib import Path

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
ieconv = build / "tools" / "ieconv"
CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"
corpus = Path("corpus")
corpus.mkdir()


def im(name, *opts, source="gradient:red-blue", size="40x30"):
    path = corpus / name
    # (+dither: no 128 MB dithering table for each palette or bilevel file ImageMagick writes)
    run(CONVERT, "+dither", "-size", size, source, *opts, str(path))
    return path


def pil(name, fmt, mode="RGB", **kw):
    path = corpus / name
    Image.new(mode, (33, 17), (10, 200, 30) if mode == "RGB" else 7).save(path, fmt, **kw)
    return path


files = [
    im("im.tif"), im("im-lzw.tif", "-compress", "lzw"), im("im.gif"), im("im.jpg"), im("im.pcx"),
    im("im.bmp"), im("im.ico"), im("im.png"), im("im-gray.png", "-type", "Grayscale"), im("im.tga"),
    im("im.ppm"), im("im.pgm"), im("im.pbm"), im("im.jp2"), im("im.j2k"), im("im.dcx"), im("im.psd"),
    im("im.wbmp"), im("pages.tif", "xc:blue", "xc:green"), im("anim.gif", "xc:blue", "xc:green"),
    pil("pil.png", "PNG"), pil("pil.jpg", "JPEG"), pil("pil.bmp", "BMP"), pil("pil.gif", "GIF"),
    pil("pil.tif", "TIFF"), pil("pil.ico", "ICO"), pil("pil.pcx", "PCX"), pil("pil.ppm", "PPM"),
    pil("pil.tga", "TGA"), pil("pil.jp2", "JPEG2000"), pil("pil-gray.png", "PNG", mode="L"),
]

r = run(ieconv, "info", *map(str, files), check=False)
expect(r.returncode == 0, f"ieconv info exit status {r.returncode}")
lines = r.stdout.decode().splitlines()
expect(len(lines) == len(files), f"{len(lines)} lines for {len(files)} files")
for line in lines:
    kind, size, samples, frames, path = line.split("\t")
    ident = run(IDENTIFY, "-format", "%w %h\n", path).stdout.decode().split("\n")
    w, h = ident[0].split()
    count = len([x for x in ident if x])
    if path.endswith(".psd"):
        count = 1  # identify lists the layer beside the merged image
    if path.endswith(".ico") and count > 1:
        # An icon's entries are alternatives of one picture, not frames: the first is read.
        count = 1
    expect(kind != "-", f"{path}: not described")
    expect(size == f"{w}x{h}", f"{path}: size {size}, identify {w}x{h}")
    expect(int(frames) == count, f"{path}: frames {frames}, identify {count}")
    s, b = samples.split("x")
    # A palette image gives its index width (a GIF of 32 colours: 5 bits).
    expect(int(s) in (1, 3, 4) and (1 <= int(b) <= 8 or int(b) == 16), f"{path}: samples {samples}")

# Not described: garbage, a missing file, a PNG under a JPEG name.
(corpus / "noise.bin").write_bytes(bytes(range(256)) * 8)
shutil.copy(corpus / "im.png", corpus / "png.jpg")
bad = [corpus / "noise.bin", corpus / "missing.png", corpus / "png.jpg"]
r = run(ieconv, "info", *map(str, bad), check=False)
expect(r.returncode == 1, f"bad files: exit status {r.returncode}")
for line in r.stdout.decode().splitlines():
    expect(line.startswith("-\t-\t-\t-\t"), f"bad file described: {line}")

sys.exit(1 if failures else 0)
