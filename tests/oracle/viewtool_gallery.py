# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool gallery against numpy and PIL: xor and not drawn twice give the gradient back,
once they give its exchange and inverse; dotted lines alternate lit and unlit pixels along
their longer axis; each hatch is the pattern of its formula repeating every 8 pixels from
the brush origin, and cross is horizontal union vertical; DejaVu Sans' internal leading is
the cell height (PIL's ascent + descent) less the em size. viewtool events: a script's
messages in order, a bad line named."""
import os
import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
viewtool = build / "tools" / "viewtool"

out = run(viewtool, "gallery", "gallery.png").stdout.decode().splitlines()
img = np.asarray(Image.open("gallery.png").convert("RGB")).astype(np.int32)
expect(img.shape == (420, 640, 3), f"gallery size {img.shape}")


def rgb(hexa):
    v = int(hexa, 16)
    return np.array([(v >> 16) & 255, (v >> 8) & 255, v & 255])


lines = [l.split() for l in out]
grad = next(l for l in lines if l[0] == "gradient")
# The gradient runs across the columns: every row of it is the same, so each pen-mode
# swatch compares with the gradient row just below it (rows 60..139 stay untouched).
ref_row = img[100]

for l in lines:
    if l[0] != "mode":
        continue
    name, (x0, y0, x1, y1), pen = l[1], map(int, l[2:6]), rgb(l[7])
    area = img[y0:y1, x0:x1]
    base = np.broadcast_to(ref_row[x0:x1], area.shape)
    if name in ("xor2", "not2"):
        want = base
    elif name == "xor1":
        want = base ^ pen
    else:
        want = 255 - base
    expect(np.array_equal(area, want), f"pen mode {name}: {np.abs(area - want).max()} off")

white = np.array([255, 255, 255])
for l in lines:
    if l[0] != "dotted":
        continue
    x0, y0, x1, y1 = map(int, l[1:5])
    pen = rgb(l[6])
    dx, dy = x1 - x0, y1 - y0
    steps = max(abs(dx), abs(dy))
    lit = unlit = 0
    for k in range(steps):
        # the pixel of step k: the nearest minor coordinate, halves up
        if abs(dx) >= abs(dy):
            x, y = x0 + k * np.sign(dx), y0 + (2 * k * dy + steps) // (2 * steps)
        else:
            y, x = y0 + k * np.sign(dy), x0 + (2 * k * dx + steps) // (2 * steps)
        on = np.array_equal(img[y, x], pen)
        if k % 2 == 0:
            lit += on
        else:
            unlit += not on
    expect(lit == (steps + 1) // 2 and unlit == steps // 2, f"dotted {l[1:5]}: {lit} lit, {unlit} unlit of {steps}")
    expect(not np.array_equal(img[y1, x1], pen), f"dotted {l[1:5]}: end point drawn")

formulas = {
    "horizontal": lambda u, v: v == 0,
    "vertical": lambda u, v: u == 0,
    "fdiagonal": lambda u, v: u == v,
    "bdiagonal": lambda u, v: u + v == 7,
    "cross": lambda u, v: (u == 0) | (v == 0),
    "diagcross": lambda u, v: (u == v) | (u + v == 7),
}
masks = {}
for l in lines:
    if l[0] != "hatch":
        continue
    name = l[1]
    x0, y0, x1, y1 = map(int, l[2:6])
    ox, oy = int(l[7]), int(l[8])
    fg, bg = rgb(l[10]), rgb(l[12])
    area = img[y0:y1, x0:x1]
    is_fg = np.all(area == fg, axis=-1)
    is_bg = np.all(area == bg, axis=-1)
    expect(np.all(is_fg | is_bg), f"hatch {name}: pixels other than brush and background")
    yy, xx = np.mgrid[y0:y1, x0:x1]
    want = formulas[name]((xx - ox) % 8, (yy - oy) % 8)
    expect(np.array_equal(is_fg, want), f"hatch {name} at origin {ox},{oy}: {np.sum(is_fg != want)} pixels off")
    # repeats every 8 pixels
    expect(np.array_equal(is_fg[8:, :], is_fg[:-8, :]) and np.array_equal(is_fg[:, 8:], is_fg[:, :-8]),
           f"hatch {name}: not 8-periodic")
    if (ox, oy) == (x0, y0):
        masks[name] = is_fg
expect(np.array_equal(masks["cross"], masks["horizontal"] | masks["vertical"]), "cross is not horizontal | vertical")
expect(np.array_equal(masks["diagcross"], masks["fdiagonal"] | masks["bdiagonal"]), "diagcross is not the two diagonals")

# Internal leading: FreeType through PIL rounds ascent and descent up to whole pixels.
for l in lines:
    if l[0] != "font":
        continue
    em, height, ascent, descent, leading, file = int(l[1]), int(l[3]), int(l[5]), int(l[7]), int(l[9]), l[11]
    expect("DejaVuSans.ttf" in file, f"font {em}: face {file}")
    pa, pd = ImageFont.truetype(file, em).getmetrics()
    expect((ascent, descent) == (pa, pd), f"font {em}: ascent/descent {ascent}/{descent}, PIL {pa}/{pd}")
    expect(height == pa + pd and leading == pa + pd - em, f"font {em}: cell {height}, leading {leading}")

# events: a script against its expected messages; a bad line names its number.
Path("s.txt").write_text("move 20 20\nclick 20 20\nclick 21 21\nwheel 200 50 -120\nclock 100\n")
ev = run(viewtool, "events", "s.txt").stdout.decode().splitlines()
want = ["view CM_MOUSEENTER", "view WM_SETCURSOR", "view WM_MOUSEMOVE 10,10", "view WM_LBUTTONDOWN 10,10",
        "view WM_LBUTTONUP 10,10", "view WM_CAPTURECHANGED", "view WM_LBUTTONDBLCLK 11,11", "view WM_LBUTTONUP 11,11",
        "view WM_CAPTURECHANGED", "panel WM_MOUSEWHEEL 200,50 delta -120", "form WM_MOUSEWHEEL 200,50 delta -120"]
expect(ev == want, f"events: {ev}")
Path("bad.txt").write_text("move 1 2\n\nfly 3 4\n")
r = run(viewtool, "events", "bad.txt", check=False)
expect(r.returncode == 1 and b"line 3" in r.stderr, f"bad script: {r.returncode} {r.stderr!r}")

if failures:
    print(f"viewtool_gallery: {len(failures)} failed check(s)")
    sys.exit(1)
print("viewtool_gallery: ok")
