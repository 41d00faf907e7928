# oracle test: ctest runs it in a temporary folder, given the build folder.
"""Photos of 20 MP (5000 x 4000, above the cut-picture bound of 2^24 pixels) cut at 60 % of
their bytes, as a broken download leaves them, and legal TIFFs whose strips share one copy
of their data, on every road that reads a picture: the worker's "apply", `rastertool
convert`, `ieconv -io` and `viewtool shot`.

The photos are made by PIL (noise over gradients): TIFF with LZW, Deflate and PackBits (the
directory moved before the pixel data, where scanners and cameras write it, so that the
cut file keeps it), baseline and progressive JPEG and PNG. Each cut file opens on every
road; the pictures rastertool and ieconv write show the rows PIL reads from the whole file
down to where the data ends (JPEG progressive: the picture's size only, its early scans
cover every row). The shared strips: blank 5000 x 4000 pages uncompressed and LZW (RGB, 250
strips of 16 rows pointing at one strip's data) and Group 4 (two bytes for all the rows),
each read as PIL reads it. Their neighbours stay refused on every road: the uncompressed
photo cut at 60 % (its bytes cannot fill its page, a byte a byte) and strips that share
128 bytes of garbage LZW.
"""
import os
import shutil
import struct
import sys
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, measured_run, worker_in  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if __name__ == "__main__" else None
WORK = os.path.abspath("work")
W, H = 5000, 4000


def ifd_first(data):
    """A classic little-endian TIFF of PIL's with its directory (and the arrays it points
    at) before the pixel data."""
    at = struct.unpack_from("<I", data, 4)[0]
    n = struct.unpack_from("<H", data, at)[0]
    size = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1}
    tags = []
    for i in range(n):
        tag, kind, count, value = struct.unpack_from("<HHII", data, at + 2 + 12 * i)
        m = size[kind] * count
        tags.append([tag, kind, count, data[value:value + m] if m > 4 else data[at + 10 + 12 * i:at + 14 + 12 * i]])
    get = {t[0]: t for t in tags}
    unpack = lambda e: struct.unpack("<%d%s" % (e[2], "I" if e[1] == 4 else "H"), e[3][:e[2] * size[e[1]]])
    offsets, counts = unpack(get[273]), unpack(get[279])
    head = 10 + 12 * n + 4 + sum((len(t[3]) + 1) & ~1 for t in tags if len(t[3]) > 4) + 4 * len(offsets) + 4
    moved, pixels, pos = [], bytearray(), head
    for o, c in zip(offsets, counts):
        moved.append(pos)
        pixels += data[o:o + c]
        pos += c
    get[273][1], get[273][3] = 4, struct.pack("<%dI" % len(moved), *moved)
    out, extra = bytearray(b"II*\0" + struct.pack("<IH", 8, n)), bytearray()
    for tag, kind, count, value in sorted(tags):
        if len(value) > 4:
            out += struct.pack("<HHII", tag, kind, count, 10 + 12 * n + 4 + len(extra))
            extra += value + b"\0" * (len(value) & 1)
        else:
            out += struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")
    out += b"\0" * 4 + extra
    return bytes(out + b"\0" * (head - len(out)) + pixels)


def shared_strips(bits, samples, comp, photometric, rps, data):
    """A 5000 x 4000 page whose strips of rps rows all point at one copy of data."""
    strips = (H + rps - 1) // rps
    tags = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, samples, bits), (259, 3, 1, comp), (262, 3, 1, photometric),
            (273, 4, strips, 0), (277, 3, 1, samples), (278, 4, 1, rps), (279, 4, strips, len(data))]
    head = 10 + 12 * len(tags) + 4
    arrays_at = head
    bits_at = arrays_at + 8 * strips
    data_at = bits_at + 8
    out = bytearray(b"II*\0" + struct.pack("<IH", 8, len(tags)))
    for tag, kind, count, value in tags:
        if tag == 258 and count > 1:
            value = bits_at
        elif tag == 273:
            value = arrays_at
        elif tag == 279:
            value = arrays_at + 4 * strips
        out += struct.pack("<HHIHH", tag, kind, count, value, 0) if kind == 3 and count == 1 else \
            struct.pack("<HHII", tag, kind, count, value)
    out += b"\0" * 4 + struct.pack("<%dI" % strips, *[data_at] * strips)
    out += struct.pack("<%dI" % strips, *[len(data)] * strips) + struct.pack("<4H", bits, bits, bits, bits)
    return bytes(out + data)


def lzw(data):
    """TIFF LZW (codes MSB first, the width growing one code early) of data."""
    out, acc, bits = bytearray(), 0, 0
    table, nxt, width = {bytes([i]): i for i in range(256)}, 258, 9

    def put(code):
        nonlocal acc, bits
        acc, bits = (acc << width) | code, bits + width
        while bits >= 8:
            bits -= 8
            out.append((acc >> bits) & 0xFF)
            acc &= (1 << bits) - 1

    def grow():
        nonlocal nxt, width
        nxt += 1
        if nxt > (1 << width) - 1 and width < 12:
            width += 1

    put(256)
    w = b""
    for b in data:
        wb = w + bytes([b])
        if wb in table:
            w = wb
            continue
        put(table[w])
        table[wb] = nxt
        grow()
        if nxt >= 4094:
            put(256)
            table, nxt, width = {bytes([i]): i for i in range(256)}, 258, 9
        w = bytes([b])
    put(table[w])
    grow()
    put(257)
    if bits:
        out.append((acc << (8 - bits)) & 0xFF)
    return bytes(out)


def make_files():
    rng = np.random.default_rng(5)
    y, x = np.mgrid[0:H, 0:W]
    base = np.dstack([x * 255 // W, y * 255 // H, (x + y) % 256]).astype(np.int16)
    photo = Image.fromarray(np.clip(base + rng.integers(-24, 24, size=base.shape), 0, 255).astype(np.uint8), "RGB")
    whole, cut = {}, {}
    for name, kind, options in [("lzw.tif", "TIFF", {"compression": "tiff_lzw"}),
                                ("deflate.tif", "TIFF", {"compression": "tiff_deflate"}),
                                ("packbits.tif", "TIFF", {"compression": "packbits"}),
                                ("none.tif", "TIFF", {}),
                                ("baseline.jpg", "JPEG", {"quality": 90}),
                                ("progressive.jpg", "JPEG", {"quality": 90, "progressive": True}),
                                ("photo.png", "PNG", {})]:
        path = os.path.join(WORK, "whole_" + name)
        photo.save(path, kind, **options)
        with open(path, "rb") as f:
            data = f.read()
        if kind == "TIFF":
            data = ifd_first(data)
            with open(path, "wb") as f:
                f.write(data)
        whole[name] = path
        cut["cut_" + name] = data[:len(data) * 6 // 10]
    white = b"\xff" * (W * 3 * 16)
    shared = {"shared_none.tif": shared_strips(8, 3, 1, 2, 16, white),
              "shared_lzw.tif": shared_strips(8, 3, 5, 2, 16, lzw(white)),
              "shared_g4.tif": shared_strips(1, 1, 4, 0, 16, b"\xff\xff"),
              "shared_garbage_lzw.tif": shared_strips(8, 3, 5, 2, 16, bytes(rng.integers(0, 256, 128, dtype=np.uint8)))}
    files = dict(cut, **shared)
    for name, data in files.items():
        with open(os.path.join(WORK, name), "wb") as f:
            f.write(data)
    return whole, files


REFUSED = {"cut_none.tif", "shared_garbage_lzw.tif"}


def rows_as_pil(out_bmp, name, whole):
    """The picture a tool wrote against PIL's reading of the file (the whole file for a cut
    one): for a cut file the top rows PIL reads down to where the data ended and, for a TIFF,
    opaque black below; a shared-strip page whole."""
    got = np.asarray(Image.open(out_bmp).convert("RGB"))
    if not expect(got.shape == (H, W, 3), "%s: a %dx%d picture, got %r" % (name, W, H, got.shape)):
        return
    if name.startswith("shared_"):
        want = np.asarray(Image.open(os.path.join(WORK, name)).convert("RGB"))
        expect((got == want).all(), "%s: the page PIL reads" % name)
        return
    if "progressive" in name:
        return
    want = np.asarray(Image.open(whole[name[len("cut_"):]]).convert("RGB"))
    same = np.all(got == want, axis=(1, 2))
    rows = int(np.argmin(same)) if not same.all() else H
    if "jpg" in name:
        # The JPEG decoder's own rows may differ from PIL's by rounding: compared loosely.
        close = np.all(np.abs(got.astype(int) - want.astype(int)) <= 8, axis=(1, 2))
        rows = int(np.argmin(close)) if not close.all() else H
    expect(H * 4 // 10 <= rows < H, "%s: %d rows from the top as PIL reads them (40 to 99 %%)" % (name, rows))
    if name.endswith(".tif"):
        expect((got[rows + 1:] == 0).all(), "%s: black below the %d rows" % (name, rows))


def tool_runs(whole, files, env):
    tools = os.path.join(BUILD, "tools")
    for name in files:
        path = os.path.join(WORK, name)
        loads = name not in REFUSED
        for label, args, out in [
                ("rastertool", [os.path.join(tools, "rastertool"), "convert", path, "out.bmp"], "out.bmp"),
                ("ieconv -io", [os.path.join(tools, "ieconv"), "-io", path, "out.bmp"], "out.bmp"),
                ("viewtool shot", [os.path.join(tools, "viewtool"), "shot", path, "shot.png"], "shot.png")]:
            out = os.path.join(WORK, out)
            if os.path.exists(out):
                os.remove(out)
            code, seconds, peak, text = measured_run([a if a not in ("out.bmp", "shot.png") else os.path.join(WORK, a)
                                                      for a in args], env, WORK)
            if not expect(code == (0 if loads else 1), "%s %s: exit %d, got %r: %s"
                          % (label, name, 0 if loads else 1, code, text[-200:])):
                continue
            expect(os.path.exists(out) == loads, "%s %s: a picture written: %s" % (label, name, loads))
            if loads and label != "viewtool shot":
                rows_as_pil(out, name, whole)


def worker_runs(files, env):
    with worker_in(BUILD, os.path.join(WORK, "worker"), env) as (proc, host, photos):
        if host is None:
            return
        for name in files:
            src = os.path.join(photos, name)
            shutil.copy(os.path.join(WORK, name), src)
            sink = {"id": "filesink", "targetformat": "image/jpeg",
                    "targetformatoptions": {"image/jpeg": {"quality": 0.9}}}
            reply = host.ask({"task": "apply", "procid": "c1", "recipeSrc": "app://presets/books/oracle/cut.pwk",
                              "source": src, "productID": 1, "options": {"imageSource": "folder"},
                              "recipe": {"items": [{"id": "plenwickfilesource"}, sink]}}, timeout_ms=300000)
            if name in REFUSED:
                expect(reply is not None and reply.get("success") == [] and len(reply.get("failed", [])) == 1,
                       "apply %s: a failed result and no success, got %r" % (name, reply))
                continue
            ok = reply is not None and len(reply.get("success", [])) == 1 and reply.get("failed") == []
            if expect(ok, "apply %s: one result, got %r" % (name, reply)):
                dest = reply["success"][0].get("dest", "")
                expect(os.path.exists(dest) and Image.open(dest).size == (W, H),
                       "apply %s: a %dx%d result at %r" % (name, W, H, dest))


def main():
    os.makedirs(WORK)
    started = time.time()
    whole, files = make_files()
    # Each tool run as a process of its own, without the leak scan's cost.
    env = {k: v for k, v in os.environ.items() if k != "PWK_TOOL_SERVERS"}
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    tool_runs(whole, files, env)
    worker_runs(files, env)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("cut pictures roads: %d files on 4 roads in %.0f s" % (len(files), time.time() - started))


if __name__ == "__main__":
    main()
