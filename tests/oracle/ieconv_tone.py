"""ieconv -op with the tone and colour operations on an ImageMagick plasma photo, against
the numpy models written from the operations' definitions."""
import os
import sys

import numpy as np
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "imaging"))
from oracle_common import expect, failures, ieconv_ops, run, scratch_folder  # noqa: E402
import tone_oracle as m  # noqa: E402

IECONV = sys.argv[1]
tmp = scratch_folder("ieconv_tone_")


def path(name):
    return os.path.join(tmp, name)


def ops(*op_texts, src="photo.png", dst="out.png", check=True):
    return ieconv_ops(IECONV, path(src), path(dst), *op_texts, check=check)


def load_bgr(name):
    return np.asarray(Image.open(path(name)).convert("RGB")).astype(np.int64)[..., ::-1]


run("/usr/bin/convert", "-seed", "7", "-size", "96x64", "plasma:tan-navy", "-blur", "0x1", path("photo.png"))
photo = load_bgr("photo.png")


def check(op_texts, model, tol, what):
    ops(*op_texts)
    got = load_bgr("out.png")
    want = model(photo)
    diff = np.abs(got - want).max()
    expect(diff <= tol, f"{what}: off by {diff}")


check(["WhiteBalance_GrayWorld"], m.grayworld, 0, "gray world")
check(["AdjustTemperature 3500"], lambda p: m.temperature(p, 3500), 0, "3500 K")
check(["WhiteBalance_coef 1.1 1 0.8"], lambda p: m.gains_model(p, [0.8, 1.0, 1.1]), 0, "coefficients")
check(["Contrast2 1"], lambda p: m.lumsat(p, None, 1.0), 0, "value equalisation")
check(["AdjustBrightnessContrastSaturation 10 20 -30"], lambda p: m.bcs(p, 10, 20, -30), 0, "combined curve")
# One level of float difference before the final saturation pass grows with its gain.
check(["AutoImaginghance3 2.2 100"], lambda p: m.localtone(p, 2.2, 100), 1, "local tone")
check(["AutoImaginghance3 1.5 120"], lambda p: m.localtone(p, 1.5, 120), 2, "local tone, saturation 120")
check(["AutoImaginghance2"], lambda p: m.retinex(p, 3, 2, 1.2, 80, False), 1, "retinex")
check(["WhiteBalance_GrayWorld", "AdjustTemperature 3500", "AutoImaginghance3 1.5 120"],
      lambda p: m.localtone(m.temperature(m.grayworld(p), 3500), 1.5, 120), 2, "balanced, warmed, enhanced")

# The wand's mask is the picture written out: 255 for the region grown from the seed.
for x, y, tol, extra in ((10, 10, 30, ""), (50, 40, 60, " max"), (0, 0, 0, "")):
    ops(f"MagicWandToMask {x} {y} {tol}{extra}")
    got = np.asarray(Image.open(path("out.png")).convert("L")).astype(np.int64)
    want = m.wandmask(photo, x, y, tol, extra != "")
    expect(np.array_equal(got, want), f"wand mask {x} {y} {tol}{extra}")
out = ops("MagicWandOutline 10 10 30").stdout.decode().split()
expect(out[0] == "outline" and int(out[1]) == len(out) - 2, "outline printed")
want = m.outline(photo, 10, 10, 30, False)
expect([tuple(map(int, p.split(","))) for p in out[2:]] == want, "outline points")
# A seed outside the picture and refused parameters are errors of the command.
expect(ops("MagicWandToMask 96 0 10", check=False).returncode != 0, "seed outside refused")
expect(ops("AutoImaginghance2 0 0 1.2 80", check=False).returncode != 0, "refused scales are an error")

if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
