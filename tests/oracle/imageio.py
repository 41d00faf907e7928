# oracle test: ctest runs it in a temporary folder, given the build folder.
"""The image loaders and savers (through rastertool convert) against independent tools:
JPEG rows against djpeg at every n/8 scale and against Python's imaging library with
draft(); BMP files of ImageMagick, of the imaging library and of a small writer here
against their pixels; saved JPEGs by identify's quality estimate, by the imaging library
(progressive, background) and against cjpeg's encoding with the same settings.

Argument 1: the build folder. Runs in the current (temporary) folder."""
import math
import struct
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
tool = build / "tools" / "rastertool"


def convert(src, dst, size=None, options=None, check=True):
    args = [tool, "convert", src, dst]
    if size:
        args += ["--size", f"{size[0]}x{size[1]}"]
    if options is not None:
        args += ["--options", options]
    return run(*args, check=check)


def read_ours(path):
    """Our BMP form: 54-byte header, 32 bits per pixel, B G R A; rows bottom-up unless the
    height is negative. Returns an H x W x 4 array in R G B A order."""
    data = Path(path).read_bytes()
    off, = struct.unpack_from("<I", data, 10)
    w, h, bpp = struct.unpack_from("<iiH", data, 18)[0], struct.unpack_from("<i", data, 22)[0], \
        struct.unpack_from("<H", data, 28)[0]
    assert bpp == 32, bpp
    a = np.frombuffer(data, dtype=np.uint8, count=abs(h) * w * 4, offset=off).reshape(abs(h), w, 4)
    if h > 0:
        a = a[::-1]
    return a[:, :, [2, 1, 0, 3]]


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return math.inf if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def ppm(path):
    return np.asarray(Image.open(path).convert("RGB"))


# ---- JPEG at every scale against djpeg ----
run("/usr/bin/convert", "-seed", "11", "-size", "1600x1200", "plasma:fractal", "-depth", "8", "photo.ppm")
run("sh", "-c", "cjpeg -quality 92 photo.ppm > photo.jpg")
run("sh", "-c", "cjpeg -quality 90 -progressive photo.ppm > prog.jpg")
run("sh", "-c", "cjpeg -quality 90 -grayscale photo.ppm > gray.jpg")
run("sh", "-c", "cjpeg -quality 90 -rgb photo.ppm > rgb.jpg")
for name in ("photo.jpg", "prog.jpg", "gray.jpg", "rgb.jpg"):
    scales = range(1, 9) if name == "photo.jpg" else (1, 3, 8)
    for n in scales:
        w, h = (1600 * n + 7) // 8, (1200 * n + 7) // 8
        r = convert(name, f"s{n}.bmp", size=(w, h))
        expect(f"loaded {w} {h} original 1600 1200 error 0" in r.stdout.decode(), f"{name} at {n}/8: {r.stdout}")
        run("sh", "-c", f"djpeg -scale {n}/8 -pnm {name} > ref{n}.pnm")
        ours = read_ours(f"s{n}.bmp")
        ref = ppm(f"ref{n}.pnm")
        expect(ours.shape[:2] == ref.shape[:2], f"{name} at {n}/8: size {ours.shape} vs {ref.shape}")
        if ours.shape[:2] == ref.shape[:2]:
            expect(np.array_equal(ours[:, :, :3], ref), f"{name} at {n}/8: rows differ from djpeg "
                   f"(PSNR {psnr(ours[:, :, :3], ref):.1f})")
            expect(np.all(ours[:, :, 3] == 255), f"{name} at {n}/8: not opaque")

# ---- the same against the imaging library's reduced decoding ----
for den in (1, 2, 4, 8):
    im = Image.open("photo.jpg")
    im.draft("RGB", (1600 // den, 1200 // den))
    ref = np.asarray(im.convert("RGB"))
    convert("photo.jpg", "d.bmp", size=(1600 // den, 1200 // den))
    ours = read_ours("d.bmp")[:, :, :3]
    expect(ours.shape == ref.shape, f"draft 1/{den}: {ours.shape} vs {ref.shape}")
    if ours.shape == ref.shape:
        expect(np.array_equal(ours, ref) or psnr(ours, ref) >= 45, f"draft 1/{den}: PSNR {psnr(ours, ref):.1f}")

# A thumbnail request: the smallest eighth that covers 256 x 256.
r = convert("photo.jpg", "t.bmp", size=(256, 256))
expect("loaded 400 300 original 1600 1200" in r.stdout.decode(), f"thumbnail: {r.stdout}")
# A file cut inside its scan loads as djpeg shows it (libjpeg's grey below the cut); one cut
# inside its header fails with a load error, never a crash; a PNG named .jpg loads by its
# content, as PIL opens it.
Path("cut.jpg").write_bytes(Path("photo.jpg").read_bytes()[:5000])
r = convert("cut.jpg", "x.bmp", check=False)
run("sh", "-c", "djpeg -pnm cut.jpg > cut_ref.pnm 2>/dev/null || true")
expect(r.returncode == 0 and np.array_equal(read_ours("x.bmp")[:, :, :3], ppm("cut_ref.pnm")),
       f"cut JPEG: {r.returncode} {r.stdout}")
Path("cut_header.jpg").write_bytes(Path("photo.jpg").read_bytes()[:300])
r = convert("cut_header.jpg", "x.bmp", check=False)
expect(r.returncode == 1 and b"loaded 0 0" in r.stdout, f"JPEG cut in its header: {r.returncode} {r.stdout}")
Image.new("RGB", (8, 8)).save("fake.png", "PNG")
Path("fake.jpg").write_bytes(Path("fake.png").read_bytes())
r = convert("fake.jpg", "x.bmp", check=False)
expect(r.returncode == 0 and np.array_equal(read_ours("x.bmp"), np.asarray(Image.open("fake.png").convert("RGBA"))),
       f"PNG named .jpg: {r.returncode}")

# ---- BMP files of ImageMagick and of the imaging library against their pixels ----
run("/usr/bin/convert", "-seed", "5", "-size", "37x23", "plasma:fractal", "-depth", "8", "src.png")
run("/usr/bin/convert", "src.png", "-alpha", "set", "-channel", "A", "-fx", "(i+j)/60", "+channel", "srca.png")
im_cases = {
    "m1.bmp": ["src.png", "-monochrome", "BMP3:m1.bmp"],
    "m4.bmp": ["src.png", "-colors", "12", "-type", "palette", "BMP3:m4.bmp"],
    "m8.bmp": ["src.png", "-colors", "200", "-type", "palette", "-compress", "none", "BMP3:m8.bmp"],
    "rle8.bmp": ["src.png", "-colors", "200", "-type", "palette", "-compress", "RLE", "BMP3:rle8.bmp"],
    "m565.bmp": ["src.png", "-define", "bmp:subtype=RGB565", "BMP:m565.bmp"],
    "m24.bmp": ["src.png", "-type", "truecolor", "BMP3:m24.bmp"],
    "m32.bmp": ["srca.png", "-type", "truecolormatte", "BMP:m32.bmp"],
    "os2.bmp": ["src.png", "-type", "truecolor", "BMP2:os2.bmp"],
    "os2p.bmp": ["src.png", "-colors", "100", "-type", "palette", "BMP2:os2p.bmp"],
}
for name, args in im_cases.items():
    # (+dither: no 128 MB dithering table for each palette file; -monochrome dithers anyway)
    run("/usr/bin/convert", "+dither", *args)
src = Image.open("src.png").convert("RGB")
src.save("pil24.bmp")
src.convert("P", palette=Image.ADAPTIVE, colors=40).save("pil8.bmp")
src.convert("1").save("pil1.bmp")
for name in list(im_cases) + ["pil24.bmp", "pil8.bmp", "pil1.bmp"]:
    r = convert(name, "b.bmp", check=False)
    expect(r.returncode == 0, f"{name}: {r.stdout} {r.stderr}")
    if r.returncode:
        continue
    ours = read_ours("b.bmp")
    ref = np.asarray(Image.open(name).convert("RGBA"))
    if name != "m32.bmp":
        ref = ref.copy()
        ref[:, :, 3] = 255
    if name == "m565.bmp":
        # 5 and 6 bits come out in the high bits with the low bits 0; the imaging library
        # fills the low bits: the high bits must agree.
        ours, ref = ours & np.array([0xF8, 0xFC, 0xF8, 0xFF], dtype=np.uint8), \
            ref & np.array([0xF8, 0xFC, 0xF8, 0xFF], dtype=np.uint8)
    expect(ours.shape == ref.shape and np.array_equal(ours, ref),
           f"{name}: pixels differ from the imaging library's "
           f"({np.count_nonzero(np.any(ours != ref, axis=2)) if ours.shape == ref.shape else ours.shape})")


# ---- BMP shapes written here: RLE4, 5-5-5, top-down ----
def bmp_file(w, h, bpp, comp, table, pixels, top_down=False):
    hdr = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, bpp, comp, len(pixels), 2835, 2835,
                      len(table), 0)
    tab = b"".join(struct.pack("<I", c) for c in table)
    off = 14 + 40 + len(tab)
    return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + hdr + tab + pixels


rng = np.random.default_rng(3)
# RLE4: 9 x 4 pixels of 16 colours, as runs and absolute runs.
table = [int(rng.integers(0, 1 << 24)) for _ in range(16)]
idx = rng.integers(0, 16, size=(4, 9))
idx[1, :] = 5
rle = bytearray()
for y in range(3, -1, -1):  # bottom-up
    row = list(idx[y])
    if len(set(row)) == 1:
        rle += bytes([9, row[0] << 4 | row[0]])
    else:
        rle += bytes([0, 9])
        nib = row + [0]
        data = bytes(nib[i] << 4 | nib[i + 1] for i in range(0, 10, 2))
        rle += data + (b"\0" if len(data) % 2 else b"")
    rle += b"\0\0"
rle += b"\0\1"
Path("rle4.bmp").write_bytes(bmp_file(9, 4, 4, 2, table, bytes(rle)))
want = np.array([[[(table[i] >> 16) & 255, (table[i] >> 8) & 255, table[i] & 255, 255] for i in row] for row in idx])
r = convert("rle4.bmp", "b.bmp", check=False)
expect(r.returncode == 0 and np.array_equal(read_ours("b.bmp"), want), "RLE4 pixels")

# 5-5-5 and top-down 24-bit: 5 x 3 random pixels.
v = rng.integers(0, 1 << 15, size=(3, 5))
rows = b"".join(b"".join(struct.pack("<H", int(x)) for x in row) + b"\0\0" for row in v[::-1])
Path("m555.bmp").write_bytes(bmp_file(5, 3, 16, 0, [], rows))
# Each 5-bit field over the full range, as PIL reads it (its bits repeated down the byte).
want = np.stack([(v >> 10 & 31) << 3 | (v >> 12 & 7), (v >> 5 & 31) << 3 | (v >> 7 & 7), (v & 31) << 3 | (v >> 2 & 7),
                 np.full_like(v, 255)], axis=2)
r = convert("m555.bmp", "b.bmp", check=False)
expect(r.returncode == 0 and np.array_equal(read_ours("b.bmp"), want), "5-5-5 pixels")
rgb = rng.integers(0, 256, size=(3, 5, 3))
rows = b"".join(bytes(row[:, ::-1].flatten().tolist()) + b"\0" for row in rgb)
Path("td.bmp").write_bytes(bmp_file(5, 3, 24, 0, [], rows, top_down=True))
want = np.concatenate([rgb, np.full((3, 5, 1), 255)], axis=2)
r = convert("td.bmp", "b.bmp", check=False)
expect(r.returncode == 0 and np.array_equal(read_ours("b.bmp"), want), "top-down pixels")

# ---- the JPEG saver ----
for q, want_q in ((0.1, 10), (0.5, 50), (0.9, 90), (1.0, 100)):
    convert("photo.jpg", "q.jpg", options=f'{{"quality": {q}}}')
    got = run("/usr/bin/identify", "-format", "%Q", "q.jpg").stdout.decode().strip()
    expect(got == str(want_q), f"quality {q}: identify says {got}")
convert("photo.jpg", "q.jpg")
expect(run("/usr/bin/identify", "-format", "%Q", "q.jpg").stdout.decode().strip() == "50", "no options: quality 50")
convert("photo.jpg", "p.jpg", options='{"quality": 0.8, "progressive": true}')
expect(Image.open("p.jpg").info.get("progressive") in (1, True), "progressive by the imaging library")
convert("photo.jpg", "np.jpg", options='{"quality": 0.8}')
expect(not Image.open("np.jpg").info.get("progressive"), "baseline without the option")
# Half-transparent pixels composed onto the background colour.
Image.new("RGBA", (16, 16), (255, 0, 0, 128)).save("half.bmp")
half = Path("half.bmp").read_bytes()
expect(half[28] == 32, "the imaging library wrote 32 bits")
for opts, want in (('{"quality": 1, "bgcolor": 4278190080}', (128, 0, 0)), ('{"quality": 1}', (255, 127, 127))):
    convert("half.bmp", "bg.jpg", options=opts)
    got = Image.open("bg.jpg").convert("RGB").getpixel((8, 8))
    expect(all(abs(a - b) <= 4 for a, b in zip(got, want)), f"bgcolor {opts}: {got} not near {want}")
# The same settings in cjpeg give the same picture.
Image.open("src.png").convert("RGB").resize((333, 211)).save("enc.bmp")
convert("enc.bmp", "ours.jpg", options='{"quality": 0.9}')
run("sh", "-c", "cjpeg -quality 90 -dct float -optimize enc.bmp > ref.jpg")
run("sh", "-c", "djpeg -pnm ours.jpg > ours.pnm && djpeg -pnm ref.jpg > ref.pnm")
expect(np.array_equal(ppm("ours.pnm"), ppm("ref.pnm")), "JPEG decodes differently from cjpeg's with the same settings")
# ---- PNG: loads equal to the imaging library's pixels; the saver's options by pngcheck ----
rgba = (rng.integers(0, 256, size=(19, 23, 4))).astype(np.uint8)
Image.fromarray(rgba, "RGBA").save("in_rgba.png")
Image.fromarray(rgba[:, :, :3], "RGB").save("in_rgb.png")
Image.fromarray(rgba[:, :, 0], "L").save("in_l.png")
Image.fromarray(rgba[:, :, 0], "L").convert("P").save("in_p.png")
run("/usr/bin/convert", "in_rgba.png", "-interlace", "PNG", "in_adam7.png")
run("/usr/bin/convert", "in_rgba.png", "-depth", "16", "in_16.png")
for name in ("in_rgba.png", "in_rgb.png", "in_l.png", "in_p.png", "in_adam7.png", "in_16.png"):
    r = convert(name, "b.bmp", check=False)
    expect(r.returncode == 0, f"{name}: {r.stdout}")
    if r.returncode == 0:
        ours, ref = read_ours("b.bmp"), np.asarray(Image.open(name).convert("RGBA"))
        expect(ours.shape == ref.shape and (np.array_equal(ours, ref) or psnr(ours, ref) >= 45),
               f"{name}: pixels differ from the imaging library's")
# The saver keeps pixels and alpha exactly.
convert("in_rgba.png", "o.png")
expect(np.array_equal(np.asarray(Image.open("o.png").convert("RGBA")), rgba), "PNG saved and read back")


def pngcheck(name):
    return run("/usr/bin/pngcheck", "-vv", name, check=False).stdout.decode(errors="replace")


def row_filters(out):
    """The filter numbers pngcheck lists for the rows."""
    found, inside = set(), False
    for ln in out.splitlines():
        if "row filters" in ln:
            inside = True
            continue
        if inside:
            toks = ln.split()
            if not toks or not toks[0].isdigit():
                inside = False
                continue
            for t in toks:
                if t.startswith("("):
                    break
                if t != "|":
                    found.add(int(t))
    return found


out = pngcheck("o.png")
expect("No errors detected" in out, "pngcheck finds errors in o.png")
expect("red = 0x00ff, green = 0x00ff, blue = 0x00ff" in out, "default bKGD white")
expect("non-interlaced" in out and "superfast compression" in out and "-" in out.split("chunks, ")[1],
       f"no options: zlib level 0, stored ({out})")
expect(row_filters(out) == {0}, "no options: no filter")
opts = '{"quality": 0, "filter": "PAETH", "interlaced": true, "bgcolor": 1193046, "text": {"Title": "Hallo", "N": 3}}'
convert("in_rgba.png", "opt.png", options=opts)
out = pngcheck("opt.png")
expect("No errors detected" in out, "pngcheck finds errors in opt.png")
expect(", interlaced" in out, "interlaced by the option")
expect("maximum compression" in out, f"quality 0: zlib level 9 ({out})")
expect(row_filters(out) == {4}, f"Paeth filter on every row: {row_filters(out)}")
expect("red = 0x0012, green = 0x0034, blue = 0x0056" in out, "bKGD from bgcolor")
expect("keyword: Title" in out and "keyword: N" not in out, "one tEXt entry, Title")
expect(Image.open("opt.png").info.get("Title") == "Hallo", "tEXt read back by the imaging library")
convert("in_rgba.png", "sub.png", options='{"filter": "sub", "quality": 1}')
out = pngcheck("sub.png")
expect(row_filters(out) == {1}, f"Sub filter on every row: {row_filters(out)}")
# A thumbnail's road: a JPEG loaded for a 256 x 256 box (whole, since half its size would
# fall short of the box) and saved as PNG.
r = convert("photo.jpg", "t.png", size=(256, 256))
expect("loaded 400 300" in r.stdout.decode() and "saved error 0" in r.stdout.decode(), f"thumbnail PNG: {r.stdout}")
# A PNG cut inside its header fails; one cut inside its image data loads (imageio_edges).
Path("cut.png").write_bytes(Path("o.png").read_bytes()[:30])
expect(convert("cut.png", "x.bmp", check=False).returncode == 1, "a PNG cut in its header loads")

# Every file written opens in ImageMagick and in the imaging library.
for name in ("q.jpg", "p.jpg", "bg.jpg", "ours.jpg", "b.bmp", "t.bmp", "o.png", "opt.png", "sub.png", "t.png"):
    expect(run("/usr/bin/identify", name, check=False).returncode == 0, f"{name}: ImageMagick cannot open it")
    try:
        Image.open(name).load()
    except Exception as e:  # noqa: BLE001
        expect(False, f"{name}: the imaging library cannot open it: {e}")
# A failed save leaves the target as it was.
Path("keep.jpg").write_bytes(b"old")
r = convert("photo.jpg", "keep.gif", check=False)
expect(r.returncode == 1 and b"saved error 3" in r.stdout, f"gif: {r.stdout}")
expect(not Path("keep.gif").exists(), "no file for an unknown format")

if failures:
    print(f"imageio: {len(failures)} failures")
    sys.exit(1)
print("imageio: ok")
