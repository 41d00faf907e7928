"""The TIFF reader (through ieconv and rastertool convert) against PIL and libtiff's
tiff2rgba on a corpus made here: ImageMagick sources of every sample layout, rewritten by
tiffcp with every compression, strip height, tiles, planar, big-endian, BigTIFF and bit
order, and a Modified Huffman fax by PIL. Lossless files must match exactly (16-bit
sources within one level, where the tools round differently), JPEG ones by 45 dB PSNR."""
import json
import math
import os
import shutil
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, first_shard, run, scratch_folder, shard, shared_fixture  # noqa: E402

build = os.path.abspath(sys.argv[1])
ieconv = os.path.join(build, "tools", "ieconv")
rastertool = os.path.join(build, "tools", "rastertool")
work = scratch_folder()
# The corpus: made once by the setup entry into the folder the shards share, or here.
corpus, make = shared_fixture()
if corpus is None:
    corpus = work
elif make:
    shutil.rmtree(corpus, ignore_errors=True)
    os.makedirs(corpus)


def path(name):
    """A file of the corpus."""
    return os.path.join(corpus, name)


def scratch(name):
    """A file this entry writes (its own folder: the shards share the corpus)."""
    return os.path.join(work, name)


def read_pam(p):
    data = open(p, "rb").read()
    end = data.index(b"ENDHDR\n") + 7
    head = dict(line.split(" ", 1) for line in data[:end].decode().splitlines()[1:-1])
    w, h = int(head["WIDTH"]), int(head["HEIGHT"])
    return np.frombuffer(data[end:], np.uint8).reshape(h, w, 4)


def ours(src, *opts):
    out = scratch(os.path.basename(src) + ".pam")
    r = run(ieconv, *opts, src, out, check=False)
    params = dict(line.split("=", 1) for line in r.stdout.decode().splitlines() if "=" in line)
    if r.returncode != 0:
        return None, params
    return read_pam(out), params


def pil_rgba(src):
    with Image.open(src) as im:
        return np.asarray(im.convert("RGBA"))


def tiff2rgba(src):
    out = scratch(os.path.basename(src) + ".rgba.tif")
    run("/usr/bin/tiff2rgba", "-c", "none", src, out)
    with Image.open(out) as im:
        return np.asarray(im.convert("RGBA"))


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return math.inf if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def premultiplied(a):
    rgb = a[..., :3].astype(np.uint32) * a[..., 3:4].astype(np.uint32)
    return np.concatenate([(rgb + 127) // 255, a[..., 3:4]], axis=2).astype(np.int32)


def compare(name, got, want, mode, oracle):
    if got is None:
        expect(False, f"{name}: ours failed to read")
        return
    if got.shape != want.shape:
        expect(False, f"{name}: shape {got.shape} vs {oracle} {want.shape}")
        return
    if mode == "jpeg":
        q = psnr(got[..., :3], want[..., :3])
        expect(q >= 45, f"{name}: {q:.1f} dB against {oracle}")
        expect(np.array_equal(got[..., 3], want[..., 3]), f"{name}: alpha differs from {oracle}")
        return
    diff = np.abs(got.astype(np.int32) - want.astype(np.int32))
    limit = 1 if mode == "16" else 0
    expect(int(diff.max()) <= limit, f"{name}: max difference {int(diff.max())} against {oracle} "
                                     f"(first at {np.argwhere(diff > limit)[0].tolist() if diff.max() > limit else ''})")


# ---- sources
cv = "/usr/bin/convert"
cp = "/usr/bin/tiffcp"
cases = []  # (file, comparison mode, compare with tiff2rgba too)


def tcp(src, name, *opts, mode="exact", t2r=True):
    run(cp, *opts, path(src), path(name))
    # libtiff's RGBA interface mixes gray with its alpha in ways of its own: PIL only.
    t2r = t2r and not name.startswith("graya")
    cases.append((name, mode, t2r))


def make_corpus():
    """ImageMagick's sources, each rewritten by tiffcp in every layout; fills cases."""
    run(cv, "-seed", "3", "-size", "97x61", "plasma:fractal", "-depth", "8", "-type", "TrueColor", path("rgb.tif"))
    run(cv, "-seed", "4", "-size", "83x45", "plasma:fractal", "-alpha", "set", "-channel", "A", "-fx", "i/w",
        "+channel", "-depth", "8", "-define", "tiff:alpha=unassociated", path("rgba.tif"))
    run(cv, "-seed", "5", "-size", "71x53", "plasma:fractal", "-colorspace", "gray", "-depth", "8", path("gray.tif"))
    run(cv, "-seed", "6", "-size", "65x40", "plasma:fractal", "-colorspace", "gray", "-depth", "16", path("gray16.tif"))
    run(cv, "-seed", "7", "-size", "59x37", "plasma:fractal", "-depth", "16", "-type", "TrueColor", path("rgb16.tif"))
    # (+dither: no 128 MB dithering table for each palette file)
    run(cv, "+dither", "-seed", "8", "-size", "77x41", "plasma:fractal", "-colors", "200", "-type", "Palette",
        path("pal.tif"))
    run(cv, "+dither", "-seed", "8", "-size", "77x41", "plasma:fractal", "-colors", "16", "-type", "Palette",
        path("pal4.tif"))
    run(cv, "-seed", "9", "-size", "203x67", "plasma:fractal", "-colorspace", "gray", "-threshold", "50%",
        path("bw.png"))
    with Image.open(path("bw.png")) as im:
        im.convert("1").save(path("bw.tif"))
    run(cv, "-seed", "10", "-size", "61x39", "plasma:fractal", "-colorspace", "gray", "-alpha", "set", "-channel", "A",
        "-fx", "j/h", "+channel", "-depth", "8", "-type", "GrayscaleAlpha", path("graya.tif"))
    # A Modified Huffman fax (compression 2) by PIL.
    with Image.open(path("bw.tif")) as im:
        im.convert("1").save(path("mh.tif"), compression="tiff_ccitt")

    for src in ["rgb.tif", "rgba.tif", "gray.tif", "pal.tif", "graya.tif"]:
        stem = src[:-4]
        for comp in ["none", "lzw", "lzw:2", "zip:2", "packbits"]:
            tcp(src, f"{stem}_{comp.replace(':', '')}.tif", "-c", comp)
        tcp(src, f"{stem}_r7.tif", "-c", "lzw", "-r", "7")
        tcp(src, f"{stem}_tiles.tif", "-c", "zip", "-t", "-w", "32", "-l", "16")
        tcp(src, f"{stem}_be.tif", "-c", "lzw:2", "-B")
        tcp(src, f"{stem}_big.tif", "-c", "zip", "-8")
    for src in ["gray16.tif", "rgb16.tif"]:
        stem = src[:-4]
        for comp in ["none", "lzw:2", "zip:2"]:
            tcp(src, f"{stem}_{comp.replace(':', '')}.tif", "-c", comp, mode="16")
        tcp(src, f"{stem}_be.tif", "-c", "lzw:2", "-B", mode="16")
    tcp("rgb.tif", "rgb_sep.tif", "-p", "separate", "-c", "lzw:2")
    tcp("rgb.tif", "rgb_sep_none.tif", "-p", "separate", "-c", "none", "-r", "5")
    for comp in ["none", "lzw", "packbits"]:
        tcp("pal4.tif", f"pal4_{comp}.tif", "-c", comp)
    tcp("rgb.tif", "rgb_jpeg.tif", "-c", "jpeg", "-r", "16", mode="jpeg")
    tcp("rgb.tif", "rgb_jpegr.tif", "-c", "jpeg:r", "-r", "16", mode="jpeg")
    tcp("rgb.tif", "rgb_jpeg_tiles.tif", "-c", "jpeg", "-t", "-w", "32", "-l", "32", mode="jpeg")
    tcp("gray.tif", "gray_jpeg.tif", "-c", "jpeg", "-r", "16", mode="jpeg")
    for comp in ["none", "g3", "g3:2d", "g4", "lzw", "packbits"]:
        tcp("bw.tif", f"bw_{comp.replace(':', '')}.tif", "-c", comp)
    # tiff2rgba keeps the bit order in its output, which PIL cannot read back.
    tcp("bw.tif", "bw_g4_lsb.tif", "-c", "g4", "-f", "lsb2msb", t2r=False)
    tcp("bw.tif", "bw_none_lsb.tif", "-c", "none", "-f", "lsb2msb", t2r=False)
    tcp("bw.tif", "bw_g3_r9.tif", "-c", "g3", "-r", "9")
    tcp("bw.tif", "bw_tiles.tif", "-c", "g4", "-t", "-w", "64", "-l", "32")
    cases.append(("mh.tif", "exact", True))


if make:
    make_corpus()
    if corpus != work:
        with open(path("cases.json"), "w") as f:
            json.dump(cases, f)
        print(f"tiff_corpus: {len(cases)} files made")
        sys.exit(0)
else:
    with open(path("cases.json")) as f:
        cases = [tuple(c) for c in json.load(f)]


def check(case):
    name, mode, t2r = case
    src = path(name)
    got, params = ours(src)
    if not name.startswith("gray16"):  # PIL clips 16-bit gray to 8 bits instead of scaling
        compare(name, got, pil_rgba(src), mode, "PIL")
    if t2r and got is not None:
        want = tiff2rgba(src)
        if name.startswith("rgba"):
            # libtiff's RGBA interface premultiplies unassociated alpha.
            compare(name, premultiplied(got), premultiplied(want), "16", "tiff2rgba")
        else:
            compare(name, got, want, mode if mode != "exact" else "exact", "tiff2rgba")
    with Image.open(src) as im:
        expect(params.get("Width") == str(im.width) and params.get("Height") == str(im.height),
               f"{name}: size {params.get('Width')}x{params.get('Height')} vs {im.width}x{im.height}")


def in_parallel(fn, items):
    """Runs fn over items three at a time in worker processes and gathers their failures.
    Processes, not threads: PIL's libtiff path closes file descriptors of its own, which in
    a shared process could be numbers another thread's subprocess pipes had just taken."""
    with ProcessPoolExecutor(3) as pool:
        for found in pool.map(_failures_of, [(fn.__name__, item) for item in items]):
            failures.extend(found)


def _failures_of(job):
    name, item = job
    start = len(failures)
    globals()[name](item)
    return failures[start:]


cases = shard(cases)
in_parallel(check, cases)

# Several pages, and the tile selection.
if first_shard():
    run(cp, "-c", "lzw", path("rgb.tif"), path("gray.tif"), path("pal.tif"), scratch("pages.tif"))
    for page, src in enumerate(["rgb.tif", "gray.tif", "pal.tif"]):
        got, params = ours(scratch("pages.tif"), "-page", str(page))
        compare(f"pages.tif page {page}", got, pil_rgba(path(src)), "exact", "PIL")
        expect(params.get("Pages") == "3", f"pages.tif: {params.get('Pages')} pages")
    got, params = ours(scratch("pages.tif"), "-page", "3")
    expect(got is None and params.get("Pages") == "3", "a page past the chain must load nothing")
    got, params = ours(path("rgb_tiles.tif"), "-tile", "5")
    with Image.open(path("rgb.tif")) as im:
        full = np.asarray(im.convert("RGBA"))
    # 97 pixels wide in tiles of 32 x 16: four across, so tile 5 is the second of the second row.
    compare("rgb_tiles.tif tile 5", got, full[16:32, 32:64], "exact", "PIL")

# rastertool convert (the worker's loader) reads every corpus file like PIL.
def convert(case):
    name, mode, _ = case
    if name.startswith("gray16"):
        return
    out = scratch(name + ".png")
    r = run(rastertool, "convert", path(name), out, check=False)
    expect(r.returncode == 0, f"rastertool convert {name}: exit {r.returncode}")
    if r.returncode == 0:
        with Image.open(out) as im:
            compare(f"rastertool {name}", np.asarray(im.convert("RGBA")), pil_rgba(path(name)), mode, "PIL")


in_parallel(convert, cases)

if failures:
    sys.exit(f"tiff_corpus: {len(failures)} failures")
print(f"tiff_corpus: ok ({len(cases)} files)")
