# oracle test: ctest runs it in a temporary folder, given the build folder.
"""ieconv preview against the page layout computed here: the default page (2480 x 3508 dots
at 300 dpi) scaled into 600 x 600, one-inch margins, the picture centred at each size. The
picture must cover exactly its rectangle (clipped to the page), keep its quadrants in place,
leave the rest of the page white, and the margins' frame must be a dotted grey line."""
import os
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
ieconv = build / "tools" / "ieconv"
GREY = (0xC0, 0xC0, 0xC0)
QUADS = [(200, 30, 30), (30, 160, 40), (40, 50, 210), (20, 20, 20)]  # TL, TR, BL, BR

# A 2:1 picture of four coloured quadrants at 60 dpi (4 x 2 inches at its own size).
pw_px, ph_px, dpi = 240, 120, 60
pic = np.zeros((ph_px, pw_px, 3), np.uint8)
pic[:60, :120], pic[:60, 120:], pic[60:, :120], pic[60:, 120:] = QUADS
Image.fromarray(pic).save("pic.png", dpi=(dpi, dpi))


def layout(size):
    """The preview page and the picture's rectangle in its dots (right/bottom exclusive)."""
    PW, PH, PDPI, MAX = 2480, 3508, 300, 600
    scale = min((MAX - 5) / (PW / 100.0), (MAX - 5) / (PH / 100.0)) / 100
    bw, bh = int(PW * scale), int(PH * scale)
    rx = ry = int(PDPI * scale)
    page_w, page_h = bw / rx, bh / ry
    ml = mt = mr = mb = 1.0
    aw, ah = page_w - ml - mr, page_h - mt - mb
    w0, h0 = pw_px / rx, ph_px / ry
    if size == "normal":
        W, H = pw_px / (dpi if dpi > 1 else rx), ph_px / (dpi if dpi > 1 else ry)
    elif size in ("fit", "fill"):
        f = (min if size == "fit" else max)(ah / h0, aw / w0)
        W, H = w0 * f, h0 * f
    else:  # stretch
        W, H = aw, ah
    x, y = ml + (aw - W) / 2, mt + (ah - H) / 2
    rect = (int(rx * x), int(ry * y), int(rx * x) + int(rx * W), int(ry * y) + int(ry * H))
    frame = (int(ml * rx), int(mt * ry), int(bw - mr * rx), int(bh - mb * ry))
    return bw, bh, rect, frame


for size in ["fit", "fill", "normal", "stretch", None]:
    name = size or "fit"
    args = [ieconv, "preview", "pic.png", f"page_{size}.png"] + (["-size", size] if size else [])
    run(*args)
    page = np.asarray(Image.open(f"page_{size}.png").convert("RGB")).astype(np.int32)
    bw, bh, (x0, y0, x1, y1), (fl, ft, fr, fb) = layout(name)
    expect(page.shape[:2] == (bh, bw), f"{size}: page {page.shape[1]}x{page.shape[0]}, want {bw}x{bh}")
    if page.shape[:2] != (bh, bw):
        continue
    cx0, cy0, cx1, cy1 = max(x0, 0), max(y0, 0), min(x1, bw), min(y1, bh)
    white = np.all(page == 255, axis=-1)
    grey = np.all(page == GREY, axis=-1)
    inside = np.zeros((bh, bw), bool)
    inside[cy0:cy1, cx0:cx1] = True
    on_frame = np.zeros((bh, bw), bool)
    on_frame[ft, fl:fr] = on_frame[fb - 1, fl:fr] = True
    on_frame[ft:fb, fl] = on_frame[ft:fb, fr - 1] = True
    # The picture covers its rectangle and nothing else (the frame's dots may sit on it).
    painted = ~white & ~grey
    ys, xs = np.nonzero(painted)
    box = (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1) if len(xs) else None
    expect(box == (cx0, cy0, cx1, cy1), f"{size}: picture at {box}, want {(cx0, cy0, cx1, cy1)}")
    expect(not np.any(white & inside), f"{size}: white holes inside the picture")
    expect(np.all(white[~inside & ~on_frame]), f"{size}: the page outside the picture is not white")
    # Quadrants in place: the centre of each quarter of the rectangle, where it is on the page.
    for i, colour in enumerate(QUADS):
        qx = x0 + (x1 - x0) * (1 + 2 * (i % 2)) // 4
        qy = y0 + (y1 - y0) * (1 + 2 * (i // 2)) // 4
        if 0 <= qx < bw and 0 <= qy < bh and not on_frame[qy, qx]:
            got = page[qy, qx]
            expect(np.all(np.abs(got - colour) <= 2), f"{size}: quadrant {i} at ({qx}, {qy}) is {got}, want {colour}")
    # The frame: a dotted grey line, about every other pixel, the gaps showing what is below.
    for edge, sel in [("top", (ft, slice(fl, fr))), ("bottom", (fb - 1, slice(fl, fr))),
                      ("left", (slice(ft, fb), fl)), ("right", (slice(ft, fb), fr - 1))]:
        g = grey[sel]
        frac = g.mean()
        expect(0.4 <= frac <= 0.6, f"{size}: {edge} frame edge {frac:.2f} grey, want dotted")
        inner = g[1:-1]  # the corners belong to two edges
        expect(not np.any(inner[1:] & inner[:-1]), f"{size}: {edge} frame edge has two grey dots side by side")
        gaps = ~g & ~inside[sel]
        expect(np.all(white[sel][gaps]), f"{size}: {edge} frame gaps outside the picture not white")

# Refused arguments and an unreadable picture.
expect(run(ieconv, "preview", "pic.png", "x.png", "-size", "huge", check=False).returncode == 2, "bad -size accepted")
expect(run(ieconv, "preview", "pic.png", check=False).returncode == 2, "missing PAGE accepted")
expect(run(ieconv, "preview", "missing.png", "x.png", check=False).returncode != 0, "missing input accepted")
expect(not os.path.exists("x.png"), "a page written for refused arguments")

if failures:
    sys.exit(1)
print("ok")
