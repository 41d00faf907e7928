# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool shot against a numpy model of the image view: the unfiltered frame pixel for
pixel at several zooms, scroll positions and alignments (the screen/bitmap tables rebuilt
here from the zoom alone), layers with position, size, transparency, opacity, mask, soft
crop, outer dimming and pixel grid, a quarter-turned layer against numpy.rot90, and the
bilinear frame beside PIL's resize of the visible rectangle."""
import math
import os
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
viewtool = build / "tools" / "viewtool"
BG = (0x30, 0x30, 0x30)

# A 600 x 400 photo-like picture with noise, so that every wrong column shows.
h, w = 400, 600
y, x = np.mgrid[0:h, 0:w]
rng = np.random.default_rng(7)
photo = np.stack([128 + 90 * np.sin(x / 37 + y / 91), 128 + 80 * np.sin(x / 53 - y / 29 + 1),
                  128 + 70 * np.cos(x * y / 9000 + 0.5)], axis=-1) + rng.integers(-20, 21, (h, w, 3))
photo = np.clip(photo, 0, 255).astype(np.uint8)
Image.fromarray(photo).save("photo.png")


def shot(out, *opts):
    r = run(viewtool, "shot", "photo.png", out, *opts)
    info = {}
    for line in r.stdout.decode().splitlines():
        parts = line.split()
        if parts and parts[0] in ("client", "image", "zoom", "view", "offset", "paint", "backbuffers"):
            info[parts[0]] = [float(v) for v in parts[1:]]
        elif parts and parts[0] == "layer":
            info.setdefault("layers", []).append([int(v) for v in parts[3:]])
    return np.asarray(Image.open(out).convert("RGB")).astype(np.int32), info


def tables(size, zoom, reach):
    """Zoomed position -> bitmap column and bitmap column -> zoomed position, each entry the
    smallest position that maps to it."""
    s2b, b2s = {}, {}
    if zoom > 100:
        for s in range(reach + 1):
            b = math.trunc(s * 100 / zoom)
            s2b[s] = min(b, size - 1)
            b2s.setdefault(b, s)
    else:
        for b in range(math.trunc((reach + 1) * 100 / zoom) + 1):
            s = math.trunc(b * zoom / 100)
            b2s[b] = s
            s2b.setdefault(s, min(b, size - 1))
    return s2b, b2s


def axis(size, zoom, view, client, align):
    """Offset, corrected position, painted extent and the bitmap index of each painted
    client position along one axis."""
    zz = int(np.round(size * zoom / 100))  # halves to even, as the view rounds
    ext = min(zz, client)
    off = 0
    if ext < client:
        off = {"start": 0, "center": (client - ext) >> 1, "end": client - ext}[align]
    s2b, b2s = tables(size, zoom, zz + client + 1)
    a = b2s[s2b[view]] if view < zz else view
    o1 = int(np.round(a * size / zz))
    o2 = int(np.round(size / zz * ext))
    if o1 + o2 > size:
        o2 -= 1
    if zoom > 100:
        r = math.trunc(o2 * zoom / 100)
        if r < ext and o1 + o2 + 1 <= size:
            o2 += 1
            r = math.trunc(o2 * zoom / 100)
    else:
        r = ext
    cols = [s2b[a + j] for j in range(r)]
    return off, o1, o2, r, cols


def model(info, halign="center", valign="center"):
    cw, ch = (int(v) for v in info["client"])
    zx, zy = info["zoom"]
    vx, vy = (int(v) for v in info["view"])
    offx, o1x, o2x, rx, cols = axis(w, zx, vx, cw, halign)
    offy, o1y, o2y, ry, rows = axis(h, zy, vy, ch, valign)
    frame = np.empty((ch, cw, 3), np.int32)
    frame[:] = BG
    xs = np.arange(offx, min(offx + rx, cw))
    ys = np.arange(offy, min(offy + ry, ch))
    frame[np.ix_(ys, xs)] = photo[np.ix_([rows[y - offy] for y in ys], [cols[x - offx] for x in xs])]
    return frame, (offx, offy), (o1x, o1y, o2x, o2y, rx, ry)


# ---- the unfiltered frame, exact --------------------------------------------------------
cases = [
    # zoom, view, size, alignment (h, v), the option
    (100, (0, 0), "300x200", ("center", "center"), "cc"),
    (100, (123, 77), "300x200", ("center", "center"), "cc"),
    (137, (301, 155), "300x200", ("center", "center"), "cc"),
    (400, (999, 555), "300x200", ("center", "center"), "cc"),
    (400, (13, 3), "300x200", ("center", "center"), "cc"),
    (33, (0, 0), "300x200", ("start", "start"), "lt"),
    (33, (0, 0), "300x200", ("center", "center"), "cc"),
    (25, (0, 0), "300x200", ("end", "end"), "rb"),
    (25, (0, 0), "300x200", ("start", "end"), "lb"),
    (33, (20, 0), "150x200", ("center", "end"), "cb"),
    (25, (0, 0), "161x107", ("end", "center"), "rc"),
]
for zoom, view, size, (ha, va), opt in cases:
    got, info = shot("frame.png", "--size", size, "--zoom", str(zoom), "--view", f"{view[0]},{view[1]}",
                     "--background", "303030", "--align", opt)
    want, off, paint = model(info, ha, va)
    tag = f"zoom {zoom} view {view} align {opt}"
    expect(got.shape == want.shape, f"{tag}: frame {got.shape} against {want.shape}")
    if got.shape == want.shape:
        bad = np.argwhere((got != want).any(axis=-1))
        expect(len(bad) == 0, f"{tag}: {len(bad)} pixels differ, first at {bad[:3].tolist()}")
    expect(tuple(int(v) for v in info["offset"]) == off, f"{tag}: offset {info['offset']} against {off}")
    expect(tuple(int(v) for v in info["paint"]) == paint, f"{tag}: paint coordinates {info['paint']} against {paint}")
    expect(info["backbuffers"][0] >= 1, f"{tag}: no back buffer drawn")

# ---- the bilinear frame beside PIL ------------------------------------------------------
# Reductions and enlargements on the noisy photo: a sample taken anywhere but at the
# destination pixel's centre shows as a large error against PIL's there. At 250 % the paint
# rectangle is two columns wider than the window and the clipped draw scales the same source
# columns into fewer (114 into 283 instead of 285): that stretch is left to the smooth photo.
smooth = np.stack([128 + 90 * np.sin(x / 37 + y / 91), 128 + 80 * np.sin(x / 53 - y / 29 + 1),
                   128 + 70 * np.cos(x * y / 9000 + 0.5)], axis=-1).clip(0, 255).astype(np.uint8)
for zoom, picture in ((57, photo), (73, photo), (137, photo), (400, photo), (137, smooth), (250, smooth)):
    Image.fromarray(picture).save("photo.png")
    got, info = shot("bil.png", "--size", "300x200", "--zoom", str(zoom), "--view", "40,30", "--filter", "bilinear")
    o1x, o1y, o2x, o2y, rx, ry = (int(v) for v in info["paint"])
    offx, offy = (int(v) for v in info["offset"])
    peer = np.asarray(Image.fromarray(picture).resize((rx, ry), Image.BILINEAR, box=(o1x, o1y, o1x + o2x, o1y + o2y)))
    cw, ch = (int(v) for v in info["client"])
    ww, hh = min(rx, cw - offx), min(ry, ch - offy)
    a = got[offy:offy + hh, offx:offx + ww].astype(np.float64)
    b = peer[:hh, :ww].astype(np.float64)
    mse = ((a - b) ** 2).mean()
    psnr = 99 if mse == 0 else 10 * math.log10(255 ** 2 / mse)
    expect(psnr >= 35, f"bilinear at {zoom}: {psnr:.1f} dB against PIL")
    # Unfiltered at the same zoom differs more: the filter really ran.
    raw, _ = shot("raw.png", "--size", "300x200", "--zoom", str(zoom), "--view", "40,30")
    expect(np.abs(raw - got).sum() > 0, f"bilinear at {zoom}: same as the unfiltered frame")
Image.fromarray(photo).save("photo.png")

# ---- layers -----------------------------------------------------------------------------
lw, lh = 60, 40
ly, lx = np.mgrid[0:lh, 0:lw]
layer = np.stack([lx * 4, ly * 6, 255 - lx * 4], axis=-1).astype(np.uint8)
Image.fromarray(layer).save("layer.png")
alpha = ((lx // 10 + ly // 10) % 2 * 255).astype(np.uint8)
Image.fromarray(np.dstack([layer, alpha])).save("layer_a.png")
mask = np.clip(lx * 5, 0, 255).astype(np.uint8)
Image.fromarray(mask, "L").save("mask.png")


def base(info):
    frame, _, _ = model(info)
    return frame


def near(got, want, tol, tag):
    d = np.abs(got - want).max() if got.shape == want.shape else 999
    expect(d <= tol, f"{tag}: largest difference {d}")


# Position at 100 %: the layer's pixels replace the photo's at (PosX - ViewX, PosY - ViewY).
got, info = shot("l1.png", "--size", "300x200", "--view", "10,20", "--layer", "layer.png@50,60")
want = base(info)
want[40:80, 40:100] = layer
near(got, want, 0, "layer at (50, 60) scrolled (10, 20)")
expect(info["layers"][1] == [40, 40, 100, 80], f"layer box {info['layers'][1]}")

# Resized to twice its size at 100 %: every pixel doubled.
got, info = shot("l2.png", "--size", "300x200", "--layer", "layer.png@5,7:w=120,h=80")
want = base(info)
want[7:87, 5:125] = layer.repeat(2, 0).repeat(2, 1)
near(got, want, 0, "layer resized to 120 x 80")

# At 200 % a layer at (10, 8) lies at twice its position.
got, info = shot("l3.png", "--size", "300x200", "--zoom", "200", "--view", "0,0", "--layer", "layer.png@10,8")
want = base(info)
vx, vy = (int(v) for v in info["view"])
want[16 - vy:96 - vy, 20 - vx:140 - vx] = layer.repeat(2, 0).repeat(2, 1)
near(got, want, 0, "layer at 200 %")

# Transparency and opacity blend the layer over the photo.
for opts, wgt in (("transparency=128", 128 / 255), ("opacity=0.25", 0.25), ("transparency=200,opacity=0.5", 100 / 255)):
    got, info = shot("l4.png", "--size", "300x200", "--layer", f"layer.png@30,30:{opts}")
    want = base(info).astype(np.float64)
    want[30:70, 30:90] = want[30:70, 30:90] * (1 - wgt) + layer * wgt
    near(got, np.round(want).astype(np.int32), 2, f"layer {opts}")

# The layer's own alpha: a checkerboard of opaque and clear squares.
got, info = shot("l5.png", "--size", "300x200", "--layer", "layer_a.png@30,30")
want = base(info)
region = want[30:70, 30:90]
region[alpha == 255] = layer[alpha == 255]
near(got, want, 1, "layer with alpha")

# A mask layer above bounds the alpha of the layer below it.
got, info = shot("l6.png", "--size", "300x200", "--layer", "layer.png@30,30", "--layer", "mask.png@30,30:mask")
want = base(info).astype(np.float64)
a = (mask / 255.0)[..., None]
want[30:70, 30:90] = want[30:70, 30:90] * (1 - a) + layer * a
near(got, np.round(want).astype(np.int32), 2, "masked layer")

# A quarter-turned layer is numpy.rot90 of it, at the rotated box's corner.
got, info = shot("l7.png", "--size", "300x200", "--layer", "layer.png@100,50:rotate=90")
box = info["layers"][1]
want = base(info)
rot = np.rot90(layer)
want[box[1]:box[1] + rot.shape[0], box[0]:box[0] + rot.shape[1]] = rot
expect([box[2] - box[0], box[3] - box[1]] == [lh, lw], f"rotated box {box}")
near(got, want, 0, "layer turned by 90 degrees")

# Soft crop outside the photo: a grey checkerboard (x + y even) or every channel + 60.
for mode in ("grid", "add"):
    got, info = shot("l8.png", "--size", "300x200", "--zoom", "25", "--softcrop", mode)
    want = base(info)
    offx, offy = (int(v) for v in info["offset"])
    rx, ry = (int(v) for v in info["paint"][4:])
    yy, xx = np.mgrid[0:want.shape[0], 0:want.shape[1]]
    if mode == "grid":
        out = (yy < offy) | (yy > offy + ry) | (xx < offx) | (xx > offx + rx)
        sel = out & ((xx + yy) % 2 == 0)
        want[sel] = 128
    else:
        out = (yy < offy) | (yy >= offy + ry) | (xx < offx) | (xx >= offx + rx)
        want[out] = np.clip(want[out] + 60, 0, 255)
    near(got, want, 0, f"soft crop {mode}")

# Outer dimming: outside the current layer's box, pixels whose x and y have the same parity.
got, info = shot("l9.png", "--size", "300x200", "--layer", "layer.png@30,30:outer")
want = base(info)
want[30:70, 30:90] = layer
yy, xx = np.mgrid[0:want.shape[0], 0:want.shape[1]]
l, t, r, b = info["layers"][1]
out = ((xx < l) | (xx > r) | (yy < t) | (yy > b)) & ((xx % 2) == (yy % 2))
want[out] = 97
near(got, want, 0, "outer dimming")

# Pixel grid at 400 %: inverting lines at each column and row edge of the drawn area
# (crossings inverted twice).
got, info = shot("l10.png", "--size", "300x200", "--zoom", "400", "--grid")
want = base(info)
o1x, o1y, o2x, o2y, rx, ry = (int(v) for v in info["paint"])
inv = np.zeros(want.shape[:2], np.int32)
for i in range(o2x + 1):
    xg = int(np.round(i * rx / o2x))
    if xg < want.shape[1]:
        inv[0:min(ry, want.shape[0]), xg] += 1
for i in range(o2y + 1):
    yg = int(np.round(i * ry / o2y))
    if yg < want.shape[0]:
        inv[yg, 0:min(rx, want.shape[1])] += 1
want[inv % 2 == 1] = 255 - want[inv % 2 == 1]
near(got, want, 0, "pixel grid at 400 %")

# Background styles around a small image: the chessboard (16-pixel squares, the top-left
# one in the background colour, the others in its complement), a hatch (lines in the
# background colour every 8 pixels over white), the vertical gradient to blue, and the
# photo frame (grey, a black frame one pixel outside the image).
bgc = np.array(BG)
for style in ("chessboard", "cross", "fdiagonal", "gradient", "photolike"):
    got, info = shot("bg.png", "--size", "300x200", "--zoom", "25", "--style", style)
    cw, ch = (int(v) for v in info["client"])
    yy, xx = np.mgrid[0:ch, 0:cw]
    want = np.empty((ch, cw, 3), np.int32)
    if style == "chessboard":
        odd = ((xx // 16 + yy // 16) % 2 == 1)[..., None]
        want[:] = np.where(odd, 255 - bgc, bgc)
    elif style == "cross":
        on = ((xx % 8 == 0) | (yy % 8 == 0))[..., None]
        want[:] = np.where(on, bgc, 255)
    elif style == "fdiagonal":
        on = ((xx % 8) == (yy % 8))[..., None]
        want[:] = np.where(on, bgc, 255)
    elif style == "gradient":
        end = np.array([0, 0, 255])
        for yv in range(ch):
            a16, b16 = bgc * 257, end * 257
            want[yv, :] = [(int(a) + math.trunc((int(b) - int(a)) * yv / (ch - 1))) >> 8 for a, b in zip(a16, b16)]
    else:
        want[:] = 0xB0
    frame, (offx, offy), paint = model(info)
    rx, ry = paint[4], paint[5]
    if style == "photolike":
        want[offy - 1, offx - 1:offx + rx + 1] = 0
        want[offy + ry, offx - 1:offx + rx + 1] = 0
        want[offy - 1:offy + ry + 1, offx - 1] = 0
        want[offy - 1:offy + ry + 1, offx + rx] = 0
    want[offy:offy + ry, offx:offx + rx] = frame[offy:offy + ry, offx:offx + rx]
    if style == "gradient":
        near(got, want, 1, f"background {style}")
    else:
        near(got, want, 0, f"background {style}")

# Wallpaper over the background (the photo at 25 % in the middle): at (0, 0), tiled from
# (0, 0), or stretched over the client (the picture's column x * width // client width);
# a picture with alpha blends over the background colour, truncated.
wrng = np.random.default_rng(11)
wpic = wrng.integers(0, 256, (17, 23, 3)).astype(np.uint8)
Image.fromarray(wpic).save("wp.png")
wal = wrng.integers(0, 256, (9, 13)).astype(np.uint8)
Image.fromarray(np.dstack([wpic[:9, :13], wal])).save("wpa.png")
for wallpaper_arg in ("wp.png", "wp.png:tile", "wp.png:stretch", "wpa.png"):
    got, info = shot("wall.png", "--size", "300x200", "--zoom", "25", "--background", "303030", "--wallpaper", wallpaper_arg)
    cw, ch = (int(v) for v in info["client"])
    frame, (offx, offy), paint = model(info)
    want = np.empty((ch, cw, 3), np.int32)
    want[:] = BG
    if wallpaper_arg.endswith("tile"):
        yy, xx = np.mgrid[0:ch, 0:cw]
        want[:] = wpic[yy % 17, xx % 23]
    elif wallpaper_arg.endswith("stretch"):
        yy, xx = np.mgrid[0:ch, 0:cw]
        want[:] = wpic[yy * 17 // ch, xx * 23 // cw]
    elif wallpaper_arg == "wpa.png":
        a = wal[..., None].astype(np.int32)
        want[:9, :13] = (wpic[:9, :13].astype(np.int32) * a + np.array(BG) * (255 - a)) // 255
    else:
        want[:17, :23] = wpic
    rx, ry = paint[4], paint[5]
    want[offy:offy + ry, offx:offx + rx] = frame[offy:offy + ry, offx:offx + rx]
    near(got, want, 0, f"wallpaper {wallpaper_arg}")
expect(run(viewtool, "shot", "photo.png", "x.png", "--wallpaper", "wp.png:sideways", check=False).returncode == 2,
       "unknown wallpaper style accepted")

# The shadow styles, rebuilt from the shadow routines' formulas (tests/imaging has their
# own numpy check): blended strips right of the image (its top to 3 below its bottom) and
# below it (its left to 4 right of its right edge), or the blurred mask all around.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "imaging"))
from view_routines_oracle import gauss_blur, shadow_factor  # noqa: E402

for style in ("cropshadow", "softshadow"):
    got, info = shot("sh.png", "--size", "300x200", "--zoom", "25", "--background", "c0c8d0", "--style", style)
    cw, ch = (int(v) for v in info["client"])
    frame, (offx, offy), paint = model(info)
    rx, ry = paint[4], paint[5]
    L, T, R, B = offx, offy, offx + rx, offy + ry  # right and bottom exclusive
    want = np.empty((ch, cw, 3), np.float64)
    want[:] = (0xC0, 0xC8, 0xD0)
    tol = 0
    if style == "cropshadow":
        for xv in range(R, min(R + 5, cw)):
            want[T:B + 3, xv] = np.floor(want[T:B + 3, xv] * shadow_factor(xv - R, 5.0))
        for yv in range(B, min(B + 5, ch)):
            want[yv, L:R + 4] = np.floor(want[yv, L:R + 4] * shadow_factor(yv - B, 5.0))
    else:
        g = 11
        mask = np.zeros((ry + 2 * g, rx + 2 * g))
        mask[g + 5:g + ry - 5, g + 5:g + rx - 5] = 255
        m = gauss_blur(mask, 2.5)
        region = want[T - g:B + g, L - g:R + g]
        region[:] = np.floor(region * (1 - m[..., None] / 255.0))
        tol = 3  # the library's blur kernel is fixed point
    want[T:B, L:R] = frame[T:B, L:R]
    near(got, np.round(want).astype(np.int32), tol, f"background {style}")
    expect((got[B + 1, L + 10] < (0xC0, 0xC8, 0xD0)).all(), f"{style}: no shadow under the image")

# A rectangular lens over the painted picture: the area under its centre, rate 2, each
# lens pixel the one under its centre.
got, info = shot("lens.png", "--size", "300x200", "--view", "0,0", "--layer", "layer.png@100,50:magnify=2")
want = base(info)
canvas = want.copy()
p, q = math.trunc(lw / 2), math.trunc(lh / 2)
cx, cy = 100 + lw // 2, 50 + lh // 2
sx, sy = cx - p // 2, cy - q // 2
for yv in range(lh):
    for xv in range(lw):
        want[50 + yv, 100 + xv] = canvas[sy + ((2 * yv + 1) * q) // (2 * lh), sx + ((2 * xv + 1) * p) // (2 * lw)]
near(got, want, 0, "lens over the canvas")
# The round lens leaves the corners to the picture below.
got, info = shot("lens2.png", "--size", "300x200", "--view", "0,0", "--layer", "layer.png@100,50:magnify=2,ellipse")
near(got[50, 100], base(info)[50, 100], 0, "round lens corner")
near(got[70, 130], want[70, 130], 0, "round lens centre")
# From layer 0: the photo's columns sx .. sx + p (both ends counted) and rows alike drawn
# over the lens, each lens pixel the source pixel its left/top edge falls on.
got, info = shot("lens3.png", "--size", "300x200", "--view", "0,0", "--layer", "layer.png@100,50:magnify=2,lensbg")
ww, hh = p + 1, q + 1
lens = np.array([[photo[sy + math.trunc(yv * hh / lh), sx + math.trunc(xv * ww / lw)] for xv in range(lw)] for yv in range(lh)])
near(got[50:90, 100:160], lens, 0, "lens over layer 0")

# The version text sits at the bottom-right corner, black on white.
got, info = shot("ver.png", "--size", "300x200", "--version-text")
corner = got[-12:, -60:]
expect((corner == 255).all(axis=-1).any() and (corner < 60).all(axis=-1).any(), "no version text at the corner")
near(got[:150, :200], base(info)[:150, :200], 0, "version text elsewhere")

# Refused input: a bad option is a usage error, a missing picture a failure.
expect(run(viewtool, "shot", "photo.png", "x.png", "--zoom", check=False).returncode == 2, "lone --zoom accepted")
expect(run(viewtool, "shot", "missing.png", "x.png", check=False).returncode == 1, "missing picture accepted")
# Zooms that cannot be shown are usage errors, said in one line.
for z in ("0", "-1", "nan", "inf", "0.0001", "10000000", "50abc"):
    r = run(viewtool, "shot", "photo.png", "z.png", "--size", "100x80", "--zoom", z, check=False)
    err = r.stderr.decode(errors="replace").strip()
    expect(r.returncode == 2 and len(err.splitlines()) == 1 and "--zoom" in err, f"zoom {z}: {r.returncode} {err!r}")

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("view oracle: all checks passed")
