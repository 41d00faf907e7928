"""Parameter records written here from the layout, read back by ieconv -params."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures, run, scratch_folder  # noqa: E402

ieconv = sys.argv[1]
work = scratch_folder("ioparams_")


def i32(v):
    return struct.pack("<i", v)


def byte(v):
    return struct.pack("<B", v)


def dbl(v):
    return struct.pack("<d", v)


def rgb(r, g, b):
    return bytes([b, g, r])


def astr(text):
    raw = text.encode("cp1252", errors="replace")
    return i32(len(raw)) + raw


def wstr(text):
    raw = text.encode("utf-16-le")
    return i32(len(raw) // 2) + raw


def lst(items):
    return i32(len(items)) + b"".join(astr(s) for s in items)


def blob(data):
    return i32(len(data)) + data


def record(v, delay_ms):
    """One record of version v: each item only from the version that brought it."""
    out = [i32(v)]

    def item(since, data):
        if v >= since:
            out.append(data)

    item(51, wstr('{"k":"v"}'))
    item(43, i32(0))  # no EXIF block
    item(0, astr("Bilder/Gr\u00fc\u00dfe.tif"))
    item(0, i32(1) if v >= 2 else byte(1))
    item(0, i32(8) + i32(1) + i32(320) + i32(200) + i32(300) + i32(150))
    item(0, i32(2) + rgb(10, 20, 30) + rgb(40, 50, 60))
    item(25, i32(2) + i32(6) + byte(1))
    item(38, byte(1))
    item(44, byte(1))
    item(0, byte(5))  # LZW
    item(0, i32(2))
    item(0, byte(5))  # CMYK
    item(0, i32(2))
    item(47, i32(1))
    item(0, i32(7) + i32(8))
    item(0, astr("Doc") + astr("Desc") + astr("Page"))
    item(0, i32(3) + i32(4))
    item(4, i32(6))
    item(6, i32(6))
    item(10, i32(55))
    item(16, byte(3))
    item(26, i32(2))
    item(30, i32(6))
    item(31, i32(9))
    item(32, byte(0))
    item(40, i32(3))
    item(46, i32(12))
    item(51, byte(1))
    item(50, blob(b"\x01\x02") + blob(b""))
    item(0, astr("GIF87a"))
    item(0, i32(2) + i32(11) + i32(12) + i32(13))
    item(0, byte(1) + rgb(1, 2, 3) + byte(1))
    item(0, i32(640) + i32(480))
    item(0, rgb(4, 5, 6) + i32(49))
    item(4, i32(6))
    item(9, lst(["one", "zwei"]))
    item(12, byte(3))
    item(49, byte(1))
    item(0, byte(1) + i32(66) + byte(2) + byte(1) + i32(5) + byte(1))
    item(1, byte(3))
    item(4, byte(0) + i32(0))  # no markers
    item(7, i32(1000) + i32(800))
    item(20, byte(1) + byte(1))
    item(39, byte(2))
    item(8, byte(2) + dbl(0.25) + byte(1))
    item(0, i32(3) + byte(0) + byte(2) + byte(1))
    item(28, byte(1))
    item(1, i32(2))
    item(0 if v == 0 else 99, i32(12345))  # the first layout's value in the icon index's place
    item(3, rgb(7, 8, 9))
    item(11, b"".join(i32(n) for n in range(32)) + b"".join(i32(n) for n in range(16)))
    item(1, i32(2) + i32(21) + i32(22))
    item(0 if v == 0 else 99, i32(54321))
    item(3, rgb(9, 8, 7))
    item(0, byte(1) + rgb(255, 128, 0) + byte(2) + i32(9))
    item(23, lst(["Title"]) + lst(["Wert"]))
    item(27, byte(1))
    item(34, byte(0))
    item(36, byte(1))
    item(51, byte(1) + astr("Layer"))
    item(41, dbl(0.5) + byte(1))
    item(3, i32(31) + i32(32) + byte(0) + astr("D") + astr("Autor") + dbl(45000.0) + astr("Name")
         + rgb(1, 1, 1) + dbl(1.5) + dbl(1.8) + byte(1))
    item(4, i32(0) + i32(0))  # no IPTC
    item(5, lst(["pxm"]))
    item(6, i32(6) + (dbl(delay_ms + 0.5) if v >= 45 else i32(delay_ms)))
    item(14, i32(612) + i32(792) + byte(3) + astr("PS"))
    item(14, i32(100) + i32(200) + byte(5))
    item(15, b"".join(astr(s) for s in ["T", "A", "S", "K", "C", "P"]))
    item(18, i32(2))
    item(51, blob(b""))
    item(17, blob(b"") + blob(b""))
    item(33, blob(b""))
    item(18, byte(1) + dbl(0.45) + dbl(1.25) + dbl(1.5) + dbl(0.75) + byte(0) + byte(1) + byte(1) + byte(1)
         + astr("Cam") + byte(1))
    item(22, byte(1))
    item(35, astr("-x"))
    item(23, byte(1) + byte(1) + i32(32) + i32(64))
    item(42, byte(2))
    return b"".join(out)


def read(path, names):
    lines = run(ieconv, "-params", path, *names).stdout.decode("utf-8").splitlines()
    return dict(line.split("=", 1) for line in lines)


# What every version carries (items of version 0), then what each later version adds.
base = {
    "FILENAME": "Bilder/Gr\u00fc\u00dfe.tif", "FILETYPE": "1", "WIDTH": "320", "DPIY": "150",
    "COLORMAPCOUNT": "2", "COLORMAPITEM1": "40, 50, 60", "TIFF_COMPRESSIONSTR": "LZW",
    "TIFF_PHOTOMETINTEPRETSTR": "CMYK", "TIFF_PAGENAME": "Page", "TIFF_PAGECOUNT": "4",
    "GIF_VERSION": "GIF87a", "GIF_IMAGEINDEX": "2", "GIF_TRANSPCOLOR": "1, 2, 3", "GIF_RATIO": "49",
    "JPEG_QUALITY": "66", "BMP_VERSION": "2", "PNG_BACKGROUND": "255, 128, 0", "PNG_COMPRESSION": "9",
}
since = {
    "IMAGEINDEX": (25, "2"), "IMAGECOUNT": (25, "6"), "ISRESOURCE": (44, "1"),
    "TIFF_NEWSUBFILETYPE": (47, "1"), "TIFF_IMAGECOUNT": (4, "6"), "TIFF_STRIPCOUNT": (46, "12"),
    "TIFF_JPEGQUALITY": (10, "55"), "GIF_IMAGECOUNT": (4, "6"), "JPEG_SCALE": (1, "3"),
    "ORIGINALWIDTH": (7, "1000"), "J2000_RATE": (8, "0.25"), "ICO_IMAGEINDEX": (1, "2"),
    "CUR_IMAGEINDEX": (1, "2"), "CUR_XHOTSPOT": (1, "21"), "ICO_BACKGROUND": (3, "7, 8, 9"),
    "PSD_LOADLAYERS": (27, "1"), "HDP_IMAGEQUALITY": (41, "0.5"), "TGA_AUTHOR": (3, "Autor"),
    "AVI_FRAMECOUNT": (6, "6"), "PS_TITLE": (14, "PS"), "PDF_PRODUCER": (15, "P"),
    "DCX_IMAGEINDEX": (18, "2"), "RAW_CAMERA": (18, "Cam"), "RAW_EXTRAPARAMS": (35, "-x"),
    "BMPRAW_ROWALIGN": (23, "32"), "BMPRAW_DATAFORMAT": (42, "2"),
}
defaults = {  # a fresh object's values, kept where the record is older than the item
    "IMAGEINDEX": "0", "IMAGECOUNT": "0", "ISRESOURCE": "0", "TIFF_NEWSUBFILETYPE": "0",
    "TIFF_IMAGECOUNT": "0", "TIFF_STRIPCOUNT": "0", "TIFF_JPEGQUALITY": "80", "GIF_IMAGECOUNT": "0",
    "JPEG_SCALE": "1", "ORIGINALWIDTH": "0", "J2000_RATE": "0.07", "ICO_IMAGEINDEX": "0",
    "CUR_IMAGEINDEX": "0", "CUR_XHOTSPOT": "0", "ICO_BACKGROUND": "255, 255, 255",
    "PSD_LOADLAYERS": "0", "HDP_IMAGEQUALITY": "0.9", "TGA_AUTHOR": "", "AVI_FRAMECOUNT": "0",
    "PS_TITLE": "No Title", "PDF_PRODUCER": "", "DCX_IMAGEINDEX": "0", "RAW_CAMERA": "",
    "RAW_EXTRAPARAMS": "", "BMPRAW_ROWALIGN": "8", "BMPRAW_DATAFORMAT": "0",
}

for v in (0, 44, 52):
    path = os.path.join(work, f"v{v}.params")
    with open(path, "wb") as f:
        f.write(record(v, 40))
    want = dict(base)
    for name, (first, value) in since.items():
        want[name] = value if v >= first else defaults[name]
    # The icon and cursor indexes of version 0 read as 0 whatever the record held there.
    if v >= 6:
        want["AVI_FRAMEDELAYTIME"] = "40.5" if v >= 45 else "40"
    got = read(path, list(want))
    for name, value in want.items():
        expect(got.get(name) == value, f"version {v}: {name} is {got.get(name)!r}, expected {value!r}")
    # One byte short: the reader refuses it.
    cut = os.path.join(work, f"v{v}.cut")
    with open(cut, "wb") as f:
        f.write(record(v, 40)[:-1])
    r = run(ieconv, "-params", cut, "WIDTH", check=False)
    expect(r.returncode == 1 and b"Stream-Lesefehler" in r.stderr, f"version {v}: a cut record was accepted")

if failures:
    sys.exit(1)
print("ioparams_stream: records of versions 0, 44 and 52 read as written")
