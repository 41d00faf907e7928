"""Text extents against PIL: TextExtent of DejaVu Sans at a character height of N pixels
must give the width python3-pil's ImageFont.getlength gives at size N (within a pixel;
kerning off, as the bitmap's text output does not kern) and the height PIL's
ascent + descent.
Argument 1: the rastertool executable.
"""
import subprocess
import sys

from PIL import ImageFont

TOOL = sys.argv[1]
TEXTS = [
    "Hello World",
    "The quick brown fox jumps over the lazy dog",
    "AVAVAV WAWA To",
    "Plenwick 2026: 1234567890",
    "\u00c4rger \u00fcber \u00f6de Stra\u00dfen, \u00e9t\u00e9 \u00e0 l'\u00eele",
    "iiiiiiiiiilllllllll.....",
    "Mmmmmm WWWWW @@@",
    " leading and trailing blanks ",
]
SIZES = [9, 12, 20, 33]


def main():
    failures = 0
    for size in SIZES:
        font = ImageFont.truetype("DejaVuSans.ttf", size)
        ascent, descent = font.getmetrics()
        for text in TEXTS:
            out = subprocess.run([TOOL, "extent", "DejaVu Sans", str(size), text], stdout=subprocess.PIPE,
                                 check=True).stdout.split()
            width, height = int(out[0]), int(out[1])
            want = font.getlength(text, features=["-kern"])
            if abs(width - want) > 1 or height != ascent + descent:
                failures += 1
                print("size %d %r: got %d x %d, PIL %.3f x %d" % (size, text, width, height, want, ascent + descent))
    if failures:
        sys.exit(1)
    print("raster_text: %d extents agree with PIL" % (len(SIZES) * len(TEXTS)))


main()
