"""Recipe rows through fxapply: each row is a recipe applied to a small opaque photo, its PNG
result read by PIL and compared with numpy expectations.

Usage: effects_recipe_rows.py PATH-TO-fxapply
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

FXAPPLY = sys.argv[1]
TMP = tempfile.mkdtemp(prefix="fxrows")
failures = []


def expect(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


W, H = 40, 30
GREEN = (0, 255, 0)
src = os.path.join(TMP, "photo.png")
Image.fromarray(np.full((H, W, 3), GREEN, np.uint8)).save(src)


def unit(name, value):
    return {"unit": name, "values": [{"unit": name, "value": value, "ref": 0}]}


def apply(name, nodes):
    """Runs the nodes with a PNG sink; the result as an (H, W, 4) array, or the failed run."""
    recipe = os.path.join(TMP, name + ".json")
    out = os.path.join(TMP, "out-" + name)
    os.makedirs(out, exist_ok=True)
    with open(recipe, "w") as f:
        json.dump(nodes + [{"id": "filesink", "targetformat": "png"}], f)
    r = subprocess.run([FXAPPLY, recipe, src, out], capture_output=True, text=True)
    written = [os.path.join(out, n) for n in sorted(os.listdir(out))]
    if r.returncode != 0:
        return None, r, written
    return np.asarray(Image.open(written[0]).convert("RGBA")), r, written


# ---- Contour: the band type's name in any letter case ----------------------------------------
# Width 4 pixels (not converted): an inner band grows the canvas by 1 a side, an outer one by
# 4, one across the outline by half of it (2).
for node_id in ("contour", "glow"):
    for spelling, margin in (("inner", 1), ("Inner", 1), ("INNER", 1), ("outer", 4), ("Outer", 4),
                             ("both", 2), ("Both", 2), ("BOTH", 2), ("sideways", 4)):
        px, r, _ = apply(f"{node_id}-{spelling}", [{"id": node_id, "color": 0xFFFF0000, "contourtype": spelling,
                                                     "size": unit("ncpx", 4)}])
        if px is None:
            expect(False, f"{node_id} {spelling} renders ({r.stderr.strip()})")
            continue
        expect(px.shape[:2] == (H + 2 * margin, W + 2 * margin),
               f"{node_id} {spelling!r}: canvas {px.shape[1]}x{px.shape[0]}, {margin} pixels a side")
        # The picture's corner pixel: the red band wins inside an inner or middle band (a
        # glow blends it), the shape stays green under an outer one.
        corner = tuple(int(c) for c in px[margin, margin, :3])
        if margin == 4:
            ok = corner == GREEN
        else:
            ok = corner[0] > 150 and corner[1] < 100 and corner[2] == 0
        expect(ok, f"{node_id} {spelling!r}: the picture's corner is {corner}")

# ---- 3D border: top corners in the start colour, bottom corners in the end colour --------------
START, END = (255, 0, 0), (0, 0, 255)
for frames in (1, 3):
    px, r, _ = apply(f"border3d-{frames}", [{"id": "border", "style": "3d", "simplesize": unit("ncpx", frames),
                                             "startcolor": 0xFFFF0000, "endcolor": 0xFF0000FF}])
    if px is None:
        expect(False, f"3D border of {frames} renders ({r.stderr.strip()})")
        continue
    h, w = px.shape[:2]
    expect((w, h) == (W + 2 * frames, H + 2 * frames), f"3D border of {frames}: {w}x{h}")
    y, x = np.mgrid[0:h, 0:w]
    ring = np.minimum(np.minimum(x, y), np.minimum(w - 1 - x, h - 1 - y))
    want = np.zeros((h, w, 3), np.uint8)
    want[:] = GREEN
    frame = ring < frames
    bottom = y == h - 1 - ring
    top = (y == ring) & ~bottom
    right = (x == w - 1 - ring) & ~top & ~bottom
    want[frame] = START
    want[frame & (bottom | right)] = END
    bad = np.argwhere(np.any(px[:, :, :3] != want, axis=2))
    expect(len(bad) == 0, f"3D border of {frames}: every pixel as expected "
                          f"({len(bad)} differ, first at {bad[0].tolist() if len(bad) else '-'})")
    for i in range(frames):
        corners = {"top left": (i, i), "top right": (i, w - 1 - i),
                   "bottom left": (h - 1 - i, i), "bottom right": (h - 1 - i, w - 1 - i)}
        for what, (cy, cx) in corners.items():
            colour = tuple(px[cy, cx, :3])
            expected = START if what.startswith("top") else END
            expect(colour == expected, f"3D border of {frames}, frame {i}: {what} corner {colour}")

# ---- Integer keys: a number no integer holds fails the recipe, nothing is written ---------------
rows = [("colorcorrection", "blue"), ("colorcorrection", "red"), ("shadow", "alpha"), ("shadow", "blue"),
        ("border", "startcolor"), ("border", "stipplerepeatcount"), ("contour", "color"), ("glow", "color"),
        ("colorfill", "fillcolor"), ("colorize", "hue"), ("histogramcorrection", "whitepoint"),
        ("sharpen", "sharpenvalue"), ("transparency", "masteralpha"), ("frame", "fillcolor")]
# Every key with 1e400; the other numbers past the range on the fault's own key.
cases = [(node_id, key, "1e400") for node_id, key in rows] + [("colorcorrection", "blue", t) for t in ("-1e400", "1e30")]
for node_id, key, text in cases:
    recipe = os.path.join(TMP, f"int-{node_id}-{key}.json")
    with open(recipe, "w") as f:
        f.write(f'[{{"id":"{node_id}","{key}":{text}}},{{"id":"filesink","targetformat":"png"}}]')
    out = os.path.join(TMP, f"out-int-{node_id}-{key}-{text}")
    os.makedirs(out)
    r = subprocess.run([FXAPPLY, recipe, src, out], capture_output=True, text=True)
    expect(r.returncode == 1 and "no effect tree" in r.stderr and not os.listdir(out),
           f'"{key}":{text} in {node_id} fails the recipe (exit {r.returncode})')
# Numbers that fit still read: a whole number, a fraction, the widest 64-bit values.
for text in ("40", "6.5", "-9.2e18", "4294967295"):
    recipe = os.path.join(TMP, "int-fits.json")
    with open(recipe, "w") as f:
        f.write(f'[{{"id":"colorcorrection","blue":{text}}},{{"id":"filesink","targetformat":"png"}}]')
    out = os.path.join(TMP, f"out-fits-{text}")
    os.makedirs(out)
    r = subprocess.run([FXAPPLY, recipe, src, out], capture_output=True, text=True)
    expect(r.returncode == 0 and len(os.listdir(out)) == 1, f'"blue":{text} renders (exit {r.returncode})')

shutil.rmtree(TMP, ignore_errors=True)
if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("all passed")
