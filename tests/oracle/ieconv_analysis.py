"""ieconv analysis oracle. Usage: ieconv_analysis.py PATH-TO-ieconv"""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image
from scipy import ndimage

tool = sys.argv[1]
failures = []


def ieconv(*args):
    r = subprocess.run([tool, *args], capture_output=True, text=True)
    if r.returncode != 0:
        failures.append(f"ieconv {' '.join(args)} failed: {r.stderr.strip()}")
    return r.stdout


with tempfile.TemporaryDirectory() as tmp:
    page = os.path.join(tmp, "page.png")
    lines = "\n".join(
        " ".join(["deskewed", "pages", "of", "text", "split", "into", "objects"][(i + j) % 7] for j in range(5 + i % 4))
        for i in range(12))
    subprocess.run(["/usr/bin/convert", "-size", "600x760", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "22",
                    "-fill", "black", "-annotate", "+40+60", lines, page], check=True)
    for deg in (-4, 2):
        turned = os.path.join(tmp, f"turned{deg}.png")
        out = os.path.join(tmp, f"level{deg}.png")
        subprocess.run(["/usr/bin/convert", page, "-background", "white", "-rotate", str(deg), turned], check=True)
        text = ieconv(turned, out, "-op", "SkewDetection 300 20 0.1 True deskew")
        m = re.search(r"skew (-?[0-9.]+)", text)
        if not m or abs(float(m.group(1)) - deg) > 0.5:
            failures.append(f"turned by {deg}: {text.strip()}")
            continue
        again = ieconv(out, os.path.join(tmp, "x.png"), "-op", "SkewDetection 300 20 0.1 True")
        m = re.search(r"skew (-?[0-9.]+)", again)
        if not m or abs(float(m.group(1))) > 0.5:
            failures.append(f"deskewed page from {deg} still turned: {again.strip()}")

    blobs = np.full((120, 160), 255, np.uint8)
    yy, xx = np.mgrid[:120, :160]
    blobs[(xx - 30) ** 2 + (yy - 30) ** 2 < 150] = 0
    blobs[70:100, 20:60] = 0
    blobs[20:30, 90:150] = 0
    blobs[60:110, 100:105] = 0
    src = os.path.join(tmp, "blobs.png")
    Image.fromarray(blobs).convert("RGB").save(src)
    text = ieconv(src, os.path.join(tmp, "o.png"), "-op", "SeparateObjects 1 True")
    got = sorted(tuple(int(v) for v in l.split()[1:]) for l in text.splitlines() if l.startswith("object "))
    labels, _ = ndimage.label(blobs == 0, structure=np.ones((3, 3)))
    want = sorted((s[1].start, s[0].start, s[1].stop - 1, s[0].stop - 1) for s in ndimage.find_objects(labels))
    if got != want:
        failures.append(f"objects {got}, scipy {want}")

    # Objects on the page's edges and corners are found and boxed like inner ones: OpenCV's
    # 8-connected components of the dark pixels are the reference.
    import cv2
    edges = np.full((90, 130), 255, np.uint8)
    edges[0:12, 0:9] = 0          # top-left corner
    edges[40:55, 0:6] = 0         # left edge
    edges[80:90, 120:130] = 0     # bottom-right corner
    edges[0:7, 60:75] = 0         # top edge
    edges[30:50, 125:130] = 0     # right edge
    edges[85:90, 40:70] = 0       # bottom edge
    edges[40:60, 50:80] = 0       # an inner one
    src = os.path.join(tmp, "edges.png")
    Image.fromarray(edges).convert("RGB").save(src)
    text = ieconv(src, os.path.join(tmp, "o.png"), "-op", "SeparateObjects 1 False")
    got = sorted(tuple(int(v) for v in l.split()[1:]) for l in text.splitlines() if l.startswith("object "))
    n, _, stats, _ = cv2.connectedComponentsWithStats((edges == 0).astype(np.uint8), connectivity=8)
    want = sorted((int(s[0]), int(s[1]), int(s[0] + s[2] - 1), int(s[1] + s[3] - 1)) for s in stats[1:n])
    if got != want:
        failures.append(f"edge objects {got}, OpenCV {want}")

    rng = np.random.default_rng(5)
    photo = rng.integers(0, 256, size=(41, 53, 3), dtype=np.uint8)
    src = os.path.join(tmp, "photo.png")
    Image.fromarray(photo, "RGB").save(src)
    for algo in ("ieeaTEA", "ieeaTEA2"):
        enc, dec = os.path.join(tmp, "enc.png"), os.path.join(tmp, "dec.png")
        ieconv(src, enc, "-op", f"Encrypt secret {algo}")
        ieconv(enc, dec, "-op", f"Decrypt secret {algo}")
        scrambled = np.asarray(Image.open(enc).convert("RGB"))
        back = np.asarray(Image.open(dec).convert("RGB"))
        if (scrambled == photo).mean() > 0.05:
            failures.append(f"{algo}: the scrambled photo keeps {100 * (scrambled == photo).mean():.0f}% of its bytes")
        if not np.array_equal(back, photo):
            failures.append(f"{algo}: not restored exactly")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
