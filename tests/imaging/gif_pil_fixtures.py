#!/usr/bin/python3
"""GIF fixtures written by PIL and ImageMagick, each with the palette indices PIL decodes.

Usage: gif_pil_fixtures.py DIR

Writes DIR/<name>.gif and DIR/<name>.idx (the indices of one frame, row after row) and
DIR/manifest.txt with one line per case: name, frame number, width, height. The cases
cover plain and interlaced data, code sizes 2 to 8, several frames, local tables and data
cut short (PIL fills what the data does not reach with index 0). Files cut inside a
sub-block are named cut_*: PIL stops a few codes before the data's end, so there only the
pixels PIL leaves at 0 may differ.
"""
import os
import random
import subprocess
import sys

from PIL import GifImagePlugin, Image, ImageFile

ImageFile.LOAD_TRUNCATED_IMAGES = True
# Later frames that share the first frame's palette stay paletted.
GifImagePlugin.LOADING_STRATEGY = GifImagePlugin.LoadingStrategy.RGB_AFTER_DIFFERENT_PALETTE_ONLY

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
manifest = []


def convert(name, args):
    path = os.path.join(out, name + ".gif")
    subprocess.run(["/usr/bin/convert", "-seed", "7"] + args + [path], check=True)
    return path


def noise_picture(w, h, colours, seed):
    rng = random.Random(seed)
    im = Image.new("P", (w, h))
    # Runs of a colour with noise between them: both long and short LZW strings.
    data = []
    c = 0
    for _ in range(w * h):
        if rng.random() < 0.3:
            c = rng.randrange(colours)
        data.append(c)
    im.putdata(data)
    pal = []
    for i in range(256):
        pal += [(i * 37) & 255, (i * 91 + 13) & 255, (i * 53 + 101) & 255]
    im.putpalette(pal)
    return im


def pil_save(name, im, **kw):
    path = os.path.join(out, name + ".gif")
    im.save(path, **kw)
    return path


def cut(name, src, keep):
    """A copy of src with only the fraction keep of its bytes after the first 800."""
    data = open(src, "rb").read()
    n = 800 + int((len(data) - 800) * keep)
    path = os.path.join(out, name + ".gif")
    open(path, "wb").write(data[:n])
    return path


def cut_closed(name, src, keep):
    """src with its image data ended early at a sub-block boundary: the terminator and the
    trailer follow, so the LZW codes stop without an end code."""
    data = open(src, "rb").read()
    # Walk to the first image's data: header, tables and blocks before it.
    pos = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    while data[pos] != 0x2C:
        pos += 2
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    flags = data[pos + 9]
    pos += 10 + ((3 << ((flags & 7) + 1)) if flags & 0x80 else 0) + 1
    stop = 800 + int((len(data) - 800) * keep)
    while pos + data[pos] + 1 < stop:
        pos += data[pos] + 1
    path = os.path.join(out, name + ".gif")
    open(path, "wb").write(data[:pos] + b"\x00;")
    return path


def record(name, path, frame=0):
    im = Image.open(path)
    im.seek(frame)
    im.load()
    assert im.mode == "P", (name, im.mode)
    open(os.path.join(out, name + ".idx"), "wb").write(im.tobytes())
    manifest.append("%s %d %d %d" % (name, frame, im.width, im.height))


# ImageMagick.
record("im_plasma256", convert("im_plasma256", ["-size", "301x203", "plasma:fractal", "-dither", "None", "-colors", "256"]))
im_inter = convert("im_inter256", ["-size", "157x91", "plasma:fractal", "-dither", "None", "-colors", "256",
                                   "-interlace", "GIF"])
record("im_inter256", im_inter)
record("im_few5", convert("im_few5", ["-size", "53x41", "plasma:fractal", "-dither", "None", "-colors", "5"]))
record("im_two", convert("im_two", ["-size", "37x29", "pattern:checkerboard", "+dither", "-colors", "2"]))
big = convert("im_big", ["-size", "640x480", "plasma:fractal", "-dither", "None", "-colors", "256"])
record("im_big", big)
frames = convert("im_frames", ["-size", "96x64", "plasma:fractal", "plasma:red-blue", "plasma:green-yellow",
                               "-dither", "None", "+map"])
for f in range(3):
    name = "im_frames_%d" % f
    open(os.path.join(out, name + ".gif"), "wb").write(open(frames, "rb").read())
    record(name, os.path.join(out, name + ".gif"), f)

# PIL's own writer: code sizes from 2 to 8, interlaced (its default above 16 rows) and not.
for colours in (2, 3, 5, 17, 64, 256):
    im = noise_picture(203, 77, colours, colours)
    record("pil_c%d" % colours, pil_save("pil_c%d" % colours, im))
    record("pil_c%d_plain" % colours, pil_save("pil_c%d_plain" % colours, im, interlace=False))
big_pil = pil_save("pil_big", noise_picture(700, 500, 256, 1))
record("pil_big", big_pil)

# Data cut short, plain and interlaced.
for keep in (0.1, 0.5, 0.93):
    tag = int(keep * 100)
    record("cut_im_%d" % tag, cut("cut_im_%d" % tag, big, keep))
    record("cut_pil_%d" % tag, cut("cut_pil_%d" % tag, big_pil, keep))
record("cut_inter", cut("cut_inter", im_inter, 0.6))
for keep in (0.2, 0.7):
    tag = int(keep * 100)
    record("ended_im_%d" % tag, cut_closed("ended_im_%d" % tag, big, keep))
    record("ended_pil_%d" % tag, cut_closed("ended_pil_%d" % tag, big_pil, keep))
record("ended_inter", cut_closed("ended_inter", im_inter, 0.5))

open(os.path.join(out, "manifest.txt"), "w").write("\n".join(manifest) + "\n")
