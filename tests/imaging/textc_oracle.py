"""Independent readings for the text control tests.

  memo FILE               decodes a text-memo clipboard block with struct: the text, then one
                          line per 280-byte record (refcount name height style color brushColor
                          brushStyle align)
  widths SIZE TEXT        DejaVu Sans advance of each character at SIZE pixels (PIL getlength)
  psnr PPM SIZE L T R B   draws each "char x baseline" line of stdin with PIL (black on white,
                          anchor at the left of the baseline) and prints the PSNR against the
                          PPM over the box L T R B. PIL hints its glyphs; the font engine under
                          test draws unhinted outlines, so the reference is drawn eight times
                          larger (where hinting hardly moves an edge) and box-reduced
"""
import math
import struct
import sys

from PIL import Image, ImageDraw, ImageFont


def memo(path):
    data = open(path, "rb").read()
    n = 0
    while struct.unpack_from("<H", data, 2 * n)[0] != 0:
        n += 1
    text = data[: 2 * n].decode("utf-16-le")
    print(repr(text))
    base = 2 * n + 2
    assert len(data) == base + 280 * n, (len(data), n)
    for i in range(n):
        rec = data[base + 280 * i : base + 280 * (i + 1)]
        refcount, namelen = struct.unpack_from("<iB", rec, 0)
        name = rec[5 : 5 + namelen].decode("latin-1")
        height, style, color, brush_color, brush_style, align = struct.unpack_from("<iB3xiiBB2x", rec, 260)
        print(refcount, name, height, style, color, brush_color, brush_style, align)


def widths(size, text):
    font = ImageFont.truetype("DejaVuSans.ttf", size)
    print(" ".join("%.3f" % font.getlength(c) for c in text))


def psnr(path, size, box):
    ours = Image.open(path).convert("L")
    scale = 8
    ref = Image.new("L", (ours.size[0] * scale, ours.size[1] * scale), 255)
    draw = ImageDraw.Draw(ref)
    font = ImageFont.truetype("DejaVuSans.ttf", size * scale)
    for line in sys.stdin:
        parts = line.split()
        if len(parts) != 3:
            continue
        draw.text((int(parts[1]) * scale, int(parts[2]) * scale), chr(int(parts[0])), font=font, fill=0,
                  anchor="ls")
    ref = ref.reduce(scale)
    l, t, r, b = box
    a = ours.crop((l, t, r, b)).tobytes()
    c = ref.crop((l, t, r, b)).tobytes()
    mse = sum((x - y) ** 2 for x, y in zip(a, c)) / max(len(a), 1)
    print("inf" if mse == 0 else "%.2f" % (10 * math.log10(255 * 255 / mse)))


if __name__ == "__main__":
    if sys.argv[1] == "memo":
        memo(sys.argv[2])
    elif sys.argv[1] == "widths":
        widths(int(sys.argv[2]), sys.argv[3])
    elif sys.argv[1] == "psnr":
        psnr(sys.argv[2], int(sys.argv[3]), [int(v) for v in sys.argv[4:8]])
