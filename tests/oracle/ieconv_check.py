"""ieconv oracle. Usage: ieconv_check.py PATH-TO-ieconv"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

tool = sys.argv[1]
failures = []
rng = np.random.default_rng(7)
with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "in.bmp")
    img = rng.integers(0, 256, size=(37, 53, 3), dtype=np.uint8)
    img[:, :10] = [255, 0, 0]  # pure red: gray 53
    Image.fromarray(img, "RGB").save(src)
    rgb = img.astype(np.int64)
    gray8 = (rgb[..., 0] * 21 + rgb[..., 1] * 71 + rgb[..., 2] * 8) // 100

    def run(fmt):
        out = os.path.join(tmp, fmt + ".bmp")
        subprocess.run([tool, src, out, fmt], check=True)
        return np.asarray(Image.open(out).convert("RGB")).astype(np.int64)

    for fmt in ("ie24RGB", "ie48RGB", "ie32RGB"):
        if not np.array_equal(run(fmt), rgb):
            failures.append(fmt + ": pixels changed")
    g = run("ie8g")
    if not (np.array_equal(g[..., 0], gray8) and np.array_equal(g[..., 1], gray8)):
        failures.append("ie8g: not the library's gray levels")
    if g[0, 0, 0] != 53:
        failures.append("ie8g: red is not 53")
    b = run("ie1g")
    if not np.all((b == 0) | (b == 255)):
        failures.append("ie1g: not black and white")
    p = run("ie8p")
    if len(np.unique(p.reshape(-1, 3), axis=0)) > 256 or np.abs(p - rgb).mean() > 24:
        failures.append("ie8p: palette too far from the picture (mean error %.1f)" % np.abs(p - rgb).mean())
    r = subprocess.run([tool, src, os.path.join(tmp, "x.bmp"), "ie99"], capture_output=True)
    if r.returncode != 2:
        failures.append("unknown format not refused")
    bad = os.path.join(tmp, "bad.bmp")
    open(bad, "wb").write(b"BM" + b"\xff" * 40)
    if subprocess.run([tool, bad, os.path.join(tmp, "y.bmp"), "ie8g"], capture_output=True).returncode != 1:
        failures.append("a broken file is not an error")
for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
