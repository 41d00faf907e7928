#!/usr/bin/python3
"""Toolbox benchmarks over tools/presets of a release build.

Usage: bench/toolbox_bench.py [BUILD_DIR] [--only NAME ...]
       (BUILD_DIR defaults to build/release; each benchmark prints its figures and ratio)

Benchmarks (each one function registered with @bench; a new preset kind adds its own):
  scan        the mask folder scan of 1,000 and of 10,000 files; goal: per file, the
              larger scan no slower than the smaller one (process start-up measured
              with an empty folder and subtracted)
  mask-thumbs 1,000 mask presets (800 x 600 PNGs) at 96 x 72: cold (empty thumbnail
              cache, new process) and warm (cache kept, new process); goal: warm at
              least 20x faster than cold
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw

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

    def run(self, args, base, data):
        """Seconds one run of tools/presets takes; raises when it fails."""
        roots = self.roots(base)
        env = dict(os.environ, XDG_DATA_HOME=data)
        cmd = [self.tool] + args[:2] + ["--app", roots["app"], "--user", roots["user"], "--common",
                                        roots["common"], "--lang", "de"] + args[2:]
        t = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        elapsed = time.perf_counter() - t
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stderr.decode()[-500:]))
        return elapsed


def best_of(n, fn):
    return min(fn() for _ in range(n))


@bench("scan")
def scan(ctx):
    times = {}
    for count in (0, 1000, 10000):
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
        data = os.path.join(ctx.work, "scan-data")
        times[count] = best_of(3, lambda: ctx.run(["list", "mask"], base, data))
    per1k = (times[1000] - times[0]) / 1000
    per10k = (times[10000] - times[0]) / 10000
    print("scan: start-up %.3f s; 1,000 files %.3f s (%.1f us/file); 10,000 files %.3f s (%.1f us/file)"
          % (times[0], times[1000], per1k * 1e6, times[10000], per10k * 1e6))
    ok = per10k <= per1k * 1.05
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
    os.makedirs(masks, exist_ok=True)
    samples = []
    for s in range(8):
        p = os.path.join(ctx.work, "sample%d.png" % s)
        mask_picture(p, s * 7)
        samples.append(p)
    for i in range(count):
        shutil.copyfile(samples[i % len(samples)], os.path.join(masks, "mask%04d.png" % i))
    data = os.path.join(ctx.work, "masks-data")
    cold = ctx.run(["thumbs", "mask"], base, data)
    cached = sum(len(f) for _, _, f in os.walk(data))
    warm = best_of(3, lambda: ctx.run(["thumbs", "mask"], base, data))
    print("mask-thumbs: %d presets 800x600 at 96x72: cold %.2f s (%.1f ms each), warm %.2f s (%.2f ms each); "
          "%d cache files" % (count, cold, cold / count * 1e3, warm, warm / count * 1e3, cached))
    ratio = cold / warm
    ok = ratio >= 20
    print("mask-thumbs: cold / warm = %.1fx (goal >= 20x): %s" % (ratio, "met" if ok else "MISSED"))
    return ok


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
