# oracle test: ctest runs it in a temporary folder, given the build folder.
"""ieconv render against PIL and numpy: the filtered path beside PIL's resize(BILINEAR) and
the same gamma table, the unfiltered 1:1 path byte for byte through numpy's table, the hint
box's frame and brush with the rest of the canvas untouched, and refused arguments."""
import os
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
ieconv = build / "tools" / "ieconv"


def table(gamma):
    return np.clip(np.round(255 * (np.arange(256) / 255.0) ** (1 / gamma)), 0, 255).astype(np.uint8)


def load(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int32)


# A smooth photo-like picture with a little noise.
h, w = 400, 600
y, x = np.mgrid[0:h, 0:w]
rng = np.random.default_rng(5)
px = np.stack([128 + 90 * np.sin(x / 70 + y / 130), 128 + 80 * np.sin(x / 110 - y / 60 + 1),
               128 + 70 * np.cos(x * y / 40000 + 0.5)], axis=-1) + rng.integers(-3, 4, (h, w, 3))
px = np.clip(px, 0, 255).astype(np.uint8)
Image.fromarray(px).save("photo.png")

# Filtered: close to PIL's bilinear reduction through the same table.
run(ieconv, "render", "photo.png", "out.png", "300x200", "-filter", "triangle", "-gamma", "2.2")
ours = load("out.png")
pil = np.asarray(Image.fromarray(px).resize((300, 200), Image.BILINEAR)).astype(np.int32)
peer = table(2.2)[pil].astype(np.int32)
diff = np.abs(ours - peer)
expect(ours.shape == (200, 300, 3), f"canvas size {ours.shape}")
expect(diff.mean() < 2.0, f"mean difference to PIL {diff.mean():.2f}")
expect(np.percentile(diff, 99) <= 8, f"99th percentile difference to PIL {np.percentile(diff, 99)}")
# The gamma brightens the mid-tones.
run(ieconv, "render", "photo.png", "plain.png", "300x200", "-filter", "triangle")
plain = load("plain.png")
expect(ours.mean() > plain.mean() + 20, "gamma 2.2 did not brighten the picture")

# Unfiltered at its own size: every pixel through numpy's table.
run(ieconv, "render", "photo.png", "same.png", "600x400", "-filter", "none", "-gamma", "1.8")
expect(np.array_equal(load("same.png"), table(1.8)[px].astype(np.int32)), "1:1 drawing with gamma 1.8 differs")

# The hint box: a white top-left frame, a gray bottom-right one, the tip colour inside, and
# nothing else changed.
run(ieconv, "render", "photo.png", "hint.png", "300x200", "-filter", "triangle", "-gamma", "2.2", "-hint", "Zoom 200%")
hint = load("hint.png")
changed = np.argwhere(np.any(hint != ours, axis=-1))
expect(len(changed) > 0, "no hint box drawn")
if len(changed):
    top, left = changed.min(axis=0)
    bottom, right = changed.max(axis=0)
    expect(top == 14 and left == 14, f"hint box starts at {left},{top}")
    expect(tuple(hint[top + 3, left]) == (255, 255, 255), "left edge not white")
    expect(tuple(hint[top, left + 3]) == (255, 255, 255), "top edge not white")
    expect(tuple(hint[bottom, left + 3]) == (128, 128, 128), "bottom edge not gray")
    expect(tuple(hint[top + 3, right]) == (128, 128, 128), "right edge not gray")
    expect(tuple(hint[top + 2, left + 2]) == (255, 255, 225), "brush colour")
    inside = hint[top + 1:bottom, left + 1:right]
    expect((inside.sum(axis=-1) < 200).sum() > 20, "no text in the hint box")

for args in (["photo.png", "x.png", "0x5"], ["photo.png", "x.png", "10x10", "-filter", "sinc"],
             ["photo.png", "x.png", "10x10", "-gamma", "abc"], ["photo.png", "x.gif", "10x10"]):
    r = run(ieconv, "render", *args, check=False)
    expect(r.returncode != 0, f"render {' '.join(args)} was accepted")
r = run(ieconv, "render", "missing.png", "x.png", "10x10", check=False)
expect(r.returncode == 1, "a missing picture was not refused")

if failures:
    print(f"canvas_render: {len(failures)} failed check(s)")
    sys.exit(1)
print("canvas_render: ok")
