#!/usr/bin/python3
"""Fixture preset roots for the toolbox: the three roots the worker mounts, with mask
pictures, frame descriptions and their pieces, language variants, ignore files, an
ordered subfolder "01.Classic/Gold", and the bad entries a scan must survive.

    make_roots(base) -> dict of the three root folders and the expectations

The folders are laid out as the worker's start-up reads them:
    <base>/app/bitmapfX/{Masks,Frames}                  --app <base>/app
    <base>/user/BitmapFX/{Masks,Frames}                 --user <base>/user
    <base>/common/Dorneval/BitmapFX/1.x/{Masks,Frames}  --common <base>/common
Usable as a script too: toolbox_fixture.py BASE [--masks N --size WxH]
"""
import os
import struct
import sys
import zlib

from PIL import Image, ImageDraw


def mask_picture(path, size=(160, 120), shape="ellipse", seed=0):
    """A grey mask: white shape on black, softened edge, a little texture by seed."""
    w, h = size
    img = Image.new("L", size, 0)
    d = ImageDraw.Draw(img)
    box = [w * 0.12, h * 0.12, w * 0.88, h * 0.88]
    if shape == "ellipse":
        d.ellipse(box, fill=255)
    elif shape == "rect":
        d.rectangle(box, fill=255)
    else:
        cx, cy = w / 2, h / 2
        d.polygon([(cx, h * 0.08), (w * 0.9, cy), (cx, h * 0.92), (w * 0.1, cy)], fill=255)
    for i in range(seed % 7):
        d.line([(0, i * h // 7), (w, (i + 1) * h // 7)], fill=128, width=3)
    fmt = {".png": "PNG", ".gif": "GIF", ".jpg": "JPEG"}[os.path.splitext(path)[1].lower()]
    if fmt == "PNG":
        img.convert("RGB").save(path, fmt)
    else:
        img.save(path, fmt)


def frame_set(folder, name, colour):
    """A frame description with its eight pieces in a folder of its own."""
    os.makedirs(os.path.join(folder, name), exist_ok=True)
    pieces = {}
    for key, size in (("lt", (12, 12)), ("rt", (12, 12)), ("lb", (12, 12)), ("rb", (12, 12)),
                      ("t", (10, 12)), ("b", (10, 12)), ("l", (12, 10)), ("r", (12, 10))):
        img = Image.new("RGBA", size, colour + (255,))
        ImageDraw.Draw(img).rectangle([2, 2, size[0] - 3, size[1] - 3], outline=(255, 255, 255, 255))
        rel = "%s/%s.png" % (name, key)
        img.save(os.path.join(folder, rel))
        pieces[key] = rel
    ini = "[Frame]\r\n" + "".join("%s=%s\r\n" % (k, v.replace("/", "\\")) for k, v in pieces.items())
    with open(os.path.join(folder, name + ".ini"), "w", encoding="utf-8") as f:
        f.write(ini)


def huge_png(path, width=65536, height=32768):
    """A PNG whose header claims 2^31 pixels, with a token of image data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def make_roots(base, masks=0, mask_size=(160, 120)):
    app = os.path.join(base, "app")
    user = os.path.join(base, "user")
    common = os.path.join(base, "common")
    am = os.path.join(app, "bitmapfX", "Masks")
    af = os.path.join(app, "bitmapfX", "Frames")
    um = os.path.join(user, "BitmapFX", "Masks")
    cm = os.path.join(common, "Dorneval", "BitmapFX", "1.x", "Masks")
    for d in (am, af, um, cm, os.path.join(am, "01.Classic", "Gold"), os.path.join(af, "01.Classic", "Gold")):
        os.makedirs(d, exist_ok=True)

    # Masks: good pictures of the three extensions, language variants, an ignored one,
    # one in an ordered subfolder, and the bad entries.
    mask_picture(os.path.join(am, "oval.png"), mask_size, "ellipse", 1)
    mask_picture(os.path.join(am, "diamond.gif"), mask_size, "diamond", 2)
    mask_picture(os.path.join(am, "box.jpg"), mask_size, "rect", 3)
    mask_picture(os.path.join(am, "wave.png"), mask_size, "ellipse", 4)
    mask_picture(os.path.join(am, "wave_de.png"), mask_size, "rect", 4)
    mask_picture(os.path.join(am, "wave_en.png"), mask_size, "diamond", 4)
    mask_picture(os.path.join(am, "hidden.png"), mask_size, "rect", 5)
    open(os.path.join(am, "hidden.png.ignore"), "w").close()
    mask_picture(os.path.join(am, "01.Classic", "Gold", "soft.png"), mask_size, "ellipse", 6)
    with open(os.path.join(am, "corrupt.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"not a picture" * 20)
    huge_png(os.path.join(am, "huge.png"))
    os.mkfifo(os.path.join(am, "fifo.png"))
    os.makedirs(os.path.join(am, "folder.png"))
    mask_picture(os.path.join(um, "mine.png"), mask_size, "diamond", 7)
    mask_picture(os.path.join(cm, "shared.png"), mask_size, "rect", 8)
    for i in range(masks):
        mask_picture(os.path.join(am, "bulk%04d.png" % i), mask_size, ("ellipse", "rect", "diamond")[i % 3], i)

    # Frames: two descriptions, one in the ordered subfolder, one ignored, a broken one.
    frame_set(af, "gold", (200, 160, 40))
    frame_set(os.path.join(af, "01.Classic", "Gold"), "wood", (120, 70, 30))
    frame_set(af, "plain", (90, 90, 90))
    open(os.path.join(af, "plain.ini.ignore"), "w").close()
    with open(os.path.join(af, "empty.ini"), "w") as f:
        f.write("[Frame]\r\nlt=missing.png\r\n")

    # diamond.gif goes through the GIF codec like the PNGs through theirs.
    good_masks = {"oval", "box", "wave", "soft", "mine", "shared", "diamond"}
    bad_masks = {"corrupt", "huge"}
    return {"app": app, "user": user, "common": common,
            "mask_dirs": {"app": am, "user": um, "common": cm},
            "good_masks": good_masks, "bad_masks": bad_masks,
            "masks": good_masks | bad_masks | {"bulk%04d" % i for i in range(masks)},
            "frames": {"gold", "wood", "empty"}}


if __name__ == "__main__":
    args = sys.argv[1:]
    if args[:1] == ["--huge-png"]:
        huge_png(args[1])
        sys.exit(0)
    count, size = 0, (160, 120)
    if "--masks" in args:
        count = int(args[args.index("--masks") + 1])
    if "--size" in args:
        size = tuple(int(v) for v in args[args.index("--size") + 1].split("x"))
    print(make_roots(args[0], count, size))
