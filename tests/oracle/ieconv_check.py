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
    # A smooth photo-like picture with thousands of colours goes through the neural
    # network (256 colours): its palette fits at least as well as PIL's median cut (about
    # 50 against 60 in squared error per channel).
    hh, ww = 180, 240
    yy, xx = np.mgrid[0:hh, 0:ww]
    smooth = np.stack([128 + 100 * np.sin(xx * 0.031) * np.cos(yy * 0.017), 128 + 90 * np.sin((xx + yy) * 0.023),
                       60 + 150.0 * yy / hh], -1) + rng.integers(-4, 5, size=(hh, ww, 1))
    smooth = np.clip(smooth, 0, 255).astype(np.uint8)
    Image.fromarray(smooth, "RGB").save(src)
    ours = run("ie8p").astype(float)
    cut = np.asarray(Image.fromarray(smooth, "RGB").quantize(256, method=Image.Quantize.MEDIANCUT,
                                                             dither=Image.Dither.NONE).convert("RGB")).astype(float)
    e_ours, e_cut = ((ours - smooth) ** 2).mean(), ((cut - smooth) ** 2).mean()
    if len(np.unique(ours.reshape(-1, 3), axis=0)) > 256 or e_ours > e_cut * 1.1:
        failures.append("ie8p: palette of a smooth picture worse than median cut (%.1f against %.1f)" % (e_ours, e_cut))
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
