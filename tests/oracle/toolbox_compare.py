#!/usr/bin/python3
"""Pixel comparisons for toolbox thumbnails.

    toolbox_compare.py vips PICTURE THUMB    PSNR of THUMB against `vips resize --kernel
                                             mitchell` of PICTURE to THUMB's size
    toolbox_compare.py lanczos BIG THUMB     PSNR of THUMB against PIL resize(LANCZOS) of
                                             BIG to THUMB's size
Prints the PSNR in dB over premultiplied RGBA, 8 bits per channel ("inf" for equal
pictures).
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy
from PIL import Image


def visible(img):
    """Premultiplied RGBA: the colour of an invisible pixel does not count."""
    p = numpy.asarray(img.convert("RGBA")).astype(numpy.float64)
    p[:, :, :3] *= p[:, :, 3:4] / 255.0
    return p


def psnr(a, b):
    a, b = visible(a), visible(b)
    if a.shape != b.shape:
        return -1.0
    mse = ((a - b) ** 2).mean()
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def main():
    mode, src, thumb = sys.argv[1:4]
    t = Image.open(thumb)
    if mode == "vips":
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "ref.png")
            w, h = Image.open(src).size
            scale = t.size[0] / w
            vscale = t.size[1] / h
            subprocess.run(["/usr/bin/vips", "resize", src, out, repr(scale), "--vscale", repr(vscale),
                            "--kernel", "mitchell"], check=True)
            ref = Image.open(out)
            ref.load()
    else:
        ref = Image.open(src).convert("RGBA").resize(t.size, Image.LANCZOS)
    print("%.2f" % psnr(t, ref))


main()
