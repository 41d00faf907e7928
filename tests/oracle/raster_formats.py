# oracle test: ctest runs it in a temporary folder, given the build folder.
"""The image library's Targa, Netpbm, WBMP, PostScript and raw pixel dump codecs (through
tools/ieconv) against independent readers, writers and renderers.

Targa: files from ImageMagick, Python's imaging library and a writer here (16-bit RGB555,
16-bit gray with alpha, 32-bit colour maps, 15-bit maps, extension area, right-to-left
rows, packets across rows) read equal to what those pictures hold; ours read back equal in
the imaging library, ImageMagick and tgatoppm.
Netpbm: netpbm (pamdepth, pnmtoplainpnm) and ImageMagick files read equal; ours read back
equal in the imaging library, ImageMagick and netpbm. WBMP through pbmtowbmp / wbmptopbm.
PostScript: ghostscript renders our pages (A4, 72 dpi) equal to the bitmap (1-bit G4, G3,
run-length; colour run-length), JPEG pages at 30 dB or more.
Dumps: against numpy tofile / fromfile and ImageMagick's rgb: (interleaved and planar).
Probes: EMF and WMF files of a writer here, and every other format of this script.

Argument 1: the build folder. Runs in the current (temporary) folder."""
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
GS = "/usr/bin/gs"


def read_pam(path):
    data = Path(path).read_bytes()
    head, _, body = data.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
    w, h = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    return np.frombuffer(body, dtype=np.uint8)[: w * h * 4].reshape(h, w, 4)


def ours(path, *opts):
    """RGBA of our reader (alpha 255 where it returns none)."""
    r = subprocess.run([ieconv, *opts, str(path), "ours.pam"], capture_output=True)
    if r.returncode != 0:
        return None
    return read_pam("ours.pam")


def pil_rgba(path):
    return np.asarray(Image.open(path).convert("RGBA"))


def im_rgba(source):
    out = subprocess.run([CONVERT, source, "-depth", "8", "info:-"], capture_output=True, text=True).stdout.split()
    w, h = map(int, out[2].split("+")[0].split("x"))
    raw = subprocess.run([CONVERT, source, "-depth", "8", "rgba:-"], capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.uint8)[: w * h * 4].reshape(h, w, 4)


def pnm_rgb(data):
    """RGB of netpbm output through the imaging library."""
    import io
    return np.asarray(Image.open(io.BytesIO(data)).convert("RGB"))


def same(a, b, what, n=4):
    if a is None or b is None:
        expect(False, f"{what}: unreadable ({'ours' if a is None else 'oracle'})")
        return
    if a.shape[:2] != b.shape[:2]:
        expect(False, f"{what}: size {a.shape} != {b.shape}")
        return
    bad = (a[..., :n] != b[..., :n]).any(axis=2)
    diff = np.argwhere(bad)
    expect(len(diff) == 0, f"{what}: {len(diff)} pixels differ, first at {diff[:1].tolist()}: "
           f"{a[tuple(diff[0])].tolist() if len(diff) else ''} vs {b[tuple(diff[0])].tolist() if len(diff) else ''}")


def rgba_of(rgb, alpha=None):
    a = np.full(rgb.shape[:2], 255, np.uint8) if alpha is None else alpha
    return np.dstack([rgb, a]).astype(np.uint8)


# ---- pictures ----

W, H = 37, 23
rgb = np.zeros((H, W, 3), dtype=np.uint8)
for y in range(H):
    for x in range(W):
        rgb[y, x] = ((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256)
rgb[5, 3:20] = (9, 9, 9)  # runs for the run-length coders
Image.fromarray(rgb).save("rgb.png")
alpha = ((np.arange(W)[None, :] * 7 + np.arange(H)[:, None] * 3) % 256).astype(np.uint8)
alpha[0, 0] = 0
Image.fromarray(np.dstack([rgb, alpha]), "RGBA").save("rgba.png")
gray = ((np.arange(W)[None, :] * 5 + np.arange(H)[:, None] * 9) % 256).astype(np.uint8)
Image.fromarray(gray, "L").save("gray.png")
few = Image.fromarray(rgb).quantize(12).convert("RGB")
few.save("few.png")
bw = ((np.arange(W)[None, :] // 3 + np.arange(H)[:, None] // 2) % 2 * 255).astype(np.uint8)
Image.fromarray(bw, "L").convert("1").save("bw.png")

# ---- Targa files of other writers ----

for name, args in [("im.tga", ["rgb.png"]), ("im_rle.tga", ["rgb.png", "-compress", "RLE"]),
                   ("im_rgba.tga", ["rgba.png"]), ("im_gray.tga", ["gray.png", "-type", "Grayscale"]),
                   ("im_pal.tga", ["few.png", "-type", "Palette"])]:
    run(CONVERT, "+dither", *args, name)  # (+dither: no 128 MB dithering table for the palette)
    # This ImageMagick writes its rows top-down under a bottom-up descriptor (and reads them
    # back the same way); the imaging library, like ours, follows the descriptor.
    same(ours(name), pil_rgba(name), f"ImageMagick {name}")
for mode, src in [("L", "gray.png"), ("P", "few.png"), ("RGB", "rgb.png"), ("RGBA", "rgba.png"), ("1", "bw.png")]:
    for rle in ([False, True] if mode != "1" else [False]):
        im = Image.open(src)
        im = im.convert(mode) if mode != "P" else im.convert("RGB").quantize(12)
        name = f"pil_{mode}_{int(rle)}.tga"
        im.save(name, rle=rle)
        same(ours(name), pil_rgba(name), f"PIL {name}")


def tga(image_type, bits, width, height, body, desc=0x20, cmap=b"", cmap_len=0, cmap_bits=0, cmap_first=0,
        image_id=b"", footer=None):
    head = struct.pack("<BBBHHBHHHHBB", len(image_id), 1 if cmap_len else 0, image_type, cmap_first, cmap_len,
                       cmap_bits, 0, 0, width, height, bits, desc)
    data = head + image_id + cmap + body
    if footer is not None:
        data += footer
    return data


def rle_any(pix, size):
    """One long run and raw packets that cross rows (the reader joins them)."""
    out = bytearray()
    flat = [pix[i:i + size] for i in range(0, len(pix), size)]
    i = 0
    while i < len(flat):
        n = 1
        while i + n < len(flat) and n < 128 and flat[i + n] == flat[i]:
            n += 1
        if n > 1:
            out += bytes([0x80 | (n - 1)]) + flat[i]
            i += n
        else:
            k = min(5, len(flat) - i)
            out += bytes([k - 1]) + b"".join(flat[i:i + k])
            i += k
    return bytes(out)


# 16-bit RGB555, bottom-up, uncompressed and run-length coded.
v555 = ((rgb[..., 0].astype(np.uint16) >> 3) << 10) | ((rgb[..., 1].astype(np.uint16) >> 3) << 5) | (rgb[..., 2] >> 3)
exp555 = np.dstack([(v555 >> 10 & 31) * 8, (v555 >> 5 & 31) * 8, (v555 & 31) * 8]).astype(np.uint8)
body = v555[::-1].astype("<u2").tobytes()
Path("w16.tga").write_bytes(tga(2, 16, W, H, body, desc=0))
same(ours("w16.tga"), rgba_of(exp555), "RGB555")
Path("w16rle.tga").write_bytes(tga(10, 16, W, H, rle_any(body, 2), desc=0))
same(ours("w16rle.tga"), rgba_of(exp555), "RGB555, packets across rows")
# Right-to-left rows, 16 and 32 bits, alpha included.
Path("w16rtl.tga").write_bytes(tga(2, 16, W, H, v555[:, ::-1].astype("<u2").tobytes(), desc=0x30))
same(ours("w16rtl.tga"), rgba_of(exp555), "RGB555 right to left")
bgra = np.dstack([rgb[..., 2], rgb[..., 1], rgb[..., 0], alpha])
Path("w32rtl.tga").write_bytes(tga(2, 32, W, H, bgra[:, ::-1].tobytes(), desc=0x38))
same(ours("w32rtl.tga"), rgba_of(rgb, alpha), "32 bits right to left")
Path("w32rle.tga").write_bytes(tga(10, 32, W, H, rle_any(bgra.tobytes(), 4), desc=0x28))
same(ours("w32rle.tga"), rgba_of(rgb, alpha), "32 bits run-length")
same(ours("w32rle.tga"), pil_rgba("w32rle.tga"), "32 bits run-length, PIL")
# 16-bit gray with alpha (a gray and an alpha byte).
ga = np.dstack([gray, alpha]).tobytes()
Path("wga.tga").write_bytes(tga(3, 16, W, H, ga, desc=0x28))
same(ours("wga.tga"), rgba_of(np.dstack([gray] * 3), alpha), "16-bit gray and alpha")
same(ours("wga.tga"), pil_rgba("wga.tga"), "16-bit gray and alpha, PIL")
# 8-bit indices into 32-bit (alpha) and 15-bit colour maps.
pal = np.array([[(k * 37) % 256, (k * 11) % 256, (k * 91) % 256, (k * 13) % 256] for k in range(200)], np.uint8)
idx = ((np.arange(W)[None, :] + np.arange(H)[:, None] * 3) % 200).astype(np.uint8)
cm32 = pal[:, [2, 1, 0, 3]].tobytes()
Path("map32.tga").write_bytes(tga(1, 8, W, H, idx.tobytes(), cmap=cm32, cmap_len=200, cmap_bits=32))
same(ours("map32.tga"), rgba_of(pal[idx][..., :3], pal[idx][..., 3]), "32-bit colour map")
p15 = ((pal[:, 0].astype(np.uint16) >> 3) << 10) | ((pal[:, 1].astype(np.uint16) >> 3) << 5) | (pal[:, 2] >> 3)
Path("map15.tga").write_bytes(tga(9, 8, W, H, rle_any(idx.tobytes(), 1), cmap=p15.astype("<u2").tobytes(), cmap_len=200,
                                  cmap_bits=15))
e15 = np.stack([(p15 >> 10 & 31) * 8, (p15 >> 5 & 31) * 8, (p15 & 31) * 8], axis=1).astype(np.uint8)[idx]
same(ours("map15.tga"), rgba_of(e15), "15-bit colour map, run-length")
# Extension area and footer: the file reads like the same file without them.
ext = bytearray(495)
struct.pack_into("<H", ext, 0, 495)
ext[2:8] = b"Author"
struct.pack_into("<6H", ext, 367, 7, 4, 2021, 13, 14, 15)
struct.pack_into("<HHHH", ext, 474, 3, 2, 22, 10)
plain = tga(2, 24, W, H, rgb[..., ::-1].tobytes(), image_id=b"an id")
footer = bytes(ext) + struct.pack("<II", len(plain), 0) + b"TRUEVISION-XFILE.\0"
Path("ext.tga").write_bytes(plain + footer)
same(ours("ext.tga"), rgba_of(rgb), "extension area")
same(ours("ext.tga"), pil_rgba("ext.tga"), "extension area, PIL")

# ---- our Targa files in other readers ----

# 8 and 24 bits run-length coded, 32 bits (alpha) and 1 bit uncompressed.
for src, bits in [("rgb.png", 24), ("rgba.png", 32), ("few.png", 8), ("bw.png", 1)]:
    name = f"ours_{bits}.tga"
    run(ieconv, src, name, "-bits", str(bits))
    want = pil_rgba(src)
    same(pil_rgba(name), want, f"ours {name} in PIL")
    if bits != 1:  # neither ImageMagick nor tgatoppm reads a one-bit Targa
        same(im_rgba(name), want, f"ours {name} in ImageMagick")
        same(pnm_rgb(run("/usr/bin/tgatoppm", name).stdout), want[..., :3], f"ours {name} in tgatoppm", 3)
    same(ours(name), want, f"ours {name} read back")

# ---- Netpbm ----

run(CONVERT, "rgb.png", "im.ppm")
run(CONVERT, "gray.png", "im.pgm")
run(CONVERT, "+dither", "bw.png", "im.pbm")  # (+dither: as for the palette above)
for name in ["im.ppm", "im.pgm", "im.pbm"]:
    same(ours(name), pil_rgba(name), f"ImageMagick {name}")
for name in ["im.ppm", "im.pgm", "im.pbm"]:
    plain = "plain_" + name
    Path(plain).write_bytes(run("/usr/bin/pnmtoplainpnm", name).stdout)
    same(ours(plain), pil_rgba(name), f"pnmtoplainpnm {name}")
for maxval in [15, 1000, 65535]:
    for name in ["im.ppm", "im.pgm"]:
        deep = f"d{maxval}_{name}"
        Path(deep).write_bytes(run("/usr/bin/pamdepth", str(maxval), name).stdout)
        data = Path(deep).read_bytes()
        # The samples after the header, scaled as Trunc(v * 255 / maxval); 65535 pixmaps keep
        # the high byte.
        ch = 3 if name.endswith("ppm") else 1
        n = W * H * ch
        dt = np.dtype(np.uint8) if maxval < 256 else np.dtype(">u2")
        v = np.frombuffer(data[len(data) - n * dt.itemsize:], dtype=dt)
        v = v.astype(np.int64).reshape(H, W, ch)
        want = (v >> 8) if (maxval == 65535 and ch == 3) else v * 255 // maxval
        want = np.repeat(want, 3, axis=2) if ch == 1 else want
        same(ours(deep), rgba_of(want.astype(np.uint8)), f"pamdepth {maxval} {name}")
        if maxval == 15:
            plain = "plain_" + deep
            Path(plain).write_bytes(run("/usr/bin/pnmtoplainpnm", deep).stdout)
            same(ours(plain), rgba_of(want.astype(np.uint8)), f"pnmtoplainpnm of pamdepth {maxval} {name}")
for src, name in [("rgb.png", "o.pnm"), ("gray.png", "o.pgm"), ("bw.png", "o.pbm")]:
    run(ieconv, src, name)
    want = pil_rgba(src)
    same(pil_rgba(name), want, f"ours {name} in PIL")
    same(im_rgba(name), want, f"ours {name} in ImageMagick")
    same(pnm_rgb(run("/usr/bin/pnmtoplainpnm", name).stdout), want[..., :3], f"ours {name} in netpbm", 3)
# Arbitrary maps (P7) of ImageMagick, through the front end (which keeps the alpha), under
# their own extension and behind ".pnm": gray, gray with alpha, RGB, RGBA, 16-bit RGBA.
gray_alpha = np.dstack([gray, alpha])
Image.fromarray(gray_alpha, "LA").save("gray_alpha.png")
for src, want, extra in [("gray.png", rgba_of(np.dstack([gray] * 3)), []),
                         ("gray_alpha.png", rgba_of(np.dstack([gray] * 3), alpha), []),
                         ("rgb.png", rgba_of(rgb), []), ("rgba.png", rgba_of(rgb, alpha), []),
                         ("rgba.png", rgba_of(rgb, alpha), ["-depth", "16"])]:
    for ext in ("pam", "pnm"):
        name = f"p7_{'_'.join(extra)}{src[:-4]}.{ext}"
        run(CONVERT, src, *extra, "pam:" + name)
        expect(Path(name).read_bytes().startswith(b"P7\n"), f"ImageMagick wrote no P7 for {name}")
        r = subprocess.run([ieconv, "-io", name, name + ".png"], capture_output=True)
        got = pil_rgba(name + ".png") if r.returncode == 0 else None
        same(got, want, f"ImageMagick's {name}")
# 16-bit samples: read natively and written at 16 bits, every sample stays.
deep16 = (np.arange(W * H * 3, dtype=np.uint32).reshape(H, W, 3) * 977 % 65536).astype(np.uint16)
Path("p16.ppm").write_bytes(b"P6\n%d %d\n65535\n" % (W, H) + deep16.astype(">u2").tobytes())
run(ieconv, "-native", "1", "p16.ppm", "o16.pnm", "-bits", "48")
back = Path("o16.pnm").read_bytes()
expect(back.endswith(deep16.astype(">u2").tobytes()) and b"65535" in back[:20], "16-bit pixmap keeps every sample")

# ---- WBMP ----

Path("nb.wbmp").write_bytes(run("/usr/bin/pbmtowbmp", "im.pbm").stdout)
same(ours("nb.wbmp"), pil_rgba("im.pbm"), "pbmtowbmp")
run(ieconv, "bw.png", "o.wbmp")
same(pnm_rgb(run("/usr/bin/wbmptopbm", "o.wbmp").stdout), pil_rgba("bw.png")[..., :3], "ours in wbmptopbm", 3)
Image.fromarray(np.tile(bw, (14, 9))).convert("1").save("wide.png")  # 333 x 322
run(ieconv, "wide.png", "wide.wbmp")
cut = pnm_rgb(run("/usr/bin/wbmptopbm", "wide.wbmp").stdout)
expect(cut.shape[:2] == (255, 333 * 255 // 322 if 333 < 322 else 255) or cut.shape[:2] == (322 * 255 // 333, 255),
       f"a WBMP above 255 pixels is cut to 255 on its larger side, got {cut.shape}")
same(cut, pil_rgba("wide.png")[: cut.shape[0], : cut.shape[1], :3], "WBMP cut keeps the top-left pixels", 3)

# ---- PostScript through ghostscript ----


def gs_render(ps, out):
    run(GS, "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r72", "-sPAPERSIZE=a4", "-dFIXEDMEDIA",
        f"-sOutputFile={out}", ps)
    return np.asarray(Image.open(out).convert("RGB")).astype(int)


yy, xx = np.mgrid[0:842, 0:595]
page = np.dstack([(xx * 255 // 594), (yy * 255 // 841), ((xx + yy) % 256)]).astype(np.uint8)
Image.fromarray(page).save("page.png")
ink = (((xx - 300) ** 2 + (yy - 400) ** 2 > 150 ** 2) & ((xx // 7 + yy // 5) % 3 > 0)).astype(np.uint8) * 255
Image.fromarray(ink, "L").convert("1").save("ink.png")
for comp in ["rle", "g4", "g3"]:
    run(ieconv, "-ps", comp, "ink.png", f"ink_{comp}.ps")
    got = gs_render(f"ink_{comp}.ps", f"ink_{comp}.png")
    same(got, np.dstack([ink] * 3), f"one-bit page, {comp}", 3)
run(ieconv, "-ps", "rle", "page.png", "page_rle.ps")
same(gs_render("page_rle.ps", "page_rle.png"), page, "colour page, run-length", 3)
run(ieconv, "-ps", "jpeg", "page.png", "page_jpeg.ps")
got = gs_render("page_jpeg.ps", "page_jpeg.png")
psnr = 10 * np.log10(255 ** 2 / max(1e-9, ((got - page.astype(int)) ** 2).mean()))
expect(psnr >= 30, f"JPEG page: {psnr:.1f} dB")
run(ieconv, "-ps", "jpeg", "ink.png", "ink_jpeg.ps")
same(gs_render("ink_jpeg.ps", "ink_jpeg.png"), np.dstack([ink] * 3), "one-bit page asked as JPEG", 3)
# Several pages, a wide one among them; a title outside printable ASCII.
run(ieconv, "-title", "Caf\u00e9\tmenu", "rgb.png", "ink.png", "page.png", "three.ps")
text = Path("three.ps").read_bytes()
expect(b"%%Pages: 3     \r\n" in text and text.count(b"showpage") == 3 and text.endswith(b"%%Trailer\r\n%%EOF\r\n"),
       "three pages counted and closed")
expect(b"%%Title: Caf???menu\r\n" in text, "title bytes outside printable ASCII become ?")
r = subprocess.run([GS, "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r72", "-sPAPERSIZE=a4",
                    "-dFIXEDMEDIA", "-sOutputFile=three_%d.png", "three.ps"], capture_output=True)
expect(r.returncode == 0 and Path("three_3.png").exists(), f"three pages render: {r.stderr[-300:]!r}")

# ---- raw pixel dumps ----

run(ieconv, "-raw", f"{W}x{H}:ie24RGB", "rgb.png", "i.raw")
expect(Path("i.raw").read_bytes() == run(CONVERT, "rgb.png", "-depth", "8", "rgb:-").stdout, "interleaved RGB dump")
run(ieconv, "-raw", f"{W}x{H}:ie24RGB:planar", "rgb.png", "p.raw")
expect(Path("p.raw").read_bytes() == run(CONVERT, "rgb.png", "-depth", "8", "-interlace", "plane", "rgb:-").stdout,
       "planar RGB dump")
run(ieconv, "-raw", f"{W}x{H}:ie24RGB:bgr", "rgb.png", "b.raw")
expect(np.array_equal(np.fromfile("b.raw", np.uint8).reshape(H, W, 3), rgb[..., ::-1]), "BGR dump")
noise = np.random.default_rng(5).integers(0, 256, (H, W, 3), dtype=np.uint8)
Path("n.raw").write_bytes(b"\x55" * 128 + noise.tobytes())
same(ours("n.raw", "-raw", f"{W}x{H}:ie24RGB:header=128"), rgba_of(noise), "dump after a 128-byte header")
Path("np.raw").write_bytes(np.ascontiguousarray(noise.transpose(2, 0, 1)).tobytes())
same(ours("np.raw", "-raw", f"{W}x{H}:ie24RGB:planar"), rgba_of(noise), "planar dump from numpy")
# Rows padded to 32 bits.
padded = np.zeros((H, (W * 3 + 3) // 4 * 4), np.uint8)
padded[:, : W * 3] = noise.reshape(H, W * 3)
padded.tofile("pad.raw")
same(ours("pad.raw", "-raw", f"{W}x{H}:ie24RGB:align=32"), rgba_of(noise), "dump rows aligned to 32 bits")
run(ieconv, "-raw", f"{W}x{H}:ie24RGB:align=32", "pad.raw", "pad2.raw")
expect(Path("pad2.raw").read_bytes() == padded.tobytes(), "aligned dump written back byte for byte")
# 16-bit samples: our 48-bit dumps hold blue first under the RGB order, red first under BGR.
run(ieconv, "-native", "1", "p16.ppm", "-raw", f"{W}x{H}:ie48RGB:bgr", "w48.raw")
expect(np.array_equal(np.fromfile("w48.raw", "<u2").reshape(H, W, 3), deep16), "48-bit dump under BGR: red first")
run(ieconv, "-native", "1", "p16.ppm", "-raw", f"{W}x{H}:ie48RGB", "w48b.raw")
expect(np.array_equal(np.fromfile("w48b.raw", "<u2").reshape(H, W, 3), deep16[..., ::-1]), "48-bit dump under RGB: blue first")
expect(Path("w48.raw").read_bytes() == run(CONVERT, "p16.ppm", "-depth", "16", "-endian", "LSB", "rgb:-").stdout,
       "48-bit dump under BGR equals ImageMagick's rgb:")
# Text forms.
run(ieconv, "-raw", f"{W}x{H}:ie24RGB:dec", "rgb.png", "d.txt.raw")
expect(np.array_equal(np.loadtxt("d.txt.raw", dtype=np.int64).reshape(H, W, 3), rgb), "decimal text dump")
same(ours("d.txt.raw", "-raw", f"{W}x{H}:ie24RGB:dec"), rgba_of(rgb), "decimal text dump read back")
run(ieconv, "-raw", f"{W}x{H}:ie24RGB:hex", "rgb.png", "h.txt.raw")
expect(np.array_equal(np.array([int(t, 16) for t in Path("h.txt.raw").read_text().split()]).reshape(H, W, 3), rgb),
       "hexadecimal text dump")
same(ours("h.txt.raw", "-raw", f"{W}x{H}:ie24RGB:hex"), rgba_of(rgb), "hexadecimal text dump read back")

# ---- probes ----


def probe(path):
    return run(ieconv, "-probe", path).stdout.decode().split()


emf = bytearray(108)
struct.pack_into("<I", emf, 0, 1)
struct.pack_into("<I", emf, 40, 0x464D4520)
Path("a.emf").write_bytes(bytes(emf) + b"\0" * 40)
wmf = struct.pack("<HHHIHIH", 1, 9, 0x300, 100, 1, 20, 0) + b"\0" * 30
Path("a.wmf").write_bytes(wmf)
placeable = struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, 0, 0, 100, 100, 1440, 0, 0) + wmf
Path("p.wmf").write_bytes(placeable)
Path("t2.wmf").write_bytes(placeable[:22] + struct.pack("<H", 2) + placeable[24:])
Path("short.emf").write_bytes(bytes(emf)[:100])
expect(probe("a.emf") == ["emf"], f"EMF probe: {probe('a.emf')}")
expect(probe("a.wmf") == ["wmf"], f"WMF probe: {probe('a.wmf')}")
expect(probe("p.wmf") == ["wmf"], f"placeable WMF probe: {probe('p.wmf')}")
expect(probe("t2.wmf") == ["none"], f"metafile type 2: {probe('t2.wmf')}")
expect(probe("short.emf") == ["none"], f"EMF cut short: {probe('short.emf')}")
for f in ["rgb.png", "im.tga", "pil_RGB_1.tga", "w16.tga", "ext.tga", "o.pnm", "im.ppm", "im.pgm", "plain_im.pbm", "o.wbmp",
          "p7_rgba.pnm", "p7_gray.pam",
          "three.ps", "i.raw"]:
    got = probe(f)
    want = ["tga"] if f.endswith(".tga") else ["pxm"] if f.endswith((".ppm", ".pgm", ".pbm", ".pnm", ".pam")) else ["none"]
    expect(got == want, f"probes of {f}: {got}")
run(CONVERT, "rgb.png", "c.bmp")
run(CONVERT, "+dither", "rgb.png", "c.gif")
run(CONVERT, "rgb.png", "c.jpg")
run(CONVERT, "rgb.png", "c.tif")
for f in ["c.bmp", "c.gif", "c.jpg", "c.tif"]:
    expect("emf" not in probe(f) and "wmf" not in probe(f) and "moved" not in probe(f), f"metafile probes of {f}: {probe(f)}")

if failures:
    print(f"{len(failures)} checks failed")
    sys.exit(1)
print("ok")
