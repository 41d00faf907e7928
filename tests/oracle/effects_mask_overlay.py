"""Mask and overlay nodes applied by fxapply to PNG pictures, against numpy and PIL: the mask
exactly (every channel name, inverted, the picture as its own mask), its stretch against PIL's
BILINEAR resize (PSNR of at least 40 dB); overlay placements (alignments, offsets that grow
the canvas, two items in one node) against PIL's alpha_composite within 1, and a 20 degree
overlay against PIL's rotation (PSNR of at least 38 dB). The pictures are drawn by the
gallery's sample script.

Usage: effects_mask_overlay.py PATH-TO-fxapply
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "gallery"))
from sample_mask_overlay import sample_mask, sample_overlay  # noqa: E402

failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def unit(name, value, ref=0.0):
    return {"unit": name, "values": [{"unit": name, "value": value, "ref": ref}]}


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def save(tmp, name, rgba):
    path = os.path.join(tmp, name)
    Image.fromarray(rgba, "RGBA").save(path)
    return path


def apply(fxapply, tmp, name, nodes, photo):
    recipe = os.path.join(tmp, name + ".json")
    with open(recipe, "w") as f:
        json.dump({"items": nodes + [{"id": "filesink", "targetformat": "png"}]}, f)
    out = os.path.join(tmp, name)
    os.makedirs(out, exist_ok=True)
    written = subprocess.run([fxapply, recipe, photo, out], check=True, capture_output=True).stdout.decode().split()
    return np.asarray(Image.open(written[0]).convert("RGBA"))


def photo_rgba(h, w, seed, opaque=False):
    rng = np.random.default_rng(seed)
    img = rng.integers(0, 256, size=(h, w, 4), dtype=np.uint8)
    img[..., 3] = 255 if opaque else rng.integers(1, 256, size=(h, w), dtype=np.uint8)
    return img


# ---- Mask ------------------------------------------------------------------------------------------------

# The byte of an RGBA pixel each channel name reads: "red" names byte 0 of the stored pixel,
# which is its blue component, and "blue" its red one.
CHANNEL_INDEX = {"red": 2, "green": 1, "blue": 0, "alpha": 3}


def mask_exact(fxapply, tmp):
    img = photo_rgba(90, 120, 3)
    mask = sample_mask(120, 90)
    photo = save(tmp, "mphoto.png", img)
    mfile = save(tmp, "mask.png", mask)
    for channel, index in CHANNEL_INDEX.items():
        for invert in (False, True):
            got = apply(fxapply, tmp, f"mask_{channel}_{invert}",
                        [{"id": "mask", "filename": mfile, "channel": channel, "invert": invert}], photo)
            m = mask[..., index].astype(np.int64)
            if invert:
                m = 255 - m
            want = img[..., 3].astype(np.int64) * m // 255
            expect(got.shape == img.shape and np.array_equal(got[..., 3], want),
                   f"mask alpha, channel {channel}, invert {invert}")
            keep = got[..., 3] > 0
            expect(np.array_equal(got[..., :3][keep], img[..., :3][keep]), f"mask colours untouched, {channel}")
    got = apply(fxapply, tmp, "mask_own", [{"id": "mask", "useinput": True, "channel": "alpha"}], photo)
    a = img[..., 3].astype(np.int64)
    expect(np.array_equal(got[..., 3], a * a // 255), "the picture as its own alpha mask squares the alpha")
    # A mask file that is not there is no mask to apply: the run fails, naming it, and writes
    # nothing (the photo unchanged would pass for a masked one).
    none = os.path.join(tmp, "none.png")
    recipe = os.path.join(tmp, "mask_missing.json")
    with open(recipe, "w") as f:
        json.dump({"items": [{"id": "mask", "filename": none}, {"id": "filesink", "targetformat": "png"}]}, f)
    out = os.path.join(tmp, "mask_missing")
    os.makedirs(out, exist_ok=True)
    r = subprocess.run([fxapply, recipe, photo, out], capture_output=True, text=True)
    expect(r.returncode == 1 and '"%s"' % none in r.stderr and os.listdir(out) == [],
           "a missing mask fails by name: %r %r" % (r.returncode, r.stderr))


def mask_stretch(fxapply, tmp):
    img = photo_rgba(180, 240, 4, opaque=True)
    mask = sample_mask(60, 45)
    photo = save(tmp, "sphoto.png", img)
    mfile = save(tmp, "smask.png", mask)
    got = apply(fxapply, tmp, "mask_stretch", [{"id": "mask", "filename": mfile, "channel": "green"}], photo)
    pil = np.asarray(Image.fromarray(mask[..., 1], "L").resize((240, 180), Image.BILINEAR))
    value = psnr(got[..., 3], pil)
    expect(got.shape == img.shape and value >= 40, f"mask stretch vs BILINEAR PSNR {value:.1f} dB")


# ---- Overlay -------------------------------------------------------------------------------------------

ALIGN = {"lefttop": (0, 0), "centertop": (1, 0), "righttop": (2, 0), "leftcenter": (0, 1), "center": (1, 1),
         "rightcenter": (2, 1), "leftbottom": (0, 2), "centerbottom": (1, 2), "rightbottom": (2, 2)}


def trunc_half(v):
    return int(v / 2)


def place(align, base_w, base_h, w, h, tx, ty):
    ax, ay = ALIGN[align]
    dx = [0, trunc_half(base_w - w), base_w - w][ax]
    dy = [0, trunc_half(base_h - h), base_h - h][ay]
    return dx + tx, dy + ty


def item(ofile, align, tx, ty):
    return {"files": [{"filename": ofile}], "alignment": align, "scalefrombounds": False,
            "scalex": unit("pct", 1), "scaley": unit("pct", 1),
            "transx": unit("ncpx", tx), "transy": unit("ncpx", ty)}


def composite(base, layers):
    """The canvas of base at (0, 0) and each (picture, x, y), composited in order."""
    bh, bw = base.shape[:2]
    left = min([0] + [x for _, x, _ in layers])
    top = min([0] + [y for _, _, y in layers])
    right = max([bw] + [x + p.shape[1] for p, x, _ in layers])
    bottom = max([bh] + [y + p.shape[0] for p, _, y in layers])
    canvas = Image.new("RGBA", (right - left, bottom - top), (0, 0, 0, 0))
    canvas.alpha_composite(Image.fromarray(base, "RGBA"), (-left, -top))
    for p, x, y in layers:
        canvas.alpha_composite(Image.fromarray(p, "RGBA"), (x - left, y - top))
    return np.asarray(canvas), left, top


def close(got, want, tolerance=1):
    if got.shape != want.shape:
        return False
    diff = np.abs(got.astype(np.int64) - want.astype(np.int64))
    seen = want[..., 3] > 0
    return diff[..., 3].max() <= 1 and (not seen.any() or diff[..., :3][seen].max() <= tolerance)


def overlay_placements(fxapply, tmp):
    # An opaque picture: the row merge weighs a translucent background by (255 - Sa) * Da
    # shifted by 8 bits, which strays further from the exact quotient than the tolerance.
    base = photo_rgba(120, 160, 5, opaque=True)
    # The placements with a badge whose pixels are opaque or clear; the translucent badge
    # below checks the merge itself.
    badge = sample_overlay(50, 34)
    over = badge.copy()
    over[..., 3] = np.where(over[..., 3] > 0, 255, 0)
    photo = save(tmp, "ophoto.png", base)
    ofile = save(tmp, "overlay.png", over)
    tfile = save(tmp, "translucent.png", badge)
    cases = [(a, 0, 0) for a in ALIGN] + [("lefttop", 7, 5), ("rightbottom", 25, 13), ("lefttop", -30, -12),
                                         ("center", -100, 3)]
    for align, tx, ty in cases:
        got = apply(fxapply, tmp, f"ov_{align}_{tx}_{ty}", [{"id": "overlay", "items": [item(ofile, align, tx, ty)]}],
                    photo)
        x, y = place(align, 160, 120, 50, 34, tx, ty)
        want, _, _ = composite(base, [(over, x, y)])
        expect(close(got, want), f"overlay {align} {tx},{ty}: {got.shape} vs {want.shape}")
    # Two items in one node, composited in order.
    got = apply(fxapply, tmp, "ov_two", [{"id": "overlay", "items": [item(ofile, "righttop", 20, -8),
                                                                      item(ofile, "center", 0, 0)]}], photo)
    want, _, _ = composite(base, [(over, *place("righttop", 160, 120, 50, 34, 20, -8)),
                                  (over, *place("center", 160, 120, 50, 34, 0, 0))])
    expect(close(got, want), f"two overlays: {got.shape} vs {want.shape}")
    # Translucent pixels: the raster library's merge weighs with 8-bit shifts, within 2 of
    # the exact composite.
    got = apply(fxapply, tmp, "ov_translucent", [{"id": "overlay", "items": [item(tfile, "center", 9, -4)]}], photo)
    want, _, _ = composite(base, [(badge, *place("center", 160, 120, 50, 34, 9, -4))])
    expect(close(got, want, 2), f"translucent overlay: {got.shape} vs {want.shape}")
    # An overlay that does not load is the 100 x 100 placeholder.
    got = apply(fxapply, tmp, "ov_missing",
                [{"id": "overlay", "items": [item(os.path.join(tmp, "gone.png"), "lefttop", 0, 0)]}], photo)
    expect(got.shape[:2] == (120, 160) and tuple(got[50, 2]) == (255, 255, 255, 255) and tuple(got[0, 0]) == (0, 0, 0, 255)
           and tuple(got[30, 30]) == (0, 0, 0, 255), "placeholder for a missing overlay")


def overlay_rotated(fxapply, tmp):
    size = 260
    base = np.zeros((size, size, 4), dtype=np.uint8)
    photo = save(tmp, "rphoto.png", base)
    yy, xx = np.mgrid[0:60, 0:90]
    over = np.zeros((60, 90, 4), dtype=np.uint8)
    over[..., 0] = (127 + 120 * np.sin(xx / 9.0)).astype(np.uint8)
    over[..., 1] = (127 + 120 * np.cos(yy / 7.0)).astype(np.uint8)
    over[..., 2] = ((xx + yy) * 255 // 150).astype(np.uint8)
    over[..., 3] = 255
    ofile = save(tmp, "rover.png", over)
    node = item(ofile, "center", 0, 0)
    node["rotangle"] = unit("deg", 20)
    got = apply(fxapply, tmp, "ov_rot", [{"id": "overlay", "items": [node]}], photo)
    canvas = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    canvas.paste(Image.fromarray(over, "RGBA"), ((size - 90) // 2, (size - 60) // 2))
    pil = np.asarray(canvas.rotate(20, resample=Image.BICUBIC, center=(size / 2, size / 2)))
    inner = (got[..., 3] == 255) & (pil[..., 3] == 255)
    value = psnr(got[..., :3][inner], pil[..., :3][inner]) if inner.any() else 0
    expect(got.shape == pil.shape and inner.sum() > 0.8 * 90 * 60 and value >= 38,
           f"20 degree overlay vs PIL rotate PSNR {value:.1f} dB over {inner.sum()} pixels")


def main():
    fxapply = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        mask_exact(fxapply, tmp)
        mask_stretch(fxapply, tmp)
        overlay_placements(fxapply, tmp)
        overlay_rotated(fxapply, tmp)
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("ok")


main()
