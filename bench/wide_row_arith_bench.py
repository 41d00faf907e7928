#!/usr/bin/python3
"""Time and peak memory of two kinds of small files whose pictures cost more than their data,
on every road, beside another build (--before).

1. A legal fax page of one row of 268,435,455 white pixels (PIL's Group 4 coder, 126 bytes):
   `ieconv -io` (the 1-bit page: 32 MB), `rastertool convert` (the worker's loader: a 32-bit
   picture of 1 GB, written as a 1 GB BMP), `viewtool shot`, and the worker's "apply" (the
   peak of the worker's resident set above its level before the request, and its level once
   idle after it). Goal: the picture and the result, no buffer the row's width sizes (once
   2 to 5 GB a road and 2 GB held by the worker afterwards).
2. Arithmetic-coded JPEG of 16000 x 16000 cut inside its first scan: zero bytes after the scan
   header (294 bytes, sequential and progressive; the decoder read the zeros as data and made
   the whole picture up), and beside them the legal neighbours: a 6000 x 4000 photo from
   cjpeg -arithmetic, whole and cut at 90 % and 60 % (and progressive at 30 %). Goal: the cut
   claims refused in under a second at under 100 MB, the photos loaded.

Usage: wide_row_arith_bench.py [build folder, default build/release] [--before OTHER_BUILD]

Figures (release build, 8 shared processors, 17 Dec 2026), ours against the code before:
  row_g4.tif   ieconv -io      0.3 s     81 MB   (before: 25 s, 2.4 GB)
               rastertool      4.6 s   1107 MB   (1 GB picture and its 1 GB BMP; before: 27 s, 3.9 GB
                                                  under the sanitizers)
               viewtool shot   0.3 s     88 MB   (before: 47 s, 4.5 GB)
               apply (PNG)     2.2 s   1090 MB above the worker, 3 MB held once idle
                                                 (before: 40 s, 4.9 GB, 2.1 GB held)
  zeros_arith.jpg / _prog.jpg  refused in 0.02 s at 18 MB on both roads
                                                 (before: 35 s / 684 MB in ieconv -io, 11.5 s /
                                                  927 MB in the worker; the progressive one loaded)
  photo_arith.jpg whole, cut at 90 % and 60 %, progressive cut at 30 %: loaded in 0.5-0.9 s at
  86-181 MB (before: the cut ones refused).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "oracle"))
from oracle_common import DealerHost, builds_to_compare, measured_run, start_worker, status_kb, stop_worker, worker_program  # noqa: E402

W = 268435455


def arith(w, h, prog, data):
    s = b"\xff\xd8\xff\xdb" + struct.pack(">H", 67) + b"\0" + b"\x08" * 64
    s += b"\xff" + bytes([0xCA if prog else 0xC9]) + struct.pack(">HBHHB", 11, 8, h, w, 1) + b"\x01\x11\x00"
    s += b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00" + (b"\0\0\0" if prog else b"\0\x3f\0")
    return s + data


def make_files(work):
    subprocess.run(["/usr/bin/python3", "-c", "import sys; from PIL import Image; "
                    "Image.new('1', (%d, 1), 0).save(sys.argv[1], compression='group4')" % W,
                    os.path.join(work, "row_g4.tif")], check=True)
    with open(os.path.join(work, "zeros_arith.jpg"), "wb") as f:
        f.write(arith(16000, 16000, False, b"\0" * 200))
    with open(os.path.join(work, "zeros_arith_prog.jpg"), "wb") as f:
        f.write(arith(16000, 16000, True, b"\0" * 200))
    ppm = os.path.join(work, "photo.ppm")
    subprocess.run(["/usr/bin/python3", "-c", """
import numpy as np, sys
h, w = 4000, 6000
y, x = np.mgrid[0:h, 0:w]
rng = np.random.default_rng(1)
b = (128 + 40 * np.sin(x / 37.0) * np.cos(y / 53.0) + rng.integers(0, 40, (h, w))).clip(0, 255)
img = np.dstack([(x * 255) // w, (y * 255) // h, b]).astype(np.uint8)
open(sys.argv[1], 'wb').write(b'P6 %d %d 255\\n' % (w, h) + img.tobytes())
""", ppm], check=True)
    for name, opts in (("photo_arith.jpg", ["-arithmetic"]), ("photo_arith_prog.jpg", ["-arithmetic", "-progressive"])):
        with open(os.path.join(work, name), "wb") as f:
            subprocess.run(["/usr/bin/cjpeg", "-quality", "85"] + opts + [ppm], stdout=f, check=True)
    os.remove(ppm)
    for name, share in (("photo_arith.jpg", 0.9), ("photo_arith.jpg", 0.6), ("photo_arith_prog.jpg", 0.3)):
        data = open(os.path.join(work, name), "rb").read()
        with open(os.path.join(work, "%s_cut%d.jpg" % (name[:-4], share * 100)), "wb") as f:
            f.write(data[:int(len(data) * share)])


def tools(build, work):
    t = os.path.join(build, "tools")
    out, shot = os.path.join(work, "out.bmp"), os.path.join(work, "shot.png")
    runs = []
    for name in ("row_g4.tif", "zeros_arith.jpg", "zeros_arith_prog.jpg", "photo_arith.jpg", "photo_arith_cut90.jpg",
                 "photo_arith_cut60.jpg", "photo_arith_prog_cut30.jpg"):
        path = os.path.join(work, name)
        roads = [("ieconv -io", [os.path.join(t, "ieconv"), "-io", path, out]),
                 ("rastertool", [os.path.join(t, "rastertool"), "convert", path, out])]
        if name.startswith("row"):
            roads.append(("viewtool shot", [os.path.join(t, "viewtool"), "shot", path, shot]))
        for label, args in roads:
            code, seconds, peak, _ = measured_run(args, dict(os.environ), work, limit=600)
            runs.append((name, label, code, seconds, peak))
            for f in (out, shot):
                if os.path.exists(f):
                    os.remove(f)
    return runs


def worker_apply(build, work):
    root = tempfile.mkdtemp(dir=work)
    program = worker_program(build, root)
    env = dict(os.environ, TMPDIR=os.path.join(root, "tmp"), XDG_RUNTIME_DIR=os.path.join(root, "tmp"),
               XDG_CONFIG_HOME=os.path.join(root, "config"))
    proc, ports = start_worker(program, env)
    if ports is None:
        return None
    host = DealerHost(ports["default"])
    src = os.path.join(work, "row_g4.tif")
    request = {"task": "apply", "procid": "b1", "recipeSrc": "app://presets/books/bench/row.pwk", "source": src,
               "productID": 1, "options": {"imageSource": "folder"},
               "recipe": {"items": [{"id": "plenwickfilesource"}, {"id": "filesink", "targetformat": "image/png"}]}}
    try:
        time.sleep(3)
        with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
            f.write("5")
        before = status_kb(proc.pid, "VmRSS")
        started = time.time()
        host.ask(request, timeout_ms=600000)
        seconds = time.time() - started
        grew = (status_kb(proc.pid, "VmHWM") - before) / 1024.0
        time.sleep(5)
        held = (status_kb(proc.pid, "VmRSS") - before) / 1024.0
        return seconds, grew, held
    finally:
        host.close()
        stop_worker(proc)


def main():
    builds = builds_to_compare(sys.argv[1:], os.path.join(REPO, "build", "release"))
    work = tempfile.mkdtemp()
    try:
        make_files(work)
        results = {label: (tools(b, work), worker_apply(b, work)) for label, b in builds}
        print("%-28s %-14s" % ("file", "road") + "".join("  %-26s" % label for label, _ in builds))
        for i, (name, road, *_rest) in enumerate(results["ours"][0]):
            line = "%-28s %-14s" % (name, road)
            for label, _ in builds:
                _, _, code, seconds, peak = results[label][0][i]
                line += "  exit %d %7.2f s %8.1f MB" % (code, seconds, peak)
            print(line)
        for label, _ in builds:
            a = results[label][1]
            if a:
                print("apply row_g4.tif (%s): %.1f s, %.0f MB above the worker's level, %.0f MB held after idle"
                      % (label, a[0], a[1], a[2]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
