# oracle test: ctest runs it in a temporary folder, given the build folder.
"""Edges of the image loaders and savers through rastertool convert: files cut short (a
6000 x 4000 JPEG against djpeg, PNGs without their end chunk or cut inside the data),
32-bit BMPs whose fourth bytes are all 0 or real alpha, file names with several dots, and
the JPEG quality of options that name none (ImageMagick's estimate).

Argument 1: the build folder. Runs in the current (temporary) folder."""
import struct
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
from oracle_common import expect, failures, read_bmp32_rgba, run  # noqa: E402

build = Path(sys.argv[1])
tool = build / "tools" / "rastertool"


def convert(src, dst, options=None, check=True):
    args = [tool, "convert", src, dst]
    if options is not None:
        args += ["--options", options]
    return run(*args, check=check)


read_ours = read_bmp32_rgba


# ---- a big JPEG cut inside its scan: every row as djpeg gives it ----
run("/usr/bin/convert", "-seed", "7", "-size", "600x400", "plasma:fractal", "-resize", "6000x4000!",
    "-depth", "8", "big.ppm")
run("sh", "-c", "/usr/bin/cjpeg -quality 85 big.ppm > big.jpg")
whole = Path("big.jpg").read_bytes()
Path("cut.jpg").write_bytes(whole[:len(whole) * 6 // 10])
run("sh", "-c", "/usr/bin/djpeg -pnm cut.jpg > cut_ref.pnm 2>/dev/null || true")
ref = np.asarray(Image.open("cut_ref.pnm").convert("RGB"))
r = convert("cut.jpg", "cut.bmp", check=False)
expect(r.returncode == 0, "a JPEG cut at 60 % loads")
if r.returncode == 0:
    ours = read_ours("cut.bmp")
    expect(ours.shape == (4000, 6000, 4), f"cut JPEG size {ours.shape}")
    if ours.shape == (4000, 6000, 4):
        # The rows before the cut come from the data: about the top 60 %.
        grey = np.all(ref == 128, axis=(1, 2))
        first_grey = int(np.argmax(grey)) if grey.any() else 4000
        expect(1000 < first_grey < 3900, f"djpeg's first grey row {first_grey}")
        expect(np.array_equal(ours[:first_grey, :, :3], ref[:first_grey]), "decoded rows differ from djpeg")
        expect(np.array_equal(ours[:, :, :3], ref), "the whole cut picture differs from djpeg (libjpeg's grey below)")
        expect(np.all(ours[:, :, 3] == 255), "a cut JPEG is opaque")

# ---- PNGs: without the end chunk, and cut inside the image data ----
rng = np.random.default_rng(12)
rgba = rng.integers(0, 256, (300, 200, 4), dtype=np.uint8)
for interlace in (0, 1):
    Image.fromarray(rgba, "RGBA").save(f"p{interlace}.png", interlace=interlace)
    data = Path(f"p{interlace}.png").read_bytes()
    expect(data[-12:] == b"\0\0\0\0IEND\xaeB`\x82", "PIL's file ends with IEND")
    Path(f"noend{interlace}.png").write_bytes(data[:-12])
    r = convert(f"noend{interlace}.png", f"noend{interlace}.bmp", check=False)
    expect(r.returncode == 0 and np.array_equal(read_ours(f"noend{interlace}.bmp"), rgba),
           f"a PNG without IEND (interlace {interlace}) loads whole")
    Path(f"cutpng{interlace}.png").write_bytes(data[:len(data) // 2])
    r = convert(f"cutpng{interlace}.png", f"cutpng{interlace}.bmp", check=False)
    expect(r.returncode == 0, f"a PNG cut at half (interlace {interlace}) loads")
    if r.returncode == 0:
        ours = read_ours(f"cutpng{interlace}.bmp")
        same = np.all(ours == rgba, axis=2)
        zero = np.all(ours == 0, axis=2)
        expect(np.all(same | zero), f"cut PNG (interlace {interlace}): pixels are the file's or zeros")
        expect(same.mean() > 0.3 and zero.mean() > 0.2, f"cut PNG (interlace {interlace}): {same.mean():.2f} decoded")
        if interlace == 0:
            rows = np.all(same, axis=1)
            k = int(np.argmin(rows))
            expect(np.all(rows[:k]) and np.all(zero[k + 1:]), "cut PNG: decoded rows on top, zeros below")
# Damage is still an error: a wrong CRC inside the image data.
bad = bytearray(Path("p0.png").read_bytes())
bad[-20] ^= 0x55
Path("bad.png").write_bytes(bytes(bad))
expect(convert("bad.png", "bad.bmp", check=False).returncode != 0, "a PNG with a damaged IDAT fails")


# ---- 32-bit BMPs: reserved fourth bytes and real alpha ----
def bmp32(path, px):
    """BITMAPINFOHEADER, BI_RGB, 32 bits, bottom-up; px: H x W x 4 as B G R X."""
    h, w = px.shape[:2]
    body = px[::-1].tobytes()
    head = b"BM" + struct.pack("<IHHI", 54 + len(body), 0, 0, 54)
    head += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, len(body), 2835, 2835, 0, 0)
    Path(path).write_bytes(head + body)


bgrx = rng.integers(0, 256, (37, 23, 4), dtype=np.uint8)
zero4 = bgrx.copy()
zero4[:, :, 3] = 0
bmp32("zero4.bmp", zero4)
convert("zero4.bmp", "zero4_out.bmp")
ours = read_ours("zero4_out.bmp")
expect(np.array_equal(ours[:, :, :3], zero4[:, :, [2, 1, 0]]) and np.all(ours[:, :, 3] == 255),
       "a 32-bit BMP with zero fourth bytes loads opaque")
bmp32("alpha.bmp", bgrx)
convert("alpha.bmp", "alpha_out.bmp")
expect(np.array_equal(read_ours("alpha_out.bmp"), bgrx[:, :, [2, 1, 0, 3]]),
       "a 32-bit BMP with real alpha keeps it")
# ImageMagick's own 32-bit BMP of a photo without alpha.
run("/usr/bin/convert", "-size", "40x30", "gradient:red-blue", "-alpha", "off", "-define", "bmp:format=bmp3",
    "-type", "TrueColorAlpha", "im32.bmp")
if struct.unpack_from("<H", Path("im32.bmp").read_bytes(), 28)[0] == 32:
    convert("im32.bmp", "im32_out.bmp")
    im = np.asarray(Image.open("im32.bmp").convert("RGBA"))
    ours = read_ours("im32_out.bmp")
    expect(np.array_equal(ours[:, :, :3], im[:, :, :3]) and np.any(ours[:, :, 3] > 0),
           "ImageMagick's 32-bit BMP is visible")

# ---- file names with several dots: the format is the last extension ----
Image.fromarray(rgba[:40, :50, :3].copy(), "RGB").save("src.png")
for name, fmt in (("out.v2.png", "PNG"), ("IMG.2024.01.jpg", "JPEG"), ("a.b.C.BMP", "BMP"),
                  ("my.photo.JPEG", "JPEG")):
    r = convert("src.png", name, check=False)
    ok = r.returncode == 0 and Path(name).exists()
    expect(ok, f"{name} saves")
    if ok:
        expect(Image.open(name).format == fmt, f"{name} is written as {fmt}")
expect(convert("src.png", "archive.tar.gz", check=False).returncode != 0, "an unknown last extension fails")

# ---- JPEG quality: options that name none get the default 50 ----
for options, want in ((None, 50), ("{}", 50), ('{"progressive": true}', 50), ('{"quality": 0.9}', 90),
                      ('{"quality": 0.5}', 50), ('{"quality": 2}', 100), ('{"quality": -1}', 1)):
    convert("src.png", "q.jpg", options=options)
    q = run("/usr/bin/identify", "-format", "%Q", "q.jpg").stdout.decode().strip()
    expect(q == str(want), f"options {options}: quality {q}, expected {want}")

if failures:
    print(f"{len(failures)} failed checks")
    sys.exit(1)
print("image I/O edges: all checks passed")
