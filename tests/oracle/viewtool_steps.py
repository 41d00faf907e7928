# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool steps: ordinary sequences on a real image view (layers and selections, loads,
printing, edits inside a selection, the canvas's pens, clipboard bitmaps, colour reduction,
layer lenses and grips, parameters by name, wide polygon fills) and the drag tool's format
names, each run under the build's sanitizers and checked against what the sequence must
give: pictures and files written here with PIL, struct and OpenCV, sizes from the closed
form of the largest upright rectangle, pixel values worked out here."""
import math
import os
import re
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures  # noqa: E402

build = Path(sys.argv[1])
viewtool = build / "tools" / "viewtool"
dragdrop = build / "tools" / "dragdrop"
tmp = os.getcwd()  # the work folder the shell script made and removes


def path(name):
    return os.path.join(tmp, name)


def steps(script):
    """Runs the steps; returns (exit code, {step: what the view printed after it}, output)."""
    r = subprocess.run([str(viewtool), "steps", script], capture_output=True, text=True)
    expect(r.returncode in (0, 1), f"viewtool steps '{script}' ended with {r.returncode}: {r.stderr[-2000:]}")
    lines = {}
    for line in r.stdout.splitlines():
        step, _, rest = line.partition(": ")
        lines[step] = rest
    return r.returncode, lines, r.stdout


def whole(out, script):
    """Every line shows the current layer's own bitmap in the view."""
    for line in out.splitlines():
        expect("(its bitmap)" in line, f"'{script}': {line}")


def selection(text):
    m = re.search(r"selection (\d+),(\d+)-(\d+),(\d+)", text)
    return tuple(int(v) for v in m.groups()) if m else None


# ---- Layer operations while a selection exists: the view stays whole, paints, and the
# selection either stays on a layer that still exists or goes.
P = path("frame.png")
for script, step in (("image 60 40; layer 30 20 5 5; select 2 2 12 10; remove current", "remove current"),
                     ("image 60 40; layer 30 20 5 5; select 2 2 12 10; clear-layers", "clear-layers"),
                     ("image 60 40; layer 30 20 5 5; select 2 2 12 10; merge 0 1", "merge 0 1"),
                     ("image 60 40; layer 30 20 5 5; layer 10 10 1 1; select 1 1 5 5; merge-all", "merge-all"),
                     (f"image 60 40; layer 30 20 5 5; select 2 2 12 10; save-layers {path('l.lyr')}; "
                      f"load-layers {path('l.lyr')}", f"load-layers {path('l.lyr')}"),
                     ("image 60 40; layer 30 20 5 5; select 2 2 12 10; assign", "assign")):
    rc, lines, out = steps(script + f"; paint {P}")
    expect(rc == 0, f"'{script}' failed: {out}")
    whole(out, script)
    expect(step in lines and "error" not in lines[step], f"'{script}': {lines.get(step)}")
    expect(Image.open(P).size == (200, 150), f"'{script}': frame {Image.open(P).size}")
    os.remove(P)
rc, lines, out = steps("image 60 40; layer 30 20 5 5; select 2 2 12 10; remove current")
expect(lines.get("remove current", "").startswith("layers 1 current 0"), f"remove current: {lines.get('remove current', '')}")

# A state round trip brings its selection back; a cut state fails, leaves the view whole and
# keeps the selection it had (not the failed state's).
S = path("state.ies")
rc, lines, out = steps(f"image 60 40; layer 30 20 5 5; select 2 2 12 10; save-state {S}; deselect; "
                       f"load-state {S}")
expect(rc == 0, f"state round trip: {out}")
whole(out, "state round trip")
expect(selection(lines.get(f"load-state {S}", "")) == selection(lines.get("select 2 2 12 10", "")),
       f"state round trip: {lines.get(f'load-state {S}', '')}")
rc, lines, out = steps(f"image 60 40; layer 30 20 5 5; select 2 2 12 10; save-state {S}; select 1 1 3 3; "
                       f"cut {S} 40; load-state {S}; paint {P}")
expect(rc == 1 and "error" in lines.get(f"load-state {S}", ""), f"cut state: {out}")
whole(out, "cut state")
expect(selection(lines.get(f"load-state {S}", "")) == selection(lines.get("select 1 1 3 3", "")),
       f"cut state: {lines.get(f'load-state {S}')}")
expect(os.path.exists(P), "cut state: the view paints after the failed load")

# ---- A cut or damaged layers file or view state is refused whole: the open document keeps
# every layer it had (the file's own two layers are not half read either).
A = path("a.lyr")
rc, lines, out = steps(f"image 60 40; layer 20 10 3 3; save-layers {A}")
expect(rc == 0 and os.path.getsize(A) > 200, f"save-layers: {out}")
with open(A, "rb") as f:
    saved = f.read()
for keep in (len(saved) // 2, len(saved) - 1, 30):
    with open(A, "wb") as f:
        f.write(saved)
    rc, lines, out = steps(f"image 60 40; layer 30 20 5 5; layer 8 8 1 1; current 1; select 2 2 12 10; "
                           f"cut {A} {keep}; load-layers {A}; paint {P}")
    got = lines.get(f"load-layers {A}", "")
    expect(rc == 1 and "error" in got and "then layers 3 current 1 (its bitmap) image 30x20" in got
           and selection(got) == selection(lines.get("select 2 2 12 10", "")), f"cut layers file at {keep}: {got}")
    whole(out, f"cut layers file at {keep}")
rc, lines, out = steps(f"image 60 40; layer 30 20 5 5; save-state {S}")
rc, lines, out = steps(f"image 60 40; layer 30 20 5 5; layer 8 8 1 1; cut {S} {os.path.getsize(S) // 2}; "
                       f"load-state {S}")
got = lines.get(f"load-state {S}", "")
expect(rc == 1 and "then layers 3 current 2 (its bitmap)" in got, f"cut state: {got}")

# ---- What the view writes it reads: a lens rate that is not a finite number is refused
# where it is set, so the saved document opens again with the lens it had.
rc, lines, out = steps(f"image 60 40; layer 40 30 5 5; magnify 1 3; magnify 1 inf; magnify 1 nan; save-layers {A}; "
                       f"load-layers {A}; swap-magnify 0 1")
expect("error" in lines.get("magnify 1 inf", "") and "error" in lines.get("magnify 1 nan", ""), out)
expect("error" not in lines.get(f"load-layers {A}", "x") and lines.get(f"load-layers {A}", "").startswith("layers 2"), out)
expect(lines.get("swap-magnify 0 1", "").endswith("layer 1 lens off rate 2 rectangle from the canvas")
       and "layer 0 lens on rate 3 ellipse" in lines.get("swap-magnify 0 1", ""), out)

# ---- List merges: a bad list (an index twice, one past the list, a pair past the image
# limit) is refused and leaves the layers; a good one merges in list order.
base = "image 60 40; layer 10 10 5 5; layer 10 10 20 20; layer 4 4 2147483000 0; current 2"
for bad in ("merge-list 1 2 2", "merge-list 1 2 9", "merge-list 1 2 3", "merge-list 3 1"):
    rc, lines, out = steps(f"{base}; {bad}; paint {P}")
    got = lines.get(bad, "")
    expect(rc == 1 and "error" in got and "then layers 4 current 2 (its bitmap) image 10x10" in got, f"{bad}: {got}")
    whole(out, bad)
rc, lines, out = steps(f"{base}; merge-list 2 1; merge-list 1")
# 10 x 10 at (5, 5) and at (20, 20): 25 x 25 from (5, 5), in the place of layer 2 (now 1).
expect(lines.get("merge-list 2 1", "").startswith("layers 3 current 1 (its bitmap) image 25x25"), out)
expect(lines.get("merge-list 1", "").startswith("layers 3 current 1"), out)
rc, lines, out = steps("image 60 40; layer 10 10 5 5; layer 10 10 20 20; merge-list")
expect(lines.get("merge-list", "").startswith("layers 1 current 0 (its bitmap) image 60x40"), out)

# ---- Undo of layers: the layer records bring back the settings (and, for the full layer,
# the current layer's pixels); the whole layers file brings back the list.
rc, lines, out = steps("image 60 40; layer 10 10 5 5; save-undo layer; rotate 30; undo; "
                       "save-undo full-layer; image 30 20; undo; save-undo layers; layer 4 4 0 0; undo")
expect(rc == 0, out)
expect(lines.get("undo", "").startswith("layers 2 current 1"), out)
undos = [line for line in out.splitlines() if line.startswith("undo: ")]
expect(len(undos) == 3 and undos[0].endswith("undo entries 0; current layer at 5,5 rotation 0")
       and "image 10x10" in undos[1] and undos[2].startswith("undo: layers 2 current 1"), out)

# ---- Hostile numbers reach no undefined behaviour: the sanitizers would end the run or
# report on the error stream.
for script in ("rotate -1e308; grips bdiagonal", f"image 60 40; layer 20 20 4 4; rotate 1e308 0.5 0.5; grips cross; paint {P}",
               f"layer 10 10 2147483647 -2147483648; select 0 -1 30 2; paint {P}",
               "layer 10 10 -2147483648 2147483647; select -5 -5 30 30; grips solid",
               "image 0 0; rotate-crop 30", "image 40 40; format ie8g; fill FF0000",
               "image 40 40; format ie1g; fill FFFFFF; rotate-crop 10", "image 40 30; preview -2147483648; preview 0"):
    r = subprocess.run([str(viewtool), "steps", script], capture_output=True, text=True)
    expect(r.returncode == 0 and "runtime error" not in r.stderr and "Sanitizer" not in r.stderr,
           f"'{script}': {r.returncode} {r.stdout[-800:]} {r.stderr[-1500:]}")
# A fill in another pixel format fills every pixel in that format: the ramp is gone.
for fmt in ("ie8g", "ie32RGB", "ie1g", "ie48RGB"):
    rc, lines, out = steps(f"image 40 40; format {fmt}; fill FFFFFF; rotate-crop 0")
    expect(rc == 0 and lines.get("rotate-crop 0", "").endswith("image 40x40 no selection pixels unlike the picture 0"),
           f"fill in {fmt}: {out}")
rc, lines, out = steps("image 0 0; rotate-crop 30")
expect(lines.get("rotate-crop 30", "").endswith("pixels unlike the picture 0"), out)
rc, lines, out = steps("image 40 30; preview -2147483648")
expect(lines.get("preview -2147483648", "").endswith("preview 0x0"), out)

# ---- Post frames to a destroyed view.
rc, lines, out = steps("image 40 30; post-frames-destroy")
expect(rc == 0 and lines.get("post-frames-destroy", "").endswith("links 1, after the target went 0"), out)

# ---- Print previews and print places.
rc, lines, out = steps("image 40 30; preview 24000; preview 300; print 0.5 0.25 1 1; print-pos 0.5 0.25 1 1; "
                       "print nan nan nan nan; print 0 0 inf 1e308; image 0 0; print-fit; print 0 0 1 1")
expect(rc == 0, out)
expect(lines.get("preview 24000", "").endswith("preview 0x0"), f"preview 24000: {lines.get('preview 24000', '')}")
m = re.search(r"preview (\d+)x(\d+)$", lines.get("preview 300", ""))
expect(m is not None and 0 < int(m.group(1)) <= 300 and 0 < int(m.group(2)) <= 300, f"preview 300: {lines.get('preview 300', '')}")
# 0.5 and 0.25 inches at 100 dpi, one inch square: dots 50..149 and 25..124.
expect(lines.get("print 0.5 0.25 1 1", "").endswith("page inked 50,25-149,124 (10000 pixels)"), lines.get("print 0.5 0.25 1 1", ""))
# At the canvas's own resolution d: from (d/2, d/4), d dots square.
m = re.search(r"page inked (\d+),(\d+)-(\d+),(\d+) ", lines.get("print-pos 0.5 0.25 1 1", ""))
expect(m is not None and int(m.group(3)) - int(m.group(1)) + 1 == 2 * int(m.group(1)) == 4 * int(m.group(2))
       and int(m.group(4)) - int(m.group(2)) + 1 == 2 * int(m.group(1)), lines.get("print-pos 0.5 0.25 1 1"))
for step in ("print nan nan nan nan", "print 0 0 inf 1e308", "print-fit", "print 0 0 1 1"):
    expect(lines.get(step, "").endswith("page nothing inked"), f"{step}: {lines.get(step)}")

# ---- Edits inside a selection change exactly the selected pixels, in every format.
for fmt in ("ie32RGB", "ie24RGB", "ie8g", "ie48RGB"):
    rc, lines, out = steps(f"image 60 40; fill 000000; format {fmt}; select 10 10 30 20; masked-fill FFFFFF")
    x1, y1, x2, y2 = selection(lines.get("select 10 10 30 20", ""))
    want = f"changed {(x2 - x1 + 1) * (y2 - y1 + 1)} pixels inside the selection's box, 0 outside"
    expect(rc == 0 and lines.get("masked-fill FFFFFF", "").endswith(want), f"{fmt}: {lines.get('masked-fill FFFFFF')}")

# ---- Loads: on the view's thread, with the picture's resolution.
png72 = path("dpi72.png")
Image.fromarray(np.random.default_rng(3).integers(0, 256, (30, 40, 3), dtype=np.uint8)).save(png72, dpi=(72, 72))
rc, lines, out = steps(f"image 10 10; dpi; load {png72}; dpi; image 10 10; async-load {png72}; dpi")
expect(rc == 0, out)
expect(lines.get("dpi", "").endswith("dpi 72x72"), f"dpi after the loads: {lines.get('dpi', '')}")
m = re.search(r"on the main thread (\d+), on the I/O thread (\d+)", lines.get(f"async-load {png72}", ""))
expect(m is not None and int(m.group(1)) >= 1 and int(m.group(2)) == 0, f"async load: {lines.get(f'async-load {png72}', '')}")

# ---- The cell renderer past 16-bit coordinates: the whole rectangle, wide and tall.
rc, lines, out = steps("image 4 4; cells 40000 3 32760 0 39998.5 2; cells 3 40000 0 32760 2 39998.5")
expect(lines.get("cells 40000 3 32760 0 39998.5 2", "").endswith(
    f"painted 32760,0-39998,1, {(39998 - 32767) * 2} pixels past column or row 32767"), out)
expect(lines.get("cells 3 40000 0 32760 2 39998.5", "").endswith(
    f"painted 0,32760-1,39998, {(39998 - 32767) * 2} pixels past column or row 32767"), out)

# ---- Canvas pens.
rc, lines, out = steps("image 4 4; pens")
pens = lines.get("pens", "")
expect(rc == 0, out)
expect("new pen mode copy;" in pens, pens)
expect(f"not line over 123456 gives {~0x123456 & 0xFFFFFF:06X}, beside it 123456;" in pens, pens)
m = re.search(r"dashed line of 2e9 pixels: (\d+) inked, (\d+) gaps, longest dash (\d+);", pens)
expect(m is not None and int(m.group(1)) >= 55 and int(m.group(2)) >= 15 and int(m.group(3)) <= 4, pens)
tile = ["FF0000", "0000FF"]  # the 2 x 1 brush bitmap, red then blue, tiled from x = 0
want = " ".join(tile[x % 2] if 2 <= x < 8 else "FFFFFF" for x in range(10))
expect(f"brush bitmap row 1: {want};" in pens, pens)
expect("right-to-left TextRect of Lwk is Lwk drawn left to right one pixel on, is not kwL, and is not Lwk in place;"
       in pens, pens)
expect(pens.endswith("grid pen mode not"), pens)

# ---- Callback handles are never reused: run without the address sanitizer's quarantine,
# so freed memory is given out again at once as in a release build.
quarantine_off = ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + quarantine_off)
r = subprocess.run([str(viewtool), "steps", "image 4 4; callbacks"], capture_output=True, text=True, env=env)
m = re.search(r"stale handle (\d+), new (\d+); in 64 rounds the new callback was called (\d+) time\(s\), (\d+) "
              r"registration", r.stdout)
expect(r.returncode == 0 and m is not None and m.group(1) != m.group(2) and m.group(3) == "64" and m.group(4) == "0",
       f"callbacks: {r.stdout} {r.stderr[-800:]}")


# ---- DIBs: a colour table at 16 and 24 bits is skipped, 32-bit bit fields follow their masks.
def bmp(name, w, h, bits, rows, table=b"", masks=None, compression=0):
    """A bottom-up BMP: rows (top first) of packed pixel bytes, an optional colour table
    (biClrUsed entries) and BI_BITFIELDS masks after a 40-byte header."""
    pad = lambda r: r + b"\0" * (-len(r) % 4)  # noqa: E731
    data = b"".join(pad(r) for r in reversed(rows))
    extra = (struct.pack("<3I", *masks) if masks else b"") + table
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, len(data), 2835, 2835, len(table) // 4, 0)
    off = 14 + len(info) + len(extra)
    with open(path(name), "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off) + info + extra + data)
    return path(name)


colours = [[(200, 30, 90), (10, 250, 40), (0, 0, 255)], [(255, 255, 0), (1, 2, 3), (128, 64, 32)]]
table = bytes([9, 9, 9, 0, 200, 100, 50, 0])
cases = [
    ("t24.bmp", 24, [b"".join(bytes((b, g, r)) for r, g, b in row) for row in colours], table, None, 0,
     colours),
    # 5-5-5: each 8-bit value keeps its top five bits, shown as the desktop shows them (v5 << 3).
    ("t16.bmp", 16, [b"".join(struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3) for r, g, b in row)
                     for row in colours], table, None, 0,
     [[tuple((c >> 3) << 3 for c in px) for px in row] for row in colours]),
    # Red in the low byte, blue in the third (x, b, g, r from the top byte down).
    ("xbgr.bmp", 32, [b"".join(struct.pack("<I", r | g << 8 | b << 16) for r, g, b in row) for row in colours],
     b"", (0x000000FF, 0x0000FF00, 0x00FF0000), 3, colours),
    # Red, green, blue in the three high bytes, the low one unused.
    ("rgbx.bmp", 32, [b"".join(struct.pack("<I", r << 24 | g << 16 | b << 8) for r, g, b in row) for row in colours],
     b"", (0xFF000000, 0x00FF0000, 0x0000FF00), 3, colours),
]
for name, bits, rows, tab, masks, comp, want in cases:
    f = bmp(name, 3, 2, bits, rows, tab, masks, comp)
    rc, lines, out = steps(f"image 4 4; paste-dib {f}")
    text = " / ".join(" ".join(f"{r:02X}{g:02X}{b:02X}" for r, g, b in row) for row in want)
    expect(rc == 0 and lines.get(f"paste-dib {f}", "").endswith(f"dib of {bits} bits, pixels {text}"),
           f"{name}: {lines.get(f'paste-dib {f}')}, want {text}")
    if name in ("t24.bmp", "rgbx.bmp"):  # layouts PIL reads
        got = np.array(Image.open(f).convert("RGB")).tolist()
        expect(got == [[list(p) for p in row] for row in want], f"{name}: PIL reads {got}")

# ---- Parameters by name: ABORTING is the owner's flag; an AVI loaded by name is an AVI.
rc, lines, out = steps("image 4 4; aborting 1; param ABORTING; param ABORTING 0; aborting")
expect(lines.get("param ABORTING", "").endswith("ABORTING = 1"), out)
expect(lines.get("aborting", "").endswith("the component's flag 0"), out)
import cv2  # noqa: E402

avi = path("clip.avi")
w = cv2.VideoWriter(avi, cv2.VideoWriter_fourcc(*"MJPG"), 5, (8, 6))
for i in range(3):
    w.write(np.full((6, 8, 3), 60 * i, np.uint8))
w.release()
rc, lines, out = steps(f"image 4 4; load {avi}; param FILETYPE")
detected = subprocess.run([str(build / "tools" / "ieconv"), "detect", avi], capture_output=True, text=True)
kind = detected.stdout.split("\t")[0] if detected.returncode == 0 else "?"
expect(kind not in ("0", "-", "?") and lines.get("param FILETYPE", "").endswith(f"FILETYPE = {kind}"),
       f"AVI: {lines.get('param FILETYPE')}, the content says {detected.stdout!r}")


# ---- Rotate and crop: the largest upright rectangle inside the turned picture, no background.
def largest(w, h, deg):
    """The closed form of the largest axis-aligned rectangle inside a w x h rectangle turned
    by deg degrees."""
    a = math.radians(deg)
    s, c = abs(math.sin(a)), abs(math.cos(a))
    long_side, short_side = max(w, h), min(w, h)
    if short_side <= 2 * s * c * long_side or abs(s - c) < 1e-10:
        x = 0.5 * short_side
        return (x / s, x / c) if w >= h else (x / c, x / s)
    c2 = c * c - s * s
    return (w * c - h * s) / c2, (h * c - w * s) / c2


turns = ((400, 300, 10), (400, 300, 38), (400, 300, 45), (400, 300, 60), (400, 400, 45), (300, 400, 80))
rc, lines, out = steps("; ".join(f"image {w} {h}; fill 808080; rotate-crop {deg}" for w, h, deg in turns))
results = [line for line in out.splitlines() if line.startswith("rotate-crop ")]
expect(rc == 0 and len(results) == len(turns), out)
for (w, h, deg), line in zip(turns, results):
    m = re.search(r"image (\d+)x(\d+) .*pixels unlike the picture (\d+)$", line)
    ew, eh = largest(w, h, deg)
    expect(m is not None and ew - 4 <= int(m.group(1)) <= ew + 1 and eh - 4 <= int(m.group(2)) <= eh + 1
           and m.group(3) == "0", f"{w}x{h} at {deg}: {line}, closed form {ew:.1f}x{eh:.1f}")

# ---- The neural quantiser's sampling factor: halves go to the even neighbour.
sizes = ((380, 200), (100, 100))
rc, lines, out = steps("; ".join(f"image {w} {h}; quantize 256" for w, h in sizes))
results = [line for line in out.splitlines() if line.startswith("quantize ")]
expect(rc == 0 and len(results) == len(sizes), out)
for (w, h), line in zip(sizes, results):
    n = w * h
    factor = min(30, max(1, round((13 * n - 26000) / 148000 + 2)))  # round() is half to even
    expect(line.endswith(f"neural network over {n} pixels, sampling factor {factor}"), f"{w}x{h}: {line}")

# ---- Layer lenses swap whole; grips follow the brush style.
rc, lines, out = steps("image 60 40; layer 40 30 5 5; magnify 1 3; swap-magnify 0 1")
expect(lines.get("swap-magnify 0 1", "").endswith("layer 0 lens on rate 3 ellipse from the background layer; "
                                          "layer 1 lens off rate 2 rectangle from the canvas"), out)
rc, lines, out = steps("image 60 40; layer 40 30 5 5; grips solid; grips clear; grips cross; grips vertical")
for style, covers in (("solid", lambda x, y: True), ("clear", lambda x, y: False),
                      ("cross", lambda x, y: y % 8 == 0 or x % 8 == 0), ("vertical", lambda x, y: x % 8 == 0)):
    m = re.search(r"first grip (-?\d+),(-?\d+)-(-?\d+),(-?\d+): (\d+) of (\d+) inner", lines.get(f"grips {style}", ""))
    expect(m is not None, lines.get(f"grips {style}", ""))
    if m:
        l, t, r, b = (int(v) for v in m.groups()[:4])
        want = sum(covers(x, y) for y in range(t + 1, b) for x in range(l + 1, r))
        expect(int(m.group(5)) == want and int(m.group(6)) == (r - l - 1) * (b - t - 1),
               f"grips {style}: {lines.get(f'grips {style}', '')}, want {want}")

# ---- The preview keys: a user filter's value at row r, column c is key 00 + 3r + c.
rc, lines, out = steps("image 4 4; preview-keys USERFILTER_VALUES00 userfilter_values12 USERFILTER_DIVISOR H X")
m = re.search(r"(\d+) keys, USERFILTER_VALUES00 (-?\d+), userfilter_values12 (-?\d+), USERFILTER_DIVISOR (-?\d+), "
              r"H (-?\d+), X (-?\d+)$", lines.get("preview-keys USERFILTER_VALUES00 userfilter_values12 "
                                                  "USERFILTER_DIVISOR H X", ""))
expect(m is not None, out)
if m:
    n, v00, v12, div, hkey, xkey = (int(v) for v in m.groups())
    expect(0 <= v00 and v12 == v00 + 5 and div == v00 + 9 and div < n and hkey == -1 and xkey == -1, out)

# ---- Drag scripts name the platform's formats: a target accepting CF_HDROP takes files.
if dragdrop.exists():
    photo = path("drag.jpg")
    Image.new("RGB", (4, 4), (1, 2, 3)).save(photo)
    for name, result in (("CF_HDROP", "drDropCopy"), ("cf_hdrop", "drDropCopy"), ("15", "drDropCopy"),
                         ("CF_TEXT", "drCancel")):
        script = path("drag.script")
        with open(script, "w") as f:
            f.write(f"target shell accept {name} effect 1\nover 5 5 target shell\ndrop\n")
        r = subprocess.run([str(dragdrop), "drag", photo, "--script", script], capture_output=True, text=True)
        expect(r.returncode == 0 and re.search(rf"(?m)^result {result}\b", r.stdout) is not None,
               f"drag accepting {name}: {r.returncode} {r.stdout[-600:]} {r.stderr[-600:]}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("viewtool steps: all sequences as expected")
