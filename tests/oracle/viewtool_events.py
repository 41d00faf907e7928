# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool shot with event scripts against numpy: a dragged rectangle leaves marching ants
(black and white in runs of four) on its border ring, grips at its corners and side
midpoints and the photo untouched inside; stopped mid-drag (--at) the rubber rectangle's
top edge is dashed 4 + 4 and has no grips; a lasso keeps its points; a dragged layer lands
where the drag moved it, with the position hint shown mid-drag."""
import os
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
viewtool = build / "tools" / "viewtool"
W, H = 320, 240
y, x = np.mgrid[0:H, 0:W]
photo = np.stack([(x * 255 // W), (y * 255 // H), np.full_like(x, 90)], axis=-1).astype(np.uint8)
# No pure black, white or grip yellow in the photo, so every such pixel was drawn over it.
photo = np.clip(photo, 20, 230).astype(np.uint8)
Image.fromarray(photo).save("photo.png")
Image.fromarray(np.full((40, 60, 3), (0, 200, 0), np.uint8)).save("layer.png")


def shot(out, script, *opts):
    Path("events.txt").write_text("".join(line + "\n" for line in script))
    r = run(viewtool, "shot", "photo.png", out, "--size", f"{W}x{H}", "--events", "events.txt", *opts)
    lines = r.stdout.decode().splitlines()
    return np.asarray(Image.open(out).convert("RGB")).astype(np.int32), lines


def field(lines, name):
    return [line.split()[1:] for line in lines if line.split() and line.split()[0] == name]


BLACK, WHITE, GRIP = (0, 0, 0), (255, 255, 255), (255, 255, 0xBA)


def is_colour(px, c):
    return np.all(px == np.array(c), axis=-1)


drag = ["press 40 40", "clock 50", "move 80 70", "clock 50", "move 150 120", "clock 50", "release 150 120"]

# The finished rectangle: pixels 40..149 x 40..119.
img, lines = shot("rect.png", drag, "--mouse", "select")
expect(["event", "selection", "40", "40", "149", "119"] in [line.split() for line in lines], "rectangle event")
expect(field(lines, "polygon") == [["4", "40,40", "150,40", "150,120", "40,120"]], f"polygon {field(lines, 'polygon')}")
sel = np.zeros((H, W), bool)
sel[40:120, 40:150] = True
p = np.pad(sel, 1)
ring = sel & ~(p[:-2, 1:-1] & p[2:, 1:-1] & p[1:-1, :-2] & p[1:-1, 2:])
centres = [(40, 40), (150, 40), (150, 120), (40, 120), (95, 40), (150, 80), (95, 120), (40, 80)]
near = np.zeros((H, W), bool)
for cx, cy in centres:
    near |= (np.abs(x - cx) <= 6) & (np.abs(y - cy) <= 6)
bw = is_colour(img, BLACK) | is_colour(img, WHITE)
expect(bool(np.all(bw[ring & ~near])), f"ring pixels not black or white: {int((~bw[ring & ~near]).sum())}")
expect(int(is_colour(img, BLACK)[ring].sum()) > 50 and int(is_colour(img, WHITE)[ring].sum()) > 50, "both dash colours")
# The ants follow the diagonals in runs of four: along the top row, colour changes every 4 pixels.
top = is_colour(img[40, 50:90], WHITE).astype(int)
changes = np.flatnonzero(np.diff(top)) + 1
expect(len(changes) >= 8 and bool(np.all(np.diff(changes) == 4)), f"top row runs {np.diff(changes)}")
inside = sel & ~ring & ~near
expect(bool(np.all(img[inside] == photo[inside])), "inside the rectangle the photo is untouched")
outside = ~sel & ~near
expect(bool(np.all(img[outside] == photo[outside])), "outside the rectangle the photo is untouched")
for cx, cy in centres:
    expect(bool(is_colour(img[cy - 2:cy + 3, cx - 2:cx + 3], GRIP).any()), f"grip at {cx},{cy}")

# Stopped after 100 ms: the rubber rectangle from (40, 40) to (80, 70), no grips while drawing.
img, lines = shot("mid.png", drag, "--mouse", "select", "--at", "100")
expect(field(lines, "polygon") == [["4", "40,40", "80,40", "80,70", "40,70"]], f"mid polygon {field(lines, 'polygon')}")
edge = img[40, 40:79]
bw = is_colour(edge, BLACK) | is_colour(edge, WHITE)
expect(bool(np.all(bw)), "the rubber rectangle's top edge is dashed")
run_lengths = np.diff(np.flatnonzero(np.diff(is_colour(edge, BLACK).astype(int))))
expect(len(run_lengths) >= 5 and bool(np.all(run_lengths == 4)), f"dash runs {run_lengths}")
expect(not bool(is_colour(img, GRIP).any()), "no grips while the rectangle is drawn")
expect(bool(np.all(img[45:68, 45:78] == photo[45:68, 45:78])), "inside the rubber rectangle untouched")

# A lasso keeps the points the mouse went through.
img, lines = shot("lasso.png", ["press 40 40", "move 100 30", "move 140 90", "move 60 120", "clock 50", "release 60 120"],
                  "--mouse", "lasso")
expect(field(lines, "polygon") == [["4", "40,40", "100,30", "140,90", "60,120"]], f"lasso {field(lines, 'polygon')}")
expect(["event", "selection", "40", "30", "139", "119"] in [line.split() for line in lines], "lasso event")
expect(not bool(is_colour(img, GRIP).any()), "a lasso has no grips")

# A layer dragged by (40, 40); mid-drag the hint names its position.
ldrag = ["press 50 40", "clock 50", "move 70 60", "clock 50", "move 90 80", "clock 50", "release 90 80"]
img, lines = shot("layer.png", ldrag, "--mouse", "move", "--layer", "layer.png@30,20")
expect(["event", "layer", "1", "moved"] in [line.split() for line in lines], "layer moved event")
expect(["1", "box", "70", "60", "130", "100"] in field(lines, "layer"), f"layer box {field(lines, 'layer')}")
green = np.all(img == np.array((0, 200, 0)), axis=-1)
want = np.zeros((H, W), bool)
want[60:100, 70:130] = True
expect(bool(np.array_equal(green, want)), "the layer's pixels where the drag left it")
img, lines = shot("layer_mid.png", ldrag, "--mouse", "move", "--layer", "layer.png@30,20", "--at", "120")
expect(field(lines, "hint") == [["X=70", "Y=60"]], f"hint {field(lines, 'hint')}")
expect(field(lines, "cursor") == [["1790"]], f"cursor {field(lines, 'cursor')}")
hint = img[60 + 6:60 + 30, 70 + 6:70 + 80]
expect(bool((np.abs(hint - photo[66:90, 76:150]).sum(axis=-1) > 0).mean() > 0.5), "the hint box is drawn")

if failures:
    sys.exit(1)
print("viewtool events: ok")
