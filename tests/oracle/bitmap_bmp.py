"""BMP oracle: the bitmap's reader and writer against ImageMagick and PIL.

Usage: bitmap_bmp.py PATH-TO-bmp-roundtrip
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

from PIL import Image

CONVERT = "/usr/bin/convert"
failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def pattern(w, h, seed):
    """RGBA bytes, top row first; alpha never 0 so no reader takes the image for opaque."""
    rng = random.Random(seed)
    out = bytearray()
    for _ in range(w * h):
        out += bytes([rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.randrange(1, 256)])
    return bytes(out)


def bmp32_topdown(w, h, rgba):
    """A plain 32-bit top-down BMP made here, as the reader's input for the writer test."""
    bgra = bytearray()
    for i in range(0, len(rgba), 4):
        r, g, b, a = rgba[i:i + 4]
        bgra += bytes([b, g, r, a])
    header = b"BM" + struct.pack("<IHHI", 54 + len(bgra), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h, 1, 32, 0, len(bgra), 0, 0, 0, 0)
    return header + info + bytes(bgra)


def magick_rgba(path):
    return subprocess.run([CONVERT, path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout


def magick_size(path):
    out = subprocess.run(["/usr/bin/identify", "-format", "%w %h", path], check=True, capture_output=True).stdout
    return tuple(int(v) for v in out.split())


def our_dump(tool, path):
    out = subprocess.run([tool, "dump", path], check=True, capture_output=True).stdout
    head, _, pixels = out.partition(b"\n")
    w, h = (int(v) for v in head.split())
    rgba = bytearray()
    for i in range(0, len(pixels), 4):
        b, g, r, a = pixels[i:i + 4]
        rgba += bytes([r, g, b, a])
    return w, h, bytes(rgba)


def rgb_only(rgba):
    return bytes(b for i, b in enumerate(rgba) if i % 4 != 3)


def bmp_fields(path):
    data = open(path, "rb").read()
    offset, header_size, width, height, planes, bits, compression = struct.unpack_from("<IIiiHHI", data, 10)
    return data, offset, header_size, width, height, bits, compression


def flip_to_topdown(src, dst):
    """Rewrites a bottom-up BMP as top-down: negated height, rows reversed."""
    data, offset, _, width, height, bits, _ = bmp_fields(src)
    assert height > 0
    row = ((width * bits + 31) // 32) * 4
    rows = [data[offset + i * row: offset + (i + 1) * row] for i in range(height)]
    head = bytearray(data[:offset])
    struct.pack_into("<i", head, 22, -height)
    open(dst, "wb").write(bytes(head) + b"".join(reversed(rows)))


def with_gap(src, dst, gap):
    """Moves the pixels `gap` bytes further back and says so in the offset field."""
    data, offset, *_ = bmp_fields(src)
    head = bytearray(data[:offset])
    struct.pack_into("<I", head, 10, offset + gap)
    struct.pack_into("<I", head, 2, len(data) + gap)
    open(dst, "wb").write(bytes(head) + b"\xa5" * gap + data[offset:])


def writer_checks(tool, work):
    for (w, h) in [(1, 1), (7, 5), (13, 1), (64, 33)]:
        rgba = pattern(w, h, w * 1000 + h)
        src = os.path.join(work, "in_%dx%d.bmp" % (w, h))
        open(src, "wb").write(bmp32_topdown(w, h, rgba))
        for flag in ([], ["--top-down"]):
            out = os.path.join(work, "out_%dx%d%s.bmp" % (w, h, "_td" if flag else ""))
            subprocess.run([tool, "convert", src, out] + flag, check=True)
            name = "writer %dx%d %s" % (w, h, "positive height" if flag else "negative height")
            _, _, _, _, height, bits, compression = bmp_fields(out)
            check((bits, compression) == (32, 0), name + ": 32-bit uncompressed")
            check(height == (h if flag else -h), name + ": height field")
            check(magick_size(out) == (w, h), name + ": ImageMagick size")
            check(magick_rgba(out) == rgba, name + ": ImageMagick pixels")
            with Image.open(out) as im:
                check(im.size == (w, h), name + ": PIL size")
                check(im.convert("RGB").tobytes() == rgb_only(rgba), name + ": PIL pixels")


def reader_checks(tool, work):
    w, h = 9, 6
    rgba = pattern(w, h, 77)
    raw = os.path.join(work, "pattern.rgba")
    open(raw, "wb").write(rgba)
    png = os.path.join(work, "pattern.png")
    subprocess.run([CONVERT, "-size", "%dx%d" % (w, h), "-depth", "8", "rgba:" + raw, png], check=True)
    files = {}
    files["V5 bit fields, bottom-up"] = ("BMP:", [])
    files["V3 32-bit with alpha"] = ("BMP3:", ["-define", "bmp3:alpha=true"])
    files["V3 24-bit"] = ("BMP3:", ["-alpha", "off"])
    made = {}
    for name, (prefix, opts) in files.items():
        path = os.path.join(work, name.replace(" ", "_").replace(",", "") + ".bmp")
        subprocess.run([CONVERT, png] + opts + [prefix + path], check=True)
        made[name] = path
    v5 = made["V5 bit fields, bottom-up"]
    _, offset, header_size, _, _, bits, compression = bmp_fields(v5)
    check(header_size == 124 and compression == 3 and bits == 32, "ImageMagick wrote a V5 bit-field file")
    for base in ["V5 bit fields, bottom-up", "V3 32-bit with alpha", "V3 24-bit"]:
        td = os.path.join(work, "td_" + os.path.basename(made[base]))
        flip_to_topdown(made[base], td)
        made[base.replace("bottom-up", "") + " top-down"] = td
        gap = os.path.join(work, "gap_" + os.path.basename(made[base]))
        with_gap(made[base], gap, 20)
        made[base + " with a gap"] = gap
    for name, path in made.items():
        expected = magick_rgba(path)
        ow, oh, ours = our_dump(tool, path)
        check((ow, oh) == (w, h), "reader %s: size %dx%d" % (name, ow, oh))
        check(ours == expected, "reader %s: pixels as ImageMagick reads them" % name)
        if "24-bit" in name:
            check(rgb_only(ours) == rgb_only(rgba), "reader %s: colours of the source" % name)
        else:
            check(ours == rgba, "reader %s: pixels of the source" % name)


def main():
    tool = sys.argv[1]
    if not os.access(tool, os.X_OK):
        print("bitmap oracle: %s not built" % tool)
        return 1
    with tempfile.TemporaryDirectory() as work:
        writer_checks(tool, work)
        reader_checks(tool, work)
    print("%d passed, %d failed" % (checks - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
