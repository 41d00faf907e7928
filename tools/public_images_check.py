#!/usr/bin/python3
"""Decodes the public test images of a widely used imaging library (PIL's own Tests/images,
from Debian's Pillow source tarball) with the worker and with the image library, and
compares them with PIL.

Usage: /usr/bin/python3 tools/public_images_check.py [BUILD] [--cache DIR] [--only TEXT]
                                                     [--goal PCT] [--jobs N]

BUILD is a build folder holding plenwick-worker and tools/ieconv (default build/ci). The
tarball is downloaded once into the cache folder (default ~/.cache/pwk-public-images) and
its Tests/images extracted there; nothing of it ever enters the repository.

Every TIFF, GIF, ICO/CUR, PCX, Netpbm (PBM/PGM/PPM/PNM/PAM), JPEG 2000, PSD and BMP file,
found by its extension or by its first bytes, is decoded by
  - PIL (the oracle): the first frame, a TIFF turned upright by its orientation, as RGBA;
    a GIF's screen outside the first frame is transparent;
  - the worker: "apply" with the file source, a PNG sink and nothing between;
  - ieconv -io (the image library's front end) to PNG.
Each decode of ours runs under a 10 s limit (--timeout), plus a second per million pixels
for the PNG both roads write; a worker that dies or does not answer, and an
ieconv that is killed by a signal or a sanitizer, counts as a crash or hang. Pixels match
when both have the same size and every channel is within 1 (colour only where PIL's alpha
is above 0, scaled for a small alpha; alpha only where PIL has one); lossy data (JPEG 2000,
JPEG in TIFF, subsampled YCbCr) and CIELab TIFFs (a colour-space conversion) match within a
small mean error. Where PIL differs from
us, ImageMagick's /usr/bin/convert is asked as a second opinion: the file counts as
matching when it agrees with us, and the output says so. Files PIL cannot read only have
to be answered without a crash or hang.

Prints a table per format (files, PIL-readable, matching, mismatching, our errors,
crashes/hangs) for each column, the overall percentages, and one line per mismatch. Exits
1 when the worker column matches fewer than PCT % (default 97) of the PIL-readable files or
anything crashed or hung.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "oracle"))
from oracle_common import DealerHost, start_worker, stop_worker, worker_program  # noqa: E402

URL = "http://deb.debian.org/debian/pool/main/p/pillow/pillow_9.4.0.orig.tar.xz"
TARBALL = "pillow_9.4.0.orig.tar.xz"
TIMEOUT = 10
KEEP = None  # a folder that keeps our PNGs (--keep)
PIL_TIMEOUT = 120  # the oracle is not under test: a slow machine must not lose it a file


def limit(oracle):
    """Seconds our decode of a file may take: TIMEOUT, plus one per million pixels of the
    picture, as both roads also write it as PNG."""
    return TIMEOUT + (oracle[0].shape[0] * oracle[0].shape[1] / 1e6 if oracle[0] is not None else 0)
CONVERT = "/usr/bin/convert"
RECIPE_KEY = "app://presets/books/check/public.pwk"
FORMATS = ["TIFF", "GIF", "ICO/CUR", "PCX", "PNM", "JPEG 2000", "PSD", "BMP"]
EXTENSIONS = {
    "tif": "TIFF", "tiff": "TIFF", "gif": "GIF", "ico": "ICO/CUR", "cur": "ICO/CUR", "pcx": "PCX",
    "pnm": "PNM", "pbm": "PNM", "pgm": "PNM", "ppm": "PNM", "pam": "PNM", "jp2": "JPEG 2000",
    "j2k": "JPEG 2000", "jpc": "JPEG 2000", "jpx": "JPEG 2000", "j2c": "JPEG 2000", "jpf": "JPEG 2000",
    "psd": "PSD", "bmp": "BMP", "dib": "BMP",
}


def images_folder(cache):
    """Downloads and extracts the tarball once; answers the Tests/images folder."""
    os.makedirs(cache, exist_ok=True)
    tarball = os.path.join(cache, TARBALL)
    if not os.path.exists(tarball):
        subprocess.run(["curl", "-sSfL", "-o", tarball + ".part", URL], check=True)
        os.rename(tarball + ".part", tarball)
    folder = os.path.join(cache, "pillow-9.4.0", "Tests", "images")
    if not os.path.isdir(folder):
        with tarfile.open(tarball) as tar:
            members = [m for m in tar.getmembers() if "/Tests/images/" in m.name and (m.isfile() or m.isdir())]
            tar.extractall(cache, members=members)
    return folder


def by_magic(head):
    """The format the first bytes show, or None."""
    if head[:4] in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"):
        return "TIFF"
    if head[:6] in (b"GIF87a", b"GIF89a"):
        return "GIF"
    if head[:4] == b"8BPS":
        return "PSD"
    if head[:12] == b"\0\0\0\x0cjP  \r\n\x87\n" or head[:4] == b"\xff\x4f\xff\x51":
        return "JPEG 2000"
    if len(head) >= 18 and head[:2] == b"BM" and int.from_bytes(head[14:18], "little") in (12, 16, 40, 52, 56, 64,
                                                                                           108, 124):
        return "BMP"
    if len(head) >= 3 and head[0:1] == b"P" and head[1:2] in b"1234567" and head[2:3] in b" \t\r\n#":
        # "P7 332" starts an XV thumbnail, another format.
        return None if head[:6] == b"P7 332" else "PNM"
    if len(head) >= 6 and head[:4] in (b"\0\0\1\0", b"\0\0\2\0") and int.from_bytes(head[4:6], "little") > 0:
        return "ICO/CUR"
    if len(head) >= 4 and head[0] == 0x0A and head[1] in (0, 2, 3, 4, 5) and head[2] in (0, 1) and head[3] in (1, 2, 4,
                                                                                                                 8):
        return "PCX"
    return None


def select(folder):
    """(format, path) of every file to check, in name order."""
    out = []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                head = f.read(32)
            ext = name.rsplit(".", 1)[-1].lower() if "." in name else ""
            fmt = by_magic(head) or EXTENSIONS.get(ext)
            if fmt:
                out.append((fmt, path))
    return out


# As ImageOps.exif_transpose turns a picture upright.
TURNS = {2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180, 4: Image.Transpose.FLIP_TOP_BOTTOM,
         5: Image.Transpose.TRANSPOSE, 6: Image.Transpose.ROTATE_270, 7: Image.Transpose.TRANSVERSE,
         8: Image.Transpose.ROTATE_90}


class Timeout(Exception):
    pass


def _alarm(signum, frame):
    raise Timeout()


def pil_view(fmt, path):
    """(RGBA array, has alpha, lossy) as PIL shows the file, or (None, reason)."""
    signal.signal(signal.SIGALRM, _alarm)
    signal.alarm(PIL_TIMEOUT)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            im = Image.open(path)
            tile = im.tile[0][1] if fmt == "GIF" and im.tile else None
            # Read before load(): a multi-page TIFF lets its file go once loaded.
            orientation = im.getexif().get(0x0112, 1) if fmt == "TIFF" else 1
            lossy = fmt == "JPEG 2000"
            if fmt == "TIFF":
                # CIELab goes through a colour-space conversion whose rounding differs
                # between readers by a few steps.
                lossy = "jpeg" in str(im.info.get("compression", "")) or im.mode in ("YCbCr", "LAB")
            im.load()
            # PIL's TIFF load turns the page upright itself where it knows the tag.
            turn = None if getattr(im, "_tile_orientation", None) else TURNS.get(orientation)
            if turn is not None:
                im = im.transpose(turn)
            alpha = im.mode in ("RGBA", "LA", "PA", "La", "RGBa", "I;16A") or "transparency" in im.info
            rgba = np.asarray(im.convert("RGBA"))
            if tile is not None:
                mask = np.zeros(rgba.shape[:2], bool)
                x0, y0, x1, y1 = tile
                mask[y0:y1, x0:x1] = True
                if not mask.all():
                    rgba = rgba.copy()
                    rgba[~mask, 3] = 0
                    alpha = True
            return rgba, alpha, lossy
    except Timeout:
        return None, "PIL hangs"
    except Exception as e:  # PIL refuses the file
        return None, "%s: %s" % (type(e).__name__, str(e)[:80])
    finally:
        signal.alarm(0)


def compare(ref, alpha, lossy, got):
    """None when got shows what ref shows, else a one-line reason."""
    if got.shape != ref.shape:
        return "size differs: ours %dx%d, PIL %dx%d" % (got.shape[1], got.shape[0], ref.shape[1], ref.shape[0])
    r, g = ref.astype(np.int32), got.astype(np.int32)
    if alpha:
        da = np.abs(r[..., 3] - g[..., 3])
        if lossy and da.mean() > 2 or not lossy and da.max() > 1:
            return "alpha differs: max %d, mean %.2f" % (da.max(), da.mean())
        seen = r[..., 3] > 0
    else:
        seen = np.ones(r.shape[:2], bool)
    dc = np.abs(r[..., :3] - g[..., :3]).max(axis=2)[seen]
    if dc.size == 0:
        return None
    if lossy:
        return None if dc.mean() <= 2.5 else "mean colour error %.2f (max %d)" % (dc.mean(), dc.max())
    # A small alpha scales a rounding of premultiplied colours up.
    allow = 1 + (255 // np.maximum(r[..., 3], 1))[seen] if alpha else 1
    bad = dc > allow
    if bad.any():
        ys, xs = np.nonzero(seen)
        i = int(np.argmax(bad))
        return "max channel diff %d (%d pixels, first at %d,%d)" % (dc.max(), int(bad.sum()), xs[i], ys[i])
    return None


def png_rgba(path):
    im = Image.open(path)
    im.load()
    return np.asarray(im.convert("RGBA"))


def magick_view(fmt, path):
    """ImageMagick's first frame (upright for a TIFF) as RGBA, or None."""
    args = [CONVERT, path + "[0]"] + (["-auto-orient"] if fmt == "TIFF" else []) + ["-depth", "8", "rgba:-"]
    try:
        size = subprocess.run([CONVERT, path + "[0]"] + (["-auto-orient"] if fmt == "TIFF" else [])
                              + ["-format", "%w %h", "info:"], capture_output=True, timeout=30)
        raw = subprocess.run(args, capture_output=True, timeout=30)
        w, h = (int(v) for v in size.stdout.decode().split()[:2])
        return np.frombuffer(raw.stdout, np.uint8).reshape(h, w, 4)
    except Exception:
        return None


class Result:
    def __init__(self):
        self.state = None  # "match", "mismatch", "error", "crash", "answered"
        self.reason = ""
        self.pixels = None


def run_ieconv(ieconv, path, out, env, seconds):
    res = Result()
    try:
        r = subprocess.run([ieconv, "-io", path, out], capture_output=True, timeout=seconds, env=env)
    except subprocess.TimeoutExpired:
        res.state, res.reason = "crash", "hang (no answer in %.0f s)" % seconds
        return res
    err = r.stderr.decode(errors="replace")
    if r.returncode < 0 or "Sanitizer" in err or "runtime error" in err:
        line = next((ln for ln in err.splitlines() if "ERROR" in ln or "runtime error" in ln), "signal %d" % -r.returncode)
        res.state, res.reason = "crash", line.strip()[:140]
        return res
    if r.returncode != 0 or not os.path.exists(out):
        res.state, res.reason = "error", (err.strip().splitlines() or ["exit %d" % r.returncode])[-1][:140]
        return res
    try:
        res.pixels = png_rgba(out)
        if KEEP:
            shutil.copy(out, os.path.join(KEEP, os.path.basename(path) + ".ieconv.png"))
    except Exception as e:
        res.state, res.reason = "error", "unreadable PNG: %s" % e
    return res


class Worker:
    """One plenwick-worker answering "apply" requests; started again after a crash or hang."""

    def __init__(self, build, root, env):
        self.program = worker_program(build, root)
        self.env, self.root = env, root
        self.proc = self.host = None
        self.count = 0

    def start(self):
        self.proc, ports = start_worker(self.program, self.env)
        if ports is None:
            raise RuntimeError("the worker did not start")
        self.host = DealerHost(ports["default"])

    def stop(self):
        if self.host:
            self.host.close()
        stop_worker(self.proc)
        self.proc = self.host = None

    def apply(self, path, seconds):
        if self.proc is None:
            self.start()
        self.count += 1
        folder = os.path.join(self.root, "in", str(self.count))
        os.makedirs(folder)
        src = os.path.join(folder, os.path.basename(path))
        shutil.copy(path, src)
        recipe = {"items": [{"id": "plenwickfilesource"}, {"id": "filesink", "targetformat": "image/png"}]}
        reply = self.host.frames({"task": "apply", "procid": "c%d" % self.count, "recipeSrc": RECIPE_KEY,
                                  "source": src, "productID": 1,
                                  "options": {"processedImageTargetDir": "done", "imageSource": "folder"},
                                  "recipe": recipe}, timeout_ms=int(seconds * 1000))
        res = Result()
        if reply is None:
            dead = self.proc.poll() is not None
            res.state = "crash"
            res.reason = "worker died (exit %s)" % self.proc.returncode if dead else "hang (no answer in %.0f s)" % seconds
            self.stop()
            return res
        try:
            body = json.loads(reply[1])
        except ValueError:
            body = {}
        if len(body.get("success", [])) != 1:
            res.state = "error"
            res.reason = reply[1][:140].decode(errors="replace")
            return res
        try:
            res.pixels = png_rgba(body["success"][0]["dest"])
            if KEEP:
                shutil.copy(body["success"][0]["dest"], os.path.join(KEEP, os.path.basename(path) + ".worker.png"))
        except Exception as e:
            res.state, res.reason = "error", "unreadable PNG: %s" % e
        return res


def judge(res, fmt, path, oracle):
    """Sets res.state from the pixels against PIL (and ImageMagick where PIL differs)."""
    if res.state is not None:
        return
    if oracle[0] is None:
        res.state = "answered"
        return
    ref, alpha, lossy = oracle
    why = compare(ref, alpha, lossy, res.pixels)
    if why is None:
        res.state = "match"
        return
    im = magick_view(fmt, path)
    if im is not None and compare(im, alpha, lossy, res.pixels) is None:
        res.state, res.reason = "match", "PIL differs (%s); ImageMagick agrees with us" % why
        return
    res.state, res.reason = "mismatch", why


def main():
    global TIMEOUT, KEEP
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build", "ci"))
    ap.add_argument("--cache", default=os.path.expanduser("~/.cache/pwk-public-images"))
    ap.add_argument("--only", default="", help="check only paths containing this text")
    ap.add_argument("--goal", type=float, default=97.0)
    ap.add_argument("--jobs", type=int, default=3, help="ieconv runs at once")
    ap.add_argument("--keep", help="a folder to keep our PNGs in (NAME.worker.png, NAME.ieconv.png)")
    ap.add_argument("--timeout", type=float, default=10.0, help="seconds one decode may take")
    args = ap.parse_args()
    TIMEOUT = args.timeout
    if args.keep:
        KEEP = os.path.abspath(args.keep)
        os.makedirs(KEEP, exist_ok=True)
    started = time.time()
    build = os.path.abspath(args.build)
    ieconv = os.path.join(build, "tools", "ieconv")
    folder = images_folder(args.cache)
    files = [(f, p) for f, p in select(folder) if args.only in os.path.relpath(p, folder)]
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    root = tempfile.mkdtemp(prefix="pwk-public-images-")
    try:
        for d in ("tmp", "run", "ieconv"):
            os.makedirs(os.path.join(root, d))
        env.update(TMPDIR=os.path.join(root, "tmp"), XDG_RUNTIME_DIR=os.path.join(root, "run"))
        oracles = [pil_view(f, p) for f, p in files]
        pool = ThreadPoolExecutor(max(1, args.jobs))
        ie_jobs = [pool.submit(run_ieconv, ieconv, p, os.path.join(root, "ieconv", "%d.png" % i), env, limit(o))
                   for i, ((f, p), o) in enumerate(zip(files, oracles))]
        worker = Worker(build, root, env)
        try:
            ours = [worker.apply(p, limit(o)) for (f, p), o in zip(files, oracles)]
        finally:
            worker.stop()
        ie = [j.result() for j in ie_jobs]
        pool.shutdown()
        for results in (ours, ie):
            for (f, p), res, oracle in zip(files, results, oracles):
                judge(res, f, p, oracle)
                res.pixels = None
    finally:
        shutil.rmtree(root, ignore_errors=True)

    def rel(p):
        return os.path.relpath(p, folder)

    ok = True
    for title, results in (("worker (apply)", ours), ("image library (ieconv -io)", ie)):
        print("\n== %s ==" % title)
        print("%-10s %6s %6s %6s %6s %6s %6s" % ("format", "files", "PIL", "match", "differ", "error", "crash"))
        tot = [0] * 6
        for fmt in FORMATS:
            rows = [(r, o) for (f, p), r, o in zip(files, results, oracles) if f == fmt]
            row = [len(rows), sum(o[0] is not None for r, o in rows), sum(r.state == "match" for r, o in rows),
                   sum(r.state == "mismatch" for r, o in rows),
                   sum(r.state == "error" and o[0] is not None for r, o in rows),
                   sum(r.state == "crash" for r, o in rows)]
            tot = [a + b for a, b in zip(tot, row)]
            print("%-10s %6d %6d %6d %6d %6d %6d" % ((fmt,) + tuple(row)))
        print("%-10s %6d %6d %6d %6d %6d %6d" % (("all",) + tuple(tot)))
        share = 100.0 * tot[2] / max(1, tot[1])
        print("matching: %.1f %% of %d PIL-readable files; crashes or hangs: %d" % (share, tot[1], tot[5]))
        for (f, p), r, o in zip(files, results, oracles):
            if r.state in ("mismatch", "crash") or (r.state == "error" and o[0] is not None):
                print("  %-8s %-9s %s: %s" % (r.state, f, rel(p), r.reason))
        for (f, p), r, o in zip(files, results, oracles):
            if r.state == "match" and r.reason:
                print("  magick   %-9s %s: %s" % (f, rel(p), r.reason))
        if title.startswith("worker") and share < args.goal:
            ok = False
        if tot[5]:
            ok = False
    print("\nPIL cannot read (only checked for an answer):")
    for (f, p), o in zip(files, oracles):
        if o[0] is None:
            print("  %-9s %s: %s" % (f, rel(p), o[1]))
    print("\n%d files in %.0f s" % (len(files), time.time() - started))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
