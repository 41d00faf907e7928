# oracle test: ctest runs it in a temporary folder, given the build folder.
"""The image library's BMP, icon, cursor, PCX and DCX codecs (through tools/ieconv) against
independent readers and writers.

Readers: files from ImageMagick (BMP2, BMP3, BMP with its V5 header and alpha, RLE8, RGB565,
RGB555, icons, PCX, DCX), Python's imaging library (BMP of every mode, icons with BMP and
PNG entries, PCX), netpbm (pamtowinicon, ppmtopcx with 4 planes) and a writer here for what
neither makes (RLE4, top-down rows, bit fields in a 56-byte header, coloured 1-bit, RLE
deltas, icons of 1, 4 and 8 bits, cursors). Our pixels, alpha included, must equal the
imaging library's and ImageMagick's (RLE deltas: ImageMagick only, Debian's imaging library
misreads them).

Writers: our BMP (1, 4, 8, 24, 32 bits, RLE), icons, PCX (1, 4, 8, 24 bits) and DCX must read
back equal in the imaging library, ImageMagick and netpbm (bmptopnm, winicontopam, pcxtoppm).

Argument 1: the build folder. Runs in the current (temporary) folder."""
import io
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
ieconv = str(build / "tools" / "ieconv")
CONVERT = "/usr/bin/convert"


def read_pam(path):
    data = Path(path).read_bytes()
    head, _, body = data.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
    w, h = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    return np.frombuffer(body, dtype=np.uint8)[: w * h * 4].reshape(h, w, 4)


def ours(path, index=None):
    """RGBA of our reader (opaque where it returns no transparency)."""
    args = [ieconv, str(path), "ours.pam"]
    if index is not None:
        args += ["-index", str(index)]
    r = subprocess.run(args, capture_output=True)
    if r.returncode != 0:
        return None
    return read_pam("ours.pam")


def pil_rgba(path, size=None):
    im = Image.open(path)
    if size is not None:
        im.size = size
    im.load()
    return np.asarray(im.convert("RGBA"))


def im_rgba(source):
    out = subprocess.run([CONVERT, source, "-depth", "8", "info:-"], capture_output=True, text=True).stdout.split()
    w, h = map(int, out[2].split("+")[0].split("x"))
    raw = subprocess.run([CONVERT, source, "-depth", "8", "rgba:-"], capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.uint8)[: w * h * 4].reshape(h, w, 4)


def netpbm_rgb(cmd, path):
    """RGB of a netpbm reader's PNM output, via the imaging library."""
    raw = subprocess.run([cmd, str(path)], capture_output=True).stdout
    return np.asarray(Image.open(io.BytesIO(raw)).convert("RGB"))


def same(a, b, what, alpha=True, opaque_only=False):
    """Equal pixels; with alpha, the colours of pixels transparent in both do not count;
    opaque_only compares colours where a is opaque."""
    if a is None or b is None:
        expect(False, f"{what}: unreadable ({'ours' if a is None else 'oracle'})")
        return
    if a.shape[:2] != b.shape[:2]:
        expect(False, f"{what}: size {a.shape} != {b.shape}")
        return
    n = 4 if alpha else 3
    bad = (a[..., :n] != b[..., :n]).any(axis=2)
    if alpha:
        bad &= ~((a[..., 3] == 0) & (b[..., 3] == 0))
    if opaque_only:
        bad &= a[..., 3] == 255
    diff = np.argwhere(bad)
    expect(len(diff) == 0, f"{what}: {len(diff)} pixels differ, first at {diff[:1].tolist()}: "
           f"{a[tuple(diff[0])].tolist() if len(diff) else ''} vs {b[tuple(diff[0])].tolist() if len(diff) else ''}")


# ---- pictures ----

W, H = 37, 23
rgb = np.zeros((H, W, 3), dtype=np.uint8)
for y in range(H):
    for x in range(W):
        rgb[y, x] = ((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256)
Image.fromarray(rgb).save("rgb.png")
rgba = np.dstack([rgb, ((np.arange(W)[None, :] * 7 + np.arange(H)[:, None] * 3) % 256).astype(np.uint8)])
rgba[0, 0, 3] = 0
Image.fromarray(rgba, "RGBA").save("rgba.png")
few = Image.fromarray(rgb).quantize(12).convert("RGB")
few.save("few.png")
sixteen = Image.fromarray(rgb).quantize(16, dither=Image.Dither.NONE)
sixteen.convert("RGB").save("sixteen.png")

# ---- BMP files of other writers ----

for source, name in [("BMP2:", "im_bmp2.bmp"), ("BMP3:", "im_bmp3.bmp"), ("BMP:", "im_bmp.bmp")]:
    run(CONVERT, "rgb.png", source + name)
run(CONVERT, "rgba.png", "BMP:im_rgba.bmp")
# ImageMagick's RLE8 rows run to a multiple of 4 pixels; our reader, as its rules say, keeps
# writing pixels past the width into the last column, so this file has a width of 36.
Image.open("few.png").crop((0, 0, 36, H)).save("few36.png")
# (+dither: no 128 MB dithering table for the palette files ImageMagick writes)
run(CONVERT, "+dither", "few36.png", "-type", "palette", "-compress", "RLE", "BMP3:im_rle8.bmp")
run(CONVERT, "rgb.png", "-define", "bmp:subtype=RGB565", "BMP:im_565.bmp")
run(CONVERT, "rgb.png", "-define", "bmp:subtype=RGB555", "BMP:im_555.bmp")
for mode in ["1", "L", "P", "RGB"]:
    im = Image.open("rgb.png")
    im = im.quantize(40) if mode == "P" else im.convert(mode)
    im.save(f"pil_{mode}.bmp")
Image.open("rgba.png").save("pil_RGBA.bmp")


def bmp_file(w, h, bits, comp, table, pixels, header=40, masks=(), extra=b""):
    info = struct.pack("<IiiHHIIiiII", header, w, h, 1, bits, comp, len(pixels), 2835, 2835, len(table), 0)
    if header >= 52:
        info += b"".join(struct.pack("<I", m) for m in masks)
        info = info.ljust(header, b"\0")
        after = b""
    else:
        after = b"".join(struct.pack("<I", m) for m in masks)
    tab = b"".join(bytes((c & 255, (c >> 8) & 255, c >> 16, 0)) for c in table)
    off = 14 + len(info) + len(after) + len(tab)
    return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + info + after + tab + pixels + extra


def pad(row):
    return row + b"\0" * (-len(row) % 4)


pal16 = [(k * 16) << 16 | (255 - k * 16) << 8 | (k * 40 % 256) for k in range(16)]
# RLE4: runs, an absolute run and a row end per row (bottom-up, 6 x 3).
rle4 = bytes([4, 0x12, 2, 0x34, 0, 0, 0, 4, 0x56, 0x78, 0, 0, 0, 6, 0xAB, 0, 1])
Path("py_rle4.bmp").write_bytes(bmp_file(6, 3, 4, 2, pal16, rle4))
# An absolute run of an odd count: ImageMagick only (Debian's imaging library drops its
# last pixel).
rle4 = bytes([4, 0x12, 2, 0x34, 0, 0, 0, 5, 0x56, 0x78, 0x90, 0, 0, 0, 6, 0xAB, 0, 1])
Path("py_rle4_odd.bmp").write_bytes(bmp_file(6, 3, 4, 2, pal16, rle4))
# RLE8 with a delta: ImageMagick only.
pal256 = [(k << 16) | ((255 - k) << 8) | (k * 3 % 256) for k in range(256)]
rle8d = bytes([2, 7, 0, 2, 2, 1, 3, 9, 0, 0, 5, 200, 0, 1])
Path("py_rle8_delta.bmp").write_bytes(bmp_file(8, 3, 8, 1, pal256, rle8d))
# Top-down 24 bits.
rows = b"".join(pad(rgb[y, :, ::-1].tobytes()) for y in range(H))
Path("py_topdown.bmp").write_bytes(bmp_file(W, -H, 24, 0, [], rows))
# 16-bit 5-6-5 bit fields inside a 56-byte header, and 4-4-4 blue-above-red after a 40-byte one.
v565 = ((rgb[..., 0].astype(np.uint16) >> 3) << 11) | ((rgb[..., 1].astype(np.uint16) >> 2) << 5) | (rgb[..., 2] >> 3)
rows = b"".join(pad(v565[y].astype("<u2").tobytes()) for y in range(H - 1, -1, -1))
Path("py_v3_565.bmp").write_bytes(bmp_file(W, H, 16, 3, [], rows, header=56, masks=(0xF800, 0x07E0, 0x001F, 0)))
v444 = ((rgb[..., 2].astype(np.uint16) >> 4) << 8) | ((rgb[..., 1].astype(np.uint16) >> 4) << 4) | (rgb[..., 0] >> 4)
rows = b"".join(pad(v444[y].astype("<u2").tobytes()) for y in range(H - 1, -1, -1))
Path("py_444_bgr.bmp").write_bytes(bmp_file(W, H, 16, 3, [], rows, masks=(0x000F, 0x00F0, 0x0F00)))
# Coloured 1 bit.
bits = (rgb[..., 0] > 128).astype(np.uint8)
rows = b"".join(pad(np.packbits(bits[y]).tobytes()) for y in range(H - 1, -1, -1))
Path("py_1bit_colour.bmp").write_bytes(bmp_file(W, H, 1, 0, [0x2040C0, 0xF0A010], rows))
Path("py_1bit_white_black.bmp").write_bytes(bmp_file(W, H, 1, 0, [0xFFFFFF, 0x000000], rows))

pil_ok = ["im_bmp2.bmp", "im_bmp3.bmp", "im_bmp.bmp", "im_rle8.bmp", "pil_1.bmp", "pil_L.bmp", "pil_P.bmp",
          "pil_RGB.bmp", "py_rle4.bmp", "py_topdown.bmp", "py_1bit_colour.bmp",
          "py_1bit_white_black.bmp"]
for name in pil_ok:
    o = ours(name)
    same(o, pil_rgba(name), f"{name} vs PIL")
    same(o, im_rgba(name), f"{name} vs ImageMagick")
# 16-bit fields: ImageMagick repeats the bits of narrow fields as we do (31 -> 255, 3 -> 24,
# 4 -> 33); the imaging library truncates n x 255 / 31, at most 1 below.
for name in ["im_565.bmp", "im_555.bmp"]:
    o = ours(name)
    same(o, im_rgba(name), f"{name} vs ImageMagick")
    p = pil_rgba(name)
    if o is not None:
        d = o.astype(int) - p.astype(int)
        expect(d.min() >= 0 and d.max() <= 1, f"{name} vs PIL: differences {d.min()}..{d.max()} beyond its truncation")
# Not read by Debian's imaging library: RLE deltas, odd RLE4 absolute runs, 56-byte headers.
for name in ["py_rle8_delta.bmp", "py_rle4_odd.bmp", "py_v3_565.bmp"]:
    same(ours(name), im_rgba(name), f"{name} vs ImageMagick")
# 4-4-4 with blue in the high bits: neither reads it as the masks say (the imaging library
# refuses the layout, ImageMagick scales 4 bits to 0..240); the samples, repeated to 8 bits.
want444 = np.dstack([(rgb >> 4) * 17, np.full((H, W), 255, dtype=np.uint8)]).astype(np.uint8)
same(ours("py_444_bgr.bmp"), want444, "py_444_bgr.bmp vs its samples")
# 32 bits with alpha: ImageMagick's V5 file (alpha mask) and PIL's.
same(ours("im_rgba.bmp"), pil_rgba("im_rgba.bmp"), "32-bit alpha (ImageMagick's file) vs PIL")
same(ours("im_rgba.bmp"), im_rgba("im_rgba.bmp"), "32-bit alpha (ImageMagick's file) vs ImageMagick")
same(ours("pil_RGBA.bmp"), np.asarray(Image.open("rgba.png")), "32-bit alpha (PIL's file) vs the source")

# ---- icons and cursors ----

run(CONVERT, "rgba.png", "-define", "icon:auto-resize=16,32,48", "im.ico")
src = Image.open("rgba.png").resize((32, 32))
src.save("pil_bmp.ico", sizes=[(16, 16), (32, 32)], bitmap_format="bmp")
src.save("pil_png.ico", sizes=[(16, 16), (32, 32)])
subprocess.run("pngtopam -alphapam sixteen.png > s.pam && pamtowinicon s.pam > netpbm.ico", shell=True, check=True)


def icon_entry(w, h, bits, table, xor_rows, and_rows):
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, bits, 0, 0, 0, 0, 0, 0)
    tab = b"".join(bytes((c & 255, (c >> 8) & 255, c >> 16, 0)) for c in table)
    return info + tab + b"".join(pad(r) for r in xor_rows) + b"".join(pad(r) for r in and_rows)


def icon_file(entries, kind=1):
    out = struct.pack("<HHH", 0, kind, len(entries))
    off = 6 + 16 * len(entries)
    for w, h, colors, f1, f2, data in entries:
        out += struct.pack("<BBBBHHII", w & 255, h & 255, colors, 0, f1, f2, len(data), off)
        off += len(data)
    return out + b"".join(e[-1] for e in entries)


# 1, 4 and 8 bits, 16 x 16 with a transparent square (AND bits), rows bottom-up.
n = 16
idx = (np.arange(n)[None, :] + 3 * np.arange(n)[:, None]) % 16
andm = np.zeros((n, n), dtype=np.uint8)
andm[2:6, 3:9] = 1
and_rows = [np.packbits(andm[y]).tobytes() for y in range(n - 1, -1, -1)]
e1 = icon_entry(n, n, 1, [0x000000, 0xFFFFFF], [np.packbits(idx[y] & 1).tobytes() for y in range(n - 1, -1, -1)], and_rows)
e4 = icon_entry(n, n, 4, pal16, [bytes((idx[y, 2 * k] << 4) | idx[y, 2 * k + 1] for k in range(n // 2))
                                 for y in range(n - 1, -1, -1)], and_rows)
e8 = icon_entry(n, n, 8, pal256, [bytes((idx[y] * 13 % 256).astype(np.uint8)) for y in range(n - 1, -1, -1)], and_rows)
Path("py_depths.ico").write_bytes(icon_file([(n, n, 2, 1, 1, e1), (n, n, 16, 1, 4, e4), (n, n, 0, 1, 8, e8)]))
Path("py.cur").write_bytes(icon_file([(n, n, 16, 5, 6, e4), (n, n, 0, 1, 2, e8)], kind=2))


def pil_icon(path, k):
    """The imaging library's image of directory entry k (it keeps its entries sorted)."""
    d = Path(path).read_bytes()
    w, h, _, _, _, bpp, _, off = struct.unpack("<BBBBHHII", d[6 + 16 * k: 22 + 16 * k])
    if d[off:off + 4] == b"\x28\0\0\0":
        bpp = struct.unpack("<H", d[off + 14: off + 16])[0]
    im = Image.open(path)
    return im.ico.getimage((w or 256, h or 256), bpp)


for path, count in [("im.ico", 3), ("pil_bmp.ico", 2), ("pil_png.ico", 2), ("netpbm.ico", 1), ("py_depths.ico", 3)]:
    for k in range(count):
        o = ours(path, k)
        same(o, np.asarray(pil_icon(path, k).convert("RGBA")), f"{path}[{k}] vs PIL")
        same(o, im_rgba(f"{path}[{k}]"), f"{path}[{k}] vs ImageMagick")
for k in range(2):
    o = ours("py.cur", k)
    same(o, im_rgba(f"py.cur[{k}]"), f"py.cur[{k}] vs ImageMagick")
    # The imaging library reads a cursor's first image without its AND mask.
    if k == 0:
        same(o, np.asarray(Image.open("py.cur").convert("RGBA")), "py.cur[0] vs PIL", alpha=False, opaque_only=True)

# ---- PCX and DCX ----

run(CONVERT, "rgb.png", "im24.pcx")
run(CONVERT, "+dither", "few.png", "-type", "palette", "im8.pcx")
run(CONVERT, "rgb.png", "few.png", "rgb.png", "im.dcx")
for mode in ["1", "L", "P", "RGB"]:
    im = Image.open("rgb.png")
    im = im.quantize(40) if mode == "P" else im.convert(mode)
    im.save(f"pil_{mode}.pcx")
subprocess.run("pngtopam sixteen.png | ppmtopcx -planes 4 > ega.pcx", shell=True, check=True)
subprocess.run("pngtopam sixteen.png | ppmtopcx -8bit > np8.pcx", shell=True, check=True)
subprocess.run("pngtopam rgb.png | ppmtopcx -24bit > np24.pcx", shell=True, check=True)
for name in ["im24.pcx", "im8.pcx", "pil_1.pcx", "pil_L.pcx", "pil_P.pcx", "pil_RGB.pcx", "ega.pcx", "np8.pcx",
             "np24.pcx"]:
    o = ours(name)
    same(o, pil_rgba(name), f"{name} vs PIL")
    same(o, netpbm_rgb("pcxtoppm", name), f"{name} vs pcxtoppm", alpha=False)
def pil_page(path, k):
    im = Image.open(path)
    im.seek(k)
    return np.asarray(im.convert("RGBA"))


for k in range(3):
    same(ours("im.dcx", k), im_rgba(f"im.dcx[{k}]"), f"im.dcx[{k}] vs ImageMagick")
    same(ours("im.dcx", k), pil_page("im.dcx", k), f"im.dcx[{k}] vs PIL")

# ---- our writers ----

source = np.asarray(Image.open("rgb.png").convert("RGBA"))
fewsrc = np.asarray(Image.open("few.png").convert("RGBA"))
sixsrc = np.asarray(Image.open("sixteen.png").convert("RGBA"))
bw = np.asarray(Image.open("rgb.png").convert("1").convert("RGBA"))
Image.open("rgb.png").convert("1").save("bw.png")
for args, src_png, want, label in [
    ([], "rgb.png", source, "24 bits"),
    (["-bits", "8"], "few.png", fewsrc, "8 bits"),
    (["-bits", "8", "-rle"], "few.png", fewsrc, "RLE8"),
    (["-bits", "4"], "sixteen.png", sixsrc, "4 bits"),
    (["-bits", "4", "-rle"], "sixteen.png", sixsrc, "RLE4"),
    (["-bits", "1"], "bw.png", bw, "1 bit"),
    (["-bits", "32"], "rgba.png", np.asarray(Image.open("rgba.png")), "32 bits with alpha"),
]:
    r = subprocess.run([ieconv, src_png, "w.bmp", *args], capture_output=True, text=True)
    expect(r.returncode == 0, f"write BMP {label}: {r.stderr}")
    # The imaging library reads 32 bits without bit fields as RGBX: colours only.
    same(pil_rgba("w.bmp"), want, f"our BMP {label} in PIL", alpha=False)
    same(im_rgba("w.bmp"), want, f"our BMP {label} in ImageMagick", alpha=label == "32 bits with alpha")
    same(netpbm_rgb("bmptopnm", "w.bmp"), want[..., :3], f"our BMP {label} in bmptopnm", alpha=False)

icon_src = Image.open("rgba.png").resize((32, 32))
icon_src.save("icon_src.png")
want = np.asarray(icon_src)
r = subprocess.run([ieconv, "icon_src.png", "w.ico", "-sizes", "32,32", "-bits", "32,24"], capture_output=True, text=True)
expect(r.returncode == 0, f"write ICO: {r.stderr}")
same(np.asarray(pil_icon("w.ico", 0).convert("RGBA")), want, "our icon (32 bits) in PIL")
same(im_rgba("w.ico[0]"), want, "our icon (32 bits) in ImageMagick")
# 24 bits: the AND mask carries alpha 255 or 0.
want24 = want.copy()
want24[..., 3] = np.where(want[..., 3] == 255, 255, 0)
same(im_rgba("w.ico[1]"), want24, "our icon (24 bits) in ImageMagick")
wp = subprocess.run("winicontopam -allimages w.ico | pamtopng > wi.png", shell=True)
if wp.returncode == 0:
    same(np.asarray(Image.open("wi.png").convert("RGBA")), want, "our icon in winicontopam")
# Sizes other than the picture's: each entry is the picture scaled to it (aspect not kept),
# with its transparency; both readers see the same pixels as ours, close to the imaging
# library's box reduction of the picture.
yy, xx = np.mgrid[0:300, 0:400]
photo = np.stack([128 + 100 * np.sin(xx / 37.0), 128 + 100 * np.cos(yy / 23.0), (xx + yy) * 255 // 700],
                 axis=-1).astype(np.uint8)
Image.fromarray(photo).save("photo.jpg", quality=95)
photo_read = Image.open("photo.jpg").convert("RGB")
for src, label in [("photo.jpg", "photo"), ("rgba.png", "with alpha")]:
    r = subprocess.run([ieconv, src, "multi.ico", "-sizes", "16,32,48,256"], capture_output=True, text=True)
    expect(r.returncode == 0, f"write ICO of other sizes ({label}): {r.stderr}")
    if r.returncode != 0:
        continue
    expect(sorted(Image.open("multi.ico").ico.sizes()) == [(16, 16), (32, 32), (48, 48), (256, 256)],
           f"icon sizes ({label}) in PIL: {Image.open('multi.ico').ico.sizes()}")
    for k, n in enumerate([16, 32, 48, 256]):
        o = ours("multi.ico", k)
        same(o, np.asarray(pil_icon("multi.ico", k).convert("RGBA")), f"{label} icon {n} in PIL")
        same(o, im_rgba(f"multi.ico[{k}]"), f"{label} icon {n} in ImageMagick")
        if src == "photo.jpg" and o is not None:
            ref = np.asarray(photo_read.resize((n, n), Image.BOX)).astype(float)
            mse = ((o[..., :3].astype(float) - ref) ** 2).mean()
            psnr = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
            expect(psnr >= 28, f"photo icon {n}: PSNR {psnr:.1f} dB against PIL's box resize")

for args, src_png, want, label in [
    (["-bits", "24"], "rgb.png", source, "24 bits"),
    (["-bits", "8"], "few.png", fewsrc, "8 bits"),
    (["-bits", "4"], "sixteen.png", sixsrc, "4 bits"),
    (["-bits", "1"], "bw.png", bw, "1 bit"),
]:
    r = subprocess.run([ieconv, src_png, "w.pcx", *args], capture_output=True, text=True)
    expect(r.returncode == 0, f"write PCX {label}: {r.stderr}")
    if label != "4 bits":  # the imaging library reads no 4-bit single-plane PCX
        same(pil_rgba("w.pcx"), want, f"our PCX {label} in PIL")
    # ImageMagick reads 1-bit PCX inverted (the imaging library's own files too).
    if label != "1 bit":
        same(im_rgba("w.pcx"), want, f"our PCX {label} in ImageMagick")
    same(netpbm_rgb("pcxtoppm", "w.pcx"), want[..., :3], f"our PCX {label} in pcxtoppm", alpha=False)

Path("w.dcx").unlink(missing_ok=True)
for k, src_png in enumerate(["rgb.png", "few.png", "sixteen.png"]):
    r = subprocess.run([ieconv, src_png, "w.dcx", "-index", str(k)], capture_output=True, text=True)
    expect(r.returncode == 0, f"write DCX page {k}: {r.stderr}")
r = subprocess.run([ieconv, "bw.png", "w.dcx", "-index", "1", "-bits", "1"], capture_output=True, text=True)
for k, want in enumerate([source, bw, fewsrc, sixsrc]):
    if k != 1:
        same(im_rgba(f"w.dcx[{k}]"), want, f"our DCX page {k} in ImageMagick")
    same(ours("w.dcx", k), want, f"our DCX page {k} read back")
    if k != 3:  # the imaging library reads no 4-bit single-plane PCX
        same(pil_page("w.dcx", k), want, f"our DCX page {k} in PIL")

sys.exit(1 if failures else 0)
