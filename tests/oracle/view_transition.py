#!/usr/bin/python3
# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool shot --transition and ieconv transition -panzoom against independent models.

The view's run ticks every 10 ms on the virtual clock; the frame drawn at a tick shows the
step computed at the tick before, so the window at --at MS shows the linear step
trunc((MS - 10) / duration * 1024). The frame is the effect's rule over the pictures before
(--from) and after, computed here in numpy. Pan-zoom paths are checked on a picture of
three coloured rings: the 2-pixel margin (red), the ring outside the zoomed area (green)
and the zoomed area (blue); nearest sampling keeps the colours pure.
"""
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

build = sys.argv[1]
viewtool = os.path.join(build, "tools", "viewtool")
ieconv = os.path.join(build, "tools", "ieconv")
failures = []


def check(cond, msg):
    if not cond:
        failures.append(msg)
        print("FAIL:", msg)


def rule(effect, s, S, T):
    W = S.shape[1]
    if effect == 1:
        return ((S.astype(np.int64) * (1024 - s) + T.astype(np.int64) * s) >> 10).astype(np.uint8)
    if effect == 5:
        a = (s * W) >> 10
        V = S.copy()
        V[:, :a] = T[:, :a]
        return V
    if effect == 17:
        b = (s * W) >> 10
        V = np.empty_like(S)
        V[:, :b] = T[:, W - b:]
        V[:, b:] = S[:, :W - b]
        return V
    raise SystemExit("no rule for %d" % effect)


rng = np.random.default_rng(79)
W, H = 48, 32
A = rng.integers(0, 256, (H, W, 3), dtype=np.uint8)
B = rng.integers(0, 256, (H, W, 3), dtype=np.uint8)
Image.fromarray(A).save("a.png")
Image.fromarray(B).save("b.png")

for effect, name in ((1, "Cross Fade"), (5, "5"), (17, "Push Left to Right")):
    for at in (10, 250, 500, 990, 1100):
        r = subprocess.run([viewtool, "shot", "b.png", "out.png", "--transition", name, "--at", str(at), "--from",
                            "a.png", "--size", "%dx%d" % (W, H)], capture_output=True, text=True)
        check(r.returncode == 0, "viewtool %s at %d: rc %d %s" % (name, at, r.returncode, r.stderr))
        if r.returncode:
            continue
        got = np.array(Image.open("out.png").convert("RGB"))
        if at >= 1000:
            check("running 0" in r.stdout, "%s at %d still running: %s" % (name, at, r.stdout))
            check(np.array_equal(got, B), "%s at %d: the view does not show the new picture" % (name, at))
            continue
        step = math.trunc((at - 10) / 1000 * 1024)
        check(r.stdout.strip() == "transition step %d running 1" % step,
              "%s at %d: printed %r, want step %d" % (name, at, r.stdout.strip(), step))
        want = rule(effect, step, A, B)
        check(np.array_equal(got, want), "%s at %d (step %d): frame differs in %d pixels" %
              (name, at, step, int((got != want).any(axis=2).sum())))

# Bad arguments are refused.
for bad in (["--transition", "0", "--at", "5"], ["--transition", "Nothing", "--at", "5"], ["--transition", "1"],
            ["--transition", "1", "--at", "-4"]):
    r = subprocess.run([viewtool, "shot", "b.png", "out.png"] + bad, capture_output=True, text=True)
    check(r.returncode == 2, "viewtool %s: rc %d" % (bad, r.returncode))

# Pan-zoom paths through ieconv: 1000 x 1000 rings on a 500 x 500 frame.
R = np.zeros((1000, 1000, 3), np.uint8)
R[:] = (255, 0, 0)
R[2:996, 2:996] = (0, 255, 0)
R[101:896, 101:896] = (0, 0, 255)
Image.fromarray(R).save("rings.png")
colours = {"red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255)}


def present(path):
    f = np.array(Image.open(path).convert("RGB")).reshape(-1, 3)
    return {k for k, c in colours.items() if (f == c).all(axis=1).any()}


for ptype, zoom, first, last, rects in (
        ("Zoom in to Center", "0", {"green", "blue"}, {"blue"}, "panzoom 2 2 996 996 -> 101 101 896 896"),
        ("20", "20", {"green", "blue"}, {"blue"}, "panzoom 2 2 996 996 -> 101 101 896 896"),
        ("Zoom out from Center", "1", {"blue"}, {"green", "blue"}, "panzoom 101 101 896 896 -> 2 2 996 996")):
    os.makedirs("pz", exist_ok=True)
    for f in os.listdir("pz"):
        os.remove(os.path.join("pz", f))
    r = subprocess.run([ieconv, "transition", "rings.png", "rings.png", "31", "5", "pz", "-size", "500x500",
                        "-panzoom", ptype, "-zoom", zoom], capture_output=True, text=True)
    check(r.returncode == 0, "ieconv panzoom %s: rc %d %s" % (ptype, r.returncode, r.stderr))
    if r.returncode:
        continue
    check(r.stdout.strip() == rects, "ieconv panzoom %s printed %r" % (ptype, r.stdout.strip()))
    check(present("pz/frame0000.png") == first, "%s first frame shows %s" % (ptype, present("pz/frame0000.png")))
    check(present("pz/frame0004.png") == last, "%s last frame shows %s" % (ptype, present("pz/frame0004.png")))
    # The zoomed area grows (or shrinks) steadily: the green share changes one way.
    greens = []
    for i in range(5):
        f = np.array(Image.open("pz/frame%04d.png" % i).convert("RGB")).reshape(-1, 3)
        greens.append(int((f == (0, 255, 0)).all(axis=1).sum()))
    order = sorted(greens, reverse=(first == {"green", "blue"}))
    check(greens == order, "%s: green shares %s not monotonic" % (ptype, greens))

r = subprocess.run([ieconv, "transition", "rings.png", "rings.png", "31", "2", "pz", "-panzoom", "46"],
                   capture_output=True, text=True)
check(r.returncode == 2, "ieconv -panzoom 46: rc %d" % r.returncode)

# Frames past the image size limit are refused with an error, and no frame is written;
# frames within it come out at the asked size (PIL reads them).
for size, ok in (("60000x60000", False), ("300x200", True)):
    os.makedirs("big_" + size, exist_ok=True)
    r = subprocess.run([ieconv, "transition", "rings.png", "rings.png", "1", "2", "big_" + size, "-size", size],
                       capture_output=True, text=True)
    written = sorted(os.listdir("big_" + size))
    if ok:
        check(r.returncode == 0, "ieconv -size %s: rc %d %s" % (size, r.returncode, r.stderr))
        check(len(written) == 2 and all(Image.open(os.path.join("big_" + size, f)).size == (300, 200) for f in written),
              "ieconv -size %s wrote %s" % (size, written))
    else:
        check(r.returncode == 1 and "limit" in r.stderr, "ieconv -size %s: rc %d %r" % (size, r.returncode, r.stderr))
        check(written == [], "ieconv -size %s wrote %s" % (size, written))

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("view transitions: ok")
