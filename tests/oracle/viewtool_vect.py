# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool shot --vector --events: a script draws with every tool (line, box, Ctrl square,
ellipse, ruler, line label, polyline ended by a double click, three-click angle, memo typed
in place, texts typed in place and ended by Enter and by Esc) and then selects by a click.
The printed objects are checked against a small Python model of the drawing rules (boxes
from the press to the last pointer position, squares by the larger offset, polyline
vertices, the angle's box by the larger distance of the vertex to its leg ends); the frame
against the boxes: object outlines are dark where the model puts them, and every pixel away
from the objects is the image's white, so no rubber band left a trace."""
import os
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
viewtool = build / "tools" / "viewtool"

# (tool, keys held, pointer path) per dragged object; the model's box follows.
drags = [
    ("line", None, [(20, 20), (60, 40), (100, 60)]),
    ("box", None, [(120, 20), (150, 40), (180, 70)]),
    ("box", "ctrl", [(200, 20), (240, 40)]),
    ("ellipse", None, [(280, 20), (310, 50), (340, 70)]),
    ("ruler", None, [(20, 100), (200, 100)]),
    ("linelabel", None, [(220, 100), (300, 140)]),
]
poly = [(20, 150), (80, 140), (60, 200)]
angle = [(200, 200), (150, 200), (150, 160)]
memo = [(300, 160), (350, 200), (420, 230)]

lines = ["set edittext 0"]
for tool, key, path in drags:
    lines.append(f"tool {tool}")
    if key:
        lines.append(f"keydown {key}")
    lines.append("press %d %d" % path[0])
    for p in path[1:]:
        lines.append("move %d %d" % p)
    lines.append("release %d %d" % path[-1])
    if key:
        lines.append(f"keyup {key}")
lines.append("tool polyline")
lines += ["click %d %d" % p for p in poly[:-1]] + ["dblclick %d %d" % poly[-1]]
lines.append("tool angle")
lines += ["click %d %d" % p for p in angle]
lines += ["tool memo", "set edittext 1", "press %d %d" % memo[0]]
lines += ["move %d %d" % p for p in memo[1:]] + ["release %d %d" % memo[-1], "type Hi"]
# Two texts typed in place: Enter keeps what was typed, Esc gives the text back as it was.
texts = [([(20, 250), (120, 280)], "Hey", "return"), ([(160, 250), (260, 280)], "No", "escape")]
lines.append("tool text")
for path, typed, key in texts:
    lines += ["press %d %d" % path[0], "move %d %d" % path[1], "release %d %d" % path[1], "type " + typed,
              "keydown " + key, "keyup " + key]
lines += ["tool select", "click 150 20"]
Path("draw.txt").write_text("\n".join(lines) + "\n")


def model_box(tool, key, path):
    (x0, y0), (x1, y1) = path[0], path[-1]
    if key == "ctrl" and tool in ("box", "ellipse"):
        m = max(abs(x1 - x0), abs(y1 - y0))
        x1 = x0 + (m if x1 >= x0 else -m)
        y1 = y0 + (m if y1 >= y0 else -m)
    if tool in ("line", "ruler", "linelabel"):
        return (x0, y0, x1, y1)
    return (min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1))


want = [(tool if tool != "linelabel" else "linelabel", model_box(tool, key, path)) for tool, key, path in drags]
xs, ys = [p[0] for p in poly], [p[1] for p in poly]
want.append(("polyline", (min(xs), min(ys), max(xs), max(ys))))
(p0, p1, p2) = angle
dx = max(abs(p1[0] - p0[0]), abs(p1[0] - p2[0]))
dy = max(abs(p1[1] - p0[1]), abs(p1[1] - p2[1]))
want.append(("angle", (p1[0] - dx, p1[1] - dy, p1[0] + dx, p1[1] + dy)))
want.append(("memo", model_box("box", None, memo)))
want += [("text", model_box("box", None, path)) for path, _, _ in texts]

r = run(viewtool, "shot", "--vector", "--events", "draw.txt", "out.png", "--size", "480x320")
out = r.stdout.decode().splitlines()
objects = [l.split() for l in out if l.startswith("object ")]
events = [l for l in out if l.startswith("event ")]
expect(len(objects) == len(want), f"{len(objects)} objects, want {len(want)}")
for i, (f, (kind, box)) in enumerate(zip(objects, want)):
    expect(f[2] == kind, f"object {i}: kind {f[2]}, want {kind}")
    expect(tuple(map(int, f[3:7])) == box, f"object {i} {kind}: box {f[3:7]}, want {box}")
pl = objects[6]
expect(pl[8:11] == ["%d,%d" % p for p in poly], f"polyline points {pl[8:11]}")
expect(objects[7][7:10] == ["%d,%d" % p for p in angle], f"angle points {objects[7][7:10]}")
expect('"Hi"' in objects[8], f"memo text: {objects[8]}")
expect("selected" in objects[1] and sum("selected" in o for o in objects) == 1, "only the clicked box is selected")
expect(events[:len(want)] == [f"event new {i}" for i in range(len(want))], f"new-object events {events}")
expect('"Hey"' in objects[9], f"text ended by Enter: {objects[9]}")
expect(objects[10][7:9] == ["text", '""'], f"text ended by Esc: {objects[10]}")
last = len(want) - 1
expect(events[len(want):] == [f"event deselect {last}", "event select 1", "event click 1"], f"events {events}")

img = np.asarray(Image.open("out.png").convert("RGB")).astype(np.int32)
h, w, _ = img.shape
# Away from every object (its box grown by the grip size and a pixel of anti-aliasing),
# the frame is the white image.
covered = np.zeros((h, w), bool)
for kind, (x1, y1, x2, y2) in want:
    # Measures reach further: the quote's end bars and its length written below the line.
    g = 7 + (24 if kind in ("ruler", "angle") else 0)
    l, r_, t, b = min(x1, x2) - g, max(x1, x2) + g, min(y1, y2) - g, max(y1, y2) + g
    covered[max(t, 0):min(b + 1, h), max(l, 0):min(r_ + 1, w)] = True
stray = np.argwhere(~covered & (img.min(axis=2) < 250))
expect(len(stray) == 0, f"{len(stray)} pixels off white away from the objects, first {stray[:5].tolist()}")
# The Ctrl square's outline is dark on all four sides; its inside stays white.
x1, y1, x2, y2 = want[2][1]
for x, y in [((x1 + x2) // 2, y1), ((x1 + x2) // 2, y2), (x1, (y1 + y2) // 2), (x2, (y1 + y2) // 2)]:
    expect(img[y, x].max() < 128, f"square outline at {(x, y)} is {img[y, x].tolist()}")
expect(img[(y1 + y2) // 2, (x1 + x2) // 2].min() >= 250, "square inside is white")
# The polyline's middle vertex and the line's midpoint are drawn.
expect(img[140, 79].max() < 160 or img[141, 79].max() < 160, "polyline corner drawn")
expect(img[40, 60].max() < 160, f"line midpoint {img[40, 60].tolist()}")
# The typed text shows inside its box; the text given back by Esc shows nothing typed.
(tx1, ty1, tx2, ty2), (ux1, uy1, ux2, uy2) = want[9][1], want[10][1]
expect((img[ty1 + 3:ty2 - 2, tx1 + 3:tx2 - 2].min(axis=2) < 128).sum() > 20, "typed text drawn")
expect((img[uy1 + 3:uy2 - 2, ux1 + 3:ux2 - 2].min(axis=2) < 250).sum() == 0, "nothing typed stays")

sys.exit(1 if failures else 0)
