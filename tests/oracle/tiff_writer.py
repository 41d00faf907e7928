"""TIFFs of ieconv against libtiff's tools and PIL: every page reads in tiffinfo -D,
tiffdump shows the tags the writer promises, PIL's pixels equal the source (JPEG within
the decoder's rounding of the same stream), and tiffcmp finds no scanline differing from
PIL's uncompressed copy of the page."""
import io
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image, ImageSequence

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures, run, scratch_folder  # noqa: E402

tool = sys.argv[1]
work = scratch_folder()


def path(name):
    return os.path.join(work, name)


def tags(f, page=0):
    """tag number -> (type, values) of one page, by tiffdump."""
    out = run("/usr/bin/tiffdump", f).stdout.decode(errors="replace")
    pages, cur = [], None
    for line in out.splitlines():
        if line.startswith("Directory"):
            cur = {}
            pages.append(cur)
        elif cur is not None and "(" in line and "<" in line:
            num = int(line.split("(")[1].split(")")[0])
            typ = line.split(")")[1].split("(")[0].strip()
            vals = line[line.index("<") + 1:line.rindex(">")]
            cur[num] = (typ, vals)
    return pages[page]


def read_all(f):
    im = Image.open(f)
    frames = []
    for fr in ImageSequence.Iterator(im):
        frames.append(fr.copy())
    return frames


def tiffinfo_ok(f):
    r = run("/usr/bin/tiffinfo", "-D", f, check=False)
    err = r.stderr.decode(errors="replace")
    return r.returncode == 0 and "Error" not in err, err


def tiffcmp_pil(f, frame, name):
    """PIL's uncompressed copy of the page against the page itself, scanline by scanline."""
    ref = path(name + "_pil.tif")
    frame.save(ref, compression="raw")
    r = run("/usr/bin/tiffcmp", "-t", ref, f, check=False)
    expect(r.returncode == 0, f"{name}: tiffcmp finds differing scanlines: {r.stdout.decode()[:200]}")


# Sources.
yy, xx = np.indices((70, 131))
a = ((xx * 2 + yy * 3) % 256).astype(np.uint8)
rgb = np.stack([a, (255 - a).astype(np.uint8), ((xx * 5) % 256).astype(np.uint8)], -1)
Image.fromarray(rgb).save(path("rgb.png"))
Image.fromarray(a).save(path("gray.png"))
Image.fromarray((a.astype(np.uint16) * 256 + 3)).save(path("gray16.png"))
bw = ((xx // 7 + yy // 5) % 2 * 255).astype(np.uint8)
Image.fromarray(bw).convert("1").save(path("bw.png"))
rgba = np.dstack([rgb, ((xx * 2) % 256).astype(np.uint8)])
Image.fromarray(rgba, "RGBA").save(path("rgba.png"))
few = np.zeros((70, 131, 3), np.uint8)
few[:, :40] = (200, 10, 10)
few[:, 40:90] = (10, 200, 10)
few[20:50, :] = (5, 5, 180)
Image.fromarray(few).save(path("few.png"))

photometric = {"rgb": 2, "gray": 1, "gray16": 1, "bw": 1, "rgba": 2, "few": 3}
compression_code = {"none": 1, "lzw": 5, "packbits": 32773, "zip": 32946, "jpeg": 7,
                    "g3": 3, "g3-2d": 3, "g4": 4, "ccitt": 2}

cases = []
for c in ["none", "lzw", "packbits", "zip", "jpeg"]:
    cases.append(("rgb", c, None))
for c in ["none", "lzw", "packbits", "zip"]:
    cases += [("gray", c, None), ("gray16", c, None), ("rgba", c, None), ("few", c, "8"), ("few", c, "4")]
for c in ["none", "g3", "g3-2d", "g4", "ccitt", "lzw", "packbits", "zip"]:
    cases.append(("bw", c, "1"))

for src, comp, bits in cases:
    name = f"{src}_{comp}_{bits or 'own'}"
    out = path(name + ".tif")
    args = [tool, "-compression", comp]
    if bits:
        args += ["-bits", bits]
    r = run(*args, path(src + ".png"), out, check=False)
    expect(r.returncode == 0, f"{name}: ieconv failed: {r.stderr.decode()[:200]}")
    if r.returncode:
        continue
    ok, err = tiffinfo_ok(out)
    expect(ok, f"{name}: tiffinfo -D: {err[:200]}")
    t = tags(out)
    expect(int(t[259][1]) == compression_code[comp], f"{name}: Compression {t[259]}")
    ph = int(t[262][1])
    if comp in ("g3", "g3-2d", "g4", "ccitt"):
        expect(ph == 0, f"{name}: fax pages are WhiteIsZero, got {ph}")
        expect(266 in t and 292 in t or comp == "ccitt", f"{name}: fax tags missing: {sorted(t)}")
    elif comp == "jpeg":
        expect(ph == 6, f"{name}: JPEG photometric {ph}")
    else:
        expect(ph == photometric[src], f"{name}: photometric {ph}")
    expect(int(t[296][1]) == 2, f"{name}: ResolutionUnit {t[296]}")
    if src == "rgb" and comp == "lzw":
        expect(t.get(317, ("", "0"))[1] == "2", f"{name}: LZW on 8-bit RGB brings Predictor 2")
    if src == "rgba" and comp != "zip":
        expect(t[277][1] == "4" and t[338][1] == "2" and 317 not in t, f"{name}: alpha tags {t.get(277)} {t.get(338)}")
    if src == "rgba" and comp == "zip":
        expect(t[277][1] == "3" and 338 not in t, f"{name}: Deflate pages carry no alpha: {t.get(277)}")
    if src == "few":
        expect(320 in t, f"{name}: palette without ColorMap")
        expect(t[258][1] == bits, f"{name}: BitsPerSample {t[258]}")
    rps = int(t[278][1])
    offsets = t[273][1].split()
    expect(rps >= 1 and len(offsets) == -(-70 // rps), f"{name}: {len(offsets)} strips of {rps} rows")

    im = Image.open(out)
    im.load()
    if src == "rgb" and comp == "jpeg":
        # The strip is one JPEG stream: PIL's decoding of the page equals its decoding of
        # the stream within rounding.
        data = open(out, "rb").read()
        off, cnt = int(t[273][1]), int(t[279][1])
        ref = np.asarray(Image.open(io.BytesIO(data[off:off + cnt])).convert("RGB")).astype(int)
        got = np.asarray(im.convert("RGB")).astype(int)
        expect(np.abs(ref - got).max() <= 1, f"{name}: JPEG page differs from its stream by {np.abs(ref - got).max()}")
        continue
    if src == "rgb":
        d = np.abs(np.asarray(im.convert("RGB")).astype(int) - rgb.astype(int)).max()
    elif src == "gray":
        d = np.abs(np.asarray(im).astype(int) - a.astype(int)).max()
    elif src == "gray16":
        d = np.abs(np.asarray(im).astype(int) - (a.astype(int) * 256 + 3)).max()
    elif src == "bw":
        d = np.abs(np.asarray(im.convert("L")).astype(int) - bw.astype(int)).max()
    elif src == "rgba" and comp == "zip":
        d = np.abs(np.asarray(im.convert("RGB")).astype(int) - rgb.astype(int)).max()
    elif src == "rgba":
        d = np.abs(np.asarray(im.convert("RGBA")).astype(int) - rgba.astype(int)).max()
    else:
        d = np.abs(np.asarray(im.convert("RGB")).astype(int) - few.astype(int)).max()
    expect(d == 0, f"{name}: PIL's pixels differ by {d}")
    if src != "gray16":
        tiffcmp_pil(out, im, name)

# Pages: inserted at the front, in the middle and beyond the end, then one deleted.
multi = path("multi.tif")
run(tool, "-compression", "lzw", path("rgb.png"), multi)
run(tool, "-insert", "0", "-compression", "packbits", path("gray.png"), multi)
run(tool, "-insert", "10", "-compression", "g4", "-bits", "1", path("bw.png"), multi)
run(tool, "-insert", "1", "-compression", "zip", path("rgba.png"), multi)
ok, err = tiffinfo_ok(multi)
expect(ok, f"multi: tiffinfo -D: {err[:200]}")
frames = read_all(multi)
expect([f.mode for f in frames] == ["L", "RGB", "RGB", "1"], f"multi: pages {[f.mode for f in frames]}")
if len(frames) == 4:
    expect(np.array_equal(np.asarray(frames[0]), a), "multi: page 0 (gray) pixels")
    expect(np.array_equal(np.asarray(frames[2].convert("RGB")), rgb), "multi: page 2 (rgb) pixels")
r = run(tool, "-delete", "1", multi, check=False)
expect(r.returncode == 0, "delete: ieconv failed")
ok, err = tiffinfo_ok(multi)
expect(ok, f"delete: tiffinfo -D: {err[:200]}")
frames = read_all(multi)
expect([f.mode for f in frames] == ["L", "RGB", "1"], f"delete: pages {[f.mode for f in frames]}")
if len(frames) == 3:
    expect(np.array_equal(np.asarray(frames[1].convert("RGB")), rgb), "delete: kept page pixels")
    expect(np.array_equal(np.asarray(frames[2].convert("L")), bw), "delete: kept fax page pixels")

# Deletion of a page of a big-endian file written by libtiff keeps the others whole.
be = path("be.tif")
Image.fromarray(rgb).save(path("p1.tif"))
Image.fromarray(a).save(path("g1.tif"))
run("/usr/bin/tiffcp", "-B", "-c", "lzw", path("p1.tif"), path("g1.tif"), be)
run(tool, "-delete", "0", be)
frames = read_all(be)
expect(len(frames) == 1 and frames[0].mode == "L" and np.array_equal(np.asarray(frames[0]), a),
       "big-endian delete: the kept page")

if failures:
    print(f"{len(failures)} failed checks")
    sys.exit(1)
print("ok")
