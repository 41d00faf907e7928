# oracle test: ctest runs it in a temporary folder, given the build folder.
"""Format detection oracle. A corpus of every format ImageMagick and PIL write that the
library reads (a cursor made from an icon, metafiles and an AVI header from small writers
here) is detected by `ieconv detect`; each answer must equal what `identify -format %m`
and `file --mime-type` say, through one mapping table. Then the same files under wrong
names (content decides; with -verify the answer is 0), and at an offset in a larger file."""
import os
import shutil
import struct
import sys
from pathlib import Path

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
ieconv = build / "tools" / "ieconv"
CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"
FILE = "/usr/bin/file"

# Our file types by the names the tools give. A tool's name missing here means a format
# the library does not detect (0). WBMP has no content test of its own: 0.
IDENTIFY_TYPES = {
    "TIFF": 1, "GIF": 2, "JPEG": 3, "PCX": 4, "BMP": 5, "BMP3": 5, "BMP2": 5, "ICO": 6,
    "CUR": 7, "PNG": 8, "WMF": 9, "EMF": 10, "TGA": 11, "PPM": 12, "PGM": 12, "PBM": 12,
    "PNM": 12, "JP2": 13, "J2K": 14, "AVI": 15, "DCX": 19, "PSD": 24,
}
MIME_TYPES = {
    "image/tiff": 1, "image/gif": 2, "image/jpeg": 3, "image/x-pcx": 4, "image/vnd.zbrush.pcx": 4,
    "image/bmp": 5, "image/x-ms-bmp": 5, "image/vnd.microsoft.icon": 6, "image/x-icon": 6,
    "image/png": 8, "image/wmf": 9, "image/x-wmf": 9, "application/x-msmetafile": 9,
    "image/emf": 10, "image/x-emf": 10, "image/x-tga": 11, "image/x-portable-pixmap": 12,
    "image/x-portable-greymap": 12, "image/x-portable-bitmap": 12, "image/jp2": 13,
    "image/x-jp2-codestream": 14, "video/x-msvideo": 15, "image/x-dcx": 19,
    "image/vnd.adobe.photoshop": 24,
}
corpus = Path("corpus")
corpus.mkdir()


def im(ext, *opts, name=None, source="gradient:red-blue", size="40x30"):
    path = corpus / (name or f"im.{ext}")
    # (+dither: no 128 MB dithering table for each palette or bilevel file ImageMagick writes)
    run(CONVERT, "+dither", "-size", size, source, *opts, f"{ext}:{path}")
    return path


def pil(ext, fmt, mode="RGB", name=None, **kw):
    path = corpus / (name or f"pil.{ext}")
    Image.new(mode, (33, 17), (10, 200, 30) if mode == "RGB" else 7).save(path, fmt, **kw)
    return path


def cursor_from_icon(icon, name):
    """An icon whose directory says type 2 is a cursor."""
    b = bytearray(icon.read_bytes())
    b[2:4] = struct.pack("<H", 2)
    path = corpus / name
    path.write_bytes(bytes(b))
    return path


def wmf(placeable, name):
    """A metafile of a header and the end record, optionally behind the placeable header."""
    records = struct.pack("<IH", 3, 0)  # META_EOF
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(records)) // 2, 0, 3, 0)
    body = header + records
    if placeable:
        ph = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, 100, 100, 1440, 0)
        checksum = 0
        for (w,) in struct.iter_unpack("<H", ph[:20]):
            checksum ^= w
        body = ph + struct.pack("<H", checksum) + body
    path = corpus / name
    path.write_bytes(body)
    return path


def emf(name):
    """An enhanced metafile: its header record and EMR_EOF."""
    eof = struct.pack("<IIIII", 14, 20, 0, 0, 20)
    size = 108
    hdr = struct.pack("<II4i4i", 1, size, 0, 0, 99, 99, 0, 0, 2540, 2540)
    hdr += struct.pack("<IIIIHHIII", 0x464D4520, 0x10000, size + len(eof), 2, 1, 0, 0, 0, 0)
    hdr += struct.pack("<ii", 1920, 1080) + struct.pack("<ii", 508, 286)
    hdr += struct.pack("<III", 0, 0, 0) + struct.pack("<ii", 508000, 286000)
    assert len(hdr) == size, len(hdr)
    path = corpus / name
    path.write_bytes(hdr + eof)
    return path


def avi(name):
    """The RIFF/AVI header list of a video without frames."""
    avih = b"avih" + struct.pack("<I", 56) + struct.pack("<14I", 40000, 0, 0, 0x10, 0, 0, 1, 0, 8, 6, 0, 0, 0, 0)
    hdrl = b"LIST" + struct.pack("<I", 4 + len(avih)) + b"hdrl" + avih
    movi = b"LIST" + struct.pack("<I", 4) + b"movi"
    body = b"AVI " + hdrl + movi
    path = corpus / name
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)
    return path


files = [
    im("tiff", name="im.tif"), im("tiff", "-compress", "lzw", name="im-lzw.tif"),
    im("tiff", "-endian", "msb", name="im-msb.tif"), im("gif"), im("jpeg", name="im.jpg"),
    im("pcx"), im("bmp"), im("bmp3", name="im3.bmp"), im("ico"), im("png"),
    im("png", "-type", "Grayscale", name="im-gray.png"), im("tga"), im("ppm"), im("pgm"),
    im("pbm"), im("jp2"), im("j2k"), im("dcx"), im("psd"), im("wbmp"), im("sgi"),
    pil("png", "PNG"), pil("jpg", "JPEG"), pil("bmp", "BMP"), pil("gif", "GIF"), pil("tif", "TIFF"),
    pil("tif", "TIFF", name="pil-deflate.tif", compression="tiff_adobe_deflate"), pil("ico", "ICO"),
    pil("pcx", "PCX"), pil("ppm", "PPM"), pil("tga", "TGA"), pil("webp", "WEBP"),
    pil("jp2", "JPEG2000"), pil("png", "PNG", mode="L", name="pil-gray.png"),
]
files.append(cursor_from_icon(corpus / "im.ico", "im.cur"))
files.append(cursor_from_icon(corpus / "pil.ico", "pil.cur"))
# Made here: what they are is known (the tools need not know them).
made = {wmf(False, "plain.wmf"): 9, wmf(True, "placeable.wmf"): 9, emf("py.emf"): 10, avi("py.avi"): 15}
files += list(made)


def ours(*args):
    """Our answers by file: (type, name, extension)."""
    out = run(ieconv, "detect", *args).stdout.decode()
    answers = {}
    for line in out.splitlines():
        t, name, ext, path = line.split("\t")
        answers[path] = (int(t), name, ext)
    return answers


def tool_type(path):
    """The file type by identify, checked against file's MIME type where file knows it."""
    r = run(IDENTIFY, "-format", "%m\n", path, check=False)
    ident = r.stdout.decode().split("\n")[0].strip() if r.returncode == 0 else ""
    mime = run(FILE, "-b", "--mime-type", path).stdout.decode().strip()
    t = IDENTIFY_TYPES.get(ident, 0)
    if MIME_TYPES.get(mime) == 6 or mime == "image/x-win-bitmap":
        # identify names the image inside an icon or cursor (PNG for compressed ones);
        # file tells the container, and the directory's type word tells a cursor.
        t = 7 if ident == "CUR" or path.read_bytes()[2:4] == b"\x02\x00" else 6
    elif mime in MIME_TYPES and ident:
        # Where both tools know the format, they agree through the table (file calls a
        # cursor an icon).
        m = MIME_TYPES[mime]
        expect(m == t or (t == 7 and m == 6), f"{path}: identify {ident} and file {mime} disagree")
    elif mime in MIME_TYPES:
        t = MIME_TYPES[mime]  # a format identify cannot read here (metafiles, AVI)
    if path in made:
        expect(t in (made[path], 0), f"{path}: the tools say {t}, it was written as {made[path]}")
        t = made[path]
    return t, ident, mime


expected = {}
for f in files:
    t, ident, mime = tool_type(f)
    expected[f] = t
    print(f"{f}: tools {ident or '-'} / {mime} -> {t}")

# 1. By file, under their own names.
answers = ours(*map(str, expected))
for f, t in expected.items():
    got = answers[str(f)]
    expect(got[0] == t, f"{f}: detected {got[0]}, the tools say {t}")
seen = {t for t in expected.values()}
for t in (1, 2, 3, 4, 5, 6, 7, 8, 13, 14, 15, 19, 24, 0):
    expect(t in seen, f"the corpus has a file of type {t}")

# Names and extensions printed from the registry.
got = ours(str(corpus / "im.png"), str(corpus / "im.tif"), str(corpus / "py.avi"))
expect(got[str(corpus / "im.png")] == (8, "Portable Network Graphics", "png"), f"png line {got}")
expect(got[str(corpus / "im.tif")] == (1, "TIFF Bitmap", "tiff"), f"tiff line {got}")
expect(got[str(corpus / "py.avi")] == (15, "-", "-"), f"avi line {got}")

# 2. Wrong names: content decides; with -verify a wrong registered extension gives 0.
wrong = Path("wrong")
wrong.mkdir()
renamed = {}
for f, t in expected.items():
    if t == 0:
        continue
    bad_ext = "gif" if t != 2 else "png"
    for name in (f"{f.stem}-{f.suffix[1:]}.dat", f"{f.stem}-{f.suffix[1:]}.{bad_ext}", f"{f.stem}-{f.suffix[1:]}"):
        shutil.copyfile(f, wrong / name)
        renamed[str(wrong / name)] = t
plain = ours(*renamed)
verified = ours("-verify", *renamed)
for path, t in renamed.items():
    expect(plain[path][0] == t, f"{path}: detected {plain[path][0]} by content, expected {t}")
    expect(verified[path][0] == 0, f"{path}: -verify gave {verified[path][0]}, expected 0")
# ... and under their right names -verify agrees (an icon is told from a cursor by name).
# AVI has no registry entry, so no extension can confirm it.
right = ours("-verify", *map(str, expected))
for f, t in expected.items():
    want = 0 if t == 15 else t
    expect(right[str(f)][0] == want, f"{f}: -verify gave {right[str(f)][0]}, expected {want}")

# 3. At an offset inside a larger file: junk before and after.
offset = Path("offset")
offset.mkdir()
before = bytes([1]) * 37
for f, t in expected.items():
    p = offset / (f.name + ".bin")
    p.write_bytes(before + f.read_bytes() + bytes([1]) * 300)
    got = ours("-at", str(len(before)), str(p))[str(p)][0]
    expect(got == t, f"{f} at offset {len(before)}: detected {got}, expected {t}")

if failures:
    print(f"{len(failures)} failed checks")
    sys.exit(1)
print("format detection agrees with identify and file")
