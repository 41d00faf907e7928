"""EXIF orientation oracle: rastertool orient against PIL's Image.transpose.

Usage: bitmap_orient.py PATH-TO-rastertool
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

TOOL = sys.argv[1]

# What a viewer does to show a picture stored with each EXIF orientation upright.
TURNS = {
    2: Image.Transpose.FLIP_LEFT_RIGHT,
    3: Image.Transpose.ROTATE_180,
    4: Image.Transpose.FLIP_TOP_BOTTOM,
    5: Image.Transpose.TRANSPOSE,
    6: Image.Transpose.ROTATE_270,
    7: Image.Transpose.TRANSVERSE,
    8: Image.Transpose.ROTATE_90,
}


def main():
    failures = []
    h, w = 5, 7  # neither square nor symmetric: every turn and mirror gives other pixels
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([x * 30 + 10, y * 50 + 5, (x * 7 + y * 11) % 256], -1).astype(np.uint8)
    src_img = Image.fromarray(rgb, "RGB")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.bmp")
        src_img.save(src)
        for code in range(1, 10):
            out = os.path.join(tmp, f"out{code}.bmp")
            r = subprocess.run([TOOL, "orient", src, out, str(code)], capture_output=True, text=True)
            if r.returncode != 0:
                failures.append(f"orientation {code}: exit {r.returncode} {r.stderr.strip()}")
                continue
            got = np.asarray(Image.open(out).convert("RGB"))
            exp_img = src_img.transpose(TURNS[code]) if code in TURNS else src_img
            exp = np.asarray(exp_img)
            ok = got.shape == exp.shape and np.array_equal(got, exp)
            print(("ok   " if ok else "FAIL ") + f"orientation {code}: {got.shape[1]}x{got.shape[0]}")
            if not ok:
                failures.append(f"orientation {code}")
        bad = subprocess.run([TOOL, "orient", src, os.path.join(tmp, "x.bmp"), "six"], capture_output=True)
        if bad.returncode != 2:
            failures.append(f"a code that is not a number: exit {bad.returncode}, expected 2")
    if failures:
        print("failures: " + ", ".join(failures))
        return 1
    print("all orientations match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
