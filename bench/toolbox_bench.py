#!/usr/bin/python3
"""Toolbox benchmarks over tools/presets of a release build.

Usage: bench/toolbox_bench.py [BUILD_DIR] [--only NAME ...]
       (BUILD_DIR defaults to build/release; each benchmark prints its figures and ratio)

Benchmarks (each one function registered with @bench; a new preset kind adds its own):
  scan        the mask folder scan of 1,000 and of 10,000 files; goal: per file, the
              larger scan no slower than the smaller one (process start-up measured
              with an empty folder and subtracted); each size the median of SCAN_RUNS
              runs taken in turn with the other sizes, after one unmeasured round
  mask-thumbs 1,000 mask presets (800 x 600 PNGs) at 96 x 72: cold (empty thumbnail
              cache, new process) and warm (cache kept, new process); goal: warm at
              least 20x faster than cold
  image-thumbs 1,000 picture presets (1600 x 1200 JPEGs) listed and thumbnailed at
              96 x 72 on one processor, cold and warm, beside `vipsthumbnail -s 96x72!`
              (VIPS_CONCURRENCY=1) on the same files; PNG encoding timed apart (the
              thumbnails written as PNG minus made only); goals: cold within 1.5x of
              vipsthumbnail, warm at least 20x faster than cold

Cold and warm are each the median of RUNS runs, taken in turn (a cold run on an emptied
cache, then a warm run on what it left), and their ratio is that of the work the cache
saves: both have the process start-up (the same command over empty preset folders, median
of RUNS) subtracted, as the scan does. The raw ratio is printed beside it.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw, ImageFilter

BENCHES = []


def bench(name):
    def register(fn):
        BENCHES.append((name, fn))
        return fn
    return register


class Context:
    def __init__(self, build, work):
        self.tool = os.path.join(build, "tools", "presets")
        self.work = work

    def roots(self, base):
        """The three preset roots below base, as tools/presets takes them."""
        paths = {k: os.path.join(base, k) for k in ("app", "user", "common")}
        for p in paths.values():
            os.makedirs(p, exist_ok=True)
        return paths

    def run(self, args, base, data, prefix=()):
        """Seconds one run of tools/presets takes (started through prefix, e.g. taskset);
        raises when it fails."""
        roots = self.roots(base)
        env = dict(os.environ, XDG_DATA_HOME=data)
        cmd = list(prefix) + [self.tool] + args[:2] + ["--app", roots["app"], "--user", roots["user"], "--common",
                                        roots["common"], "--lang", "de"] + args[2:]
        t = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        elapsed = time.perf_counter() - t
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stderr.decode()[-500:]))
        return elapsed


def fill_presets(ctx, folder, count, make, sample, name):
    """count preset files in folder, name % i each, copied from 8 samples that make(path, s)
    draws at sample % s; answers their paths."""
    os.makedirs(folder, exist_ok=True)
    samples = []
    for s in range(8):
        p = os.path.join(ctx.work, sample % s)
        make(p, s)
        samples.append(p)
    files = []
    for i in range(count):
        f = os.path.join(folder, name % i)
        shutil.copyfile(samples[i % len(samples)], f)
        files.append(f)
    return files


RUNS = 3


def cold_and_warm(run, data, empty_base, runs=RUNS):
    """Medians of cold and warm runs of run(data_dir, base) taken in turn, and of the
    start-up (the same command over empty preset folders): (start-up, cold, warm)."""
    colds, warms, starts = [], [], []
    for _ in range(runs):
        starts.append(run(data + "-empty", empty_base))
        shutil.rmtree(data, ignore_errors=True)
        colds.append(run(data, None))
        warms.append(run(data, None))
    return statistics.median(starts), statistics.median(colds), statistics.median(warms)


def cache_ratio(name, startup, cold, warm):
    """Prints the cold / warm ratios (start-up subtracted, and raw); True when the first
    meets the goal."""
    ratio = (cold - startup) / max(warm - startup, 1e-6)
    ok = ratio >= 20
    print("%s: cold / warm, start-up %.3f s subtracted = %.1fx (goal >= 20x): %s; raw %.1fx"
          % (name, startup, ratio, "met" if ok else "MISSED", cold / warm))
    return ok


# The 1,000-file scan is only about as long as the process start-up: with 9 rounds its
# median still moved by a fifth from one run of the benchmark to the next on an idle machine.
SCAN_RUNS = 31


@bench("scan")
def scan(ctx, runs=SCAN_RUNS):
    counts = (0, 1000, 10000)
    bases = {}
    for count in counts:
        base = os.path.join(ctx.work, "scan%d" % count)
        masks = os.path.join(ctx.roots(base)["app"], "bitmapfX", "Masks")
        os.makedirs(masks, exist_ok=True)
        for i in range(count):
            # A hundred files per folder, so that subcategories are made as well.
            folder = os.path.join(masks, "%02d.Set%03d" % (i // 1000, i // 100))
            if i % 100 == 0:
                os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "m%05d.png" % i), "wb") as f:
                f.write(b"x")
        bases[count] = base
    data = os.path.join(ctx.work, "scan-data")
    # One round unmeasured, so that every folder is equally in the file system's caches;
    # then the three sizes in turn, round after round, so that a change of the machine's
    # load falls on all of them alike; each size's median.
    for count in counts:
        ctx.run(["list", "mask"], bases[count], data)
    samples = {count: [] for count in counts}
    for _ in range(runs):
        for count in counts:
            samples[count].append(ctx.run(["list", "mask"], bases[count], data))
    times = {count: statistics.median(samples[count]) for count in counts}
    per1k = (times[1000] - times[0]) / 1000
    per10k = (times[10000] - times[0]) / 10000
    print("scan: medians of %d interleaved runs, load %.2f: start-up %.3f s; 1,000 files %.3f s (%.1f us/file); "
          "10,000 files %.3f s (%.1f us/file)"
          % (runs, os.getloadavg()[0], times[0], times[1000], per1k * 1e6, times[10000], per10k * 1e6))
    ok = per10k <= per1k
    print("scan: per-file ratio 10,000 / 1,000 = %.2f (goal <= 1): %s" % (per10k / per1k, "met" if ok else "MISSED"))
    return ok


def mask_picture(path, seed):
    img = Image.new("L", (800, 600), 0)
    d = ImageDraw.Draw(img)
    d.ellipse([60 + seed % 40, 50, 740, 550 - seed % 30], fill=255)
    for i in range(seed % 9):
        d.line([(0, i * 60), (800, 600 - i * 50)], fill=128, width=9)
    img.convert("RGB").save(path, "PNG")


@bench("mask-thumbs")
def mask_thumbs(ctx, count=1000):
    base = os.path.join(ctx.work, "masks")
    masks = os.path.join(ctx.roots(base)["app"], "bitmapfX", "Masks")
    fill_presets(ctx, masks, count, lambda p, s: mask_picture(p, s * 7), "sample%d.png", "mask%04d.png")
    data = os.path.join(ctx.work, "masks-data")
    empty = os.path.join(ctx.work, "masks-empty")
    startup, cold, warm = cold_and_warm(lambda d, b: ctx.run(["thumbs", "mask"], b or base, d), data, empty)
    cached = sum(len(f) for _, _, f in os.walk(data))
    print("mask-thumbs: %d presets 800x600 at 96x72: start-up %.3f s; cold %.2f s (%.1f ms each), warm %.2f s "
          "(%.2f ms each); %d cache files"
          % (count, startup, cold, (cold - startup) / count * 1e3, warm, (warm - startup) / count * 1e3, cached))
    return cache_ratio("mask-thumbs", startup, cold, warm)


def photo(path, seed):
    """A 1600 x 1200 photo-like JPEG: gradients, shapes and a little noise."""
    img = Image.new("RGB", (1600, 1200), (20 + seed * 9 % 200, 90, 160))
    d = ImageDraw.Draw(img)
    for i in range(12):
        x = (seed * 131 + i * 197) % 1500
        y = (seed * 71 + i * 113) % 1100
        d.ellipse([x, y, x + 200 + i * 10, y + 150 + i * 7], fill=((i * 40) % 255, (seed * 30) % 255, 200 - i * 10))
    img = img.filter(ImageFilter.GaussianBlur(3))
    img.save(path, "JPEG", quality=90)


@bench("image-thumbs")
def image_thumbs(ctx, count=1000):
    base = os.path.join(ctx.work, "images")
    images = os.path.join(ctx.roots(base)["app"], "bitmapfX", "Images")
    files = fill_presets(ctx, images, count, photo, "photo%d.jpg", "photo%04d.jpg")
    one_cpu = ["taskset", "-c", "0"]
    data = os.path.join(ctx.work, "images-data")

    def run_one(args, data_dir):
        return ctx.run(args, base, data_dir, prefix=one_cpu)

    listed = statistics.median(run_one(["list", "image"], os.path.join(ctx.work, "list-data")) for _ in range(RUNS))
    empty = os.path.join(ctx.work, "images-empty")
    startup, cold, warm = cold_and_warm(
        lambda d, b: ctx.run(["thumbs", "image"], b or base, d, prefix=one_cpu), data, empty)
    # The same cold run writing every thumbnail as PNG: the difference is the encoding.
    shutil.rmtree(data, ignore_errors=True)
    out = os.path.join(ctx.work, "image-png")
    cold_png = run_one(["thumbs", "image", out], data)
    png = max(cold_png - cold, 0.0)

    vout = os.path.join(ctx.work, "vips-out")
    os.makedirs(vout, exist_ok=True)
    env = dict(os.environ, VIPS_CONCURRENCY="1")
    t = time.perf_counter()
    # Native vips output, so that no encoder is timed on its side either.
    r = subprocess.run(one_cpu + ["vipsthumbnail", "-s", "96x72!", "-o", os.path.join(vout, "%s.v")] + files,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    vips = time.perf_counter() - t
    if r.returncode != 0:
        raise RuntimeError("vipsthumbnail failed: %s" % r.stderr.decode()[-500:])
    made = cold - listed
    print("image-thumbs: %d presets 1600x1200 at 96x72, one processor: start-up %.3f s; list %.2f s; cold %.2f s "
          "(thumbnails %.2f s, %.1f ms each); warm %.2f s (thumbnails %.3f s); PNG encoding %.2f s (%.2f ms each); "
          "vipsthumbnail %.2f s (%.1f ms each)"
          % (count, startup, listed, cold, made, made / count * 1e3, warm, warm - listed, png, png / count * 1e3,
             vips, vips / count * 1e3))
    ok_vips = cold <= 1.5 * vips
    print("image-thumbs: cold / vipsthumbnail = %.2f (goal <= 1.5): %s" % (cold / vips, "met" if ok_vips else "MISSED"))
    ok_warm = cache_ratio("image-thumbs", startup, cold, warm)
    return ok_vips and ok_warm


def main():
    args = sys.argv[1:]
    only = []
    while "--only" in args:
        i = args.index("--only")
        only.append(args[i + 1])
        del args[i:i + 2]
    build = args[0] if args else "build/release"
    work = tempfile.mkdtemp(prefix="toolbox_bench_")
    try:
        ctx = Context(build, work)
        results = {name: fn(ctx) for name, fn in BENCHES if not only or name in only}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    missed = [n for n, ok in results.items() if not ok]
    print("goals: %s" % ("all met" if not missed else "missed: " + ", ".join(missed)))


main()
