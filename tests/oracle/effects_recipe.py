"""Recipe JSON applied by fxapply: the written JSON read by Python's json (float32 values as
'%.15g'), crop and mirror against numpy slicing, the resampling scale against PIL's LANCZOS
resize, a 20 degree rotation baked by the sink against PIL's rotate with expand (PSNR of at
least 40 dB), and the written JPEG read by PIL with the quality ImageMagick estimates.

Usage: effects_recipe.py PATH-TO-fxapply
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True).stdout.decode()


def f32(x):
    return "%.15g" % struct.unpack("<f", struct.pack("<f", x))[0]


def unit(name, value, ref=0.0):
    return {"unit": name, "values": [{"unit": name, "value": value, "ref": ref}]}


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def smooth(h, w):
    yy, xx = np.mgrid[0:h, 0:w]
    img = np.zeros((h, w, 3), dtype=np.uint8)
    img[..., 0] = (127 + 120 * np.sin(xx / 17.0)).astype(np.uint8)
    img[..., 1] = (127 + 120 * np.cos(yy / 13.0)).astype(np.uint8)
    img[..., 2] = ((xx + yy) * 255 // (h + w)).astype(np.uint8)
    return img


def apply(fxapply, tmp, name, nodes, photo):
    recipe = os.path.join(tmp, name + ".json")
    with open(recipe, "w") as f:
        json.dump({"items": nodes}, f)
    out = os.path.join(tmp, name)
    os.makedirs(out, exist_ok=True)
    written = run(fxapply, recipe, photo, out).split()
    return written


def written_json(fxapply, tmp):
    nodes = [{"id": "crop", "dpi": 0.1, "croppositions": ["Top", "bogus"],
              "cropsize": {"left": unit("pct", 0.2)}},
             {"id": "Scaling", "transformationtype": "scale", "scalex": unit("cm", 7.3)},
             {"id": "collage", "blendop": "ADD", "children": [[{"id": "mirrorv"}, {"id": "random"}], [{"id": "rotation"}]]},
             {"id": "filesink", "targetformatoptions": {"jpg": {"quality": 0.9}}}]
    recipe = os.path.join(tmp, "w.json")
    with open(recipe, "w") as f:
        json.dump(nodes, f)
    text = run(fxapply, "--recipe-rewrite", recipe)
    tree = json.loads(text)
    expect(isinstance(tree, list) and len(tree) == 4, f"four nodes: {text[:200]}")
    crop, scale, collage, sink = tree
    expect(crop["id"] == "crop" and crop["type"] == "effect", "crop id and type")
    expect(crop["croppositions"] == ["left", "top"], f"crop sides {crop['croppositions']}")
    expect(f'"dpi":{f32(0.1)}' in text, "dpi 0.1 written as the float32's %.15g")
    pct = [v for v in crop["cropsize"]["left"]["values"] if v and v["unit"] == "pct"]
    expect(crop["cropsize"]["left"]["unit"] == "pct" and pct and pct[0]["value"] == float(f32(0.2)),
           f"pct 0.2 as float32: {crop['cropsize']['left']}")
    expect(scale["id"] == "transformation" and scale["transformationtype"] == "scale", "alias written as transformation")
    expect(scale["scalex"]["unit"] == "cm" and scale["scalex"]["values"][0]["value"] == float(f32(7.3)), "scalex")
    expect(collage["blendop"] == "add" and len(collage["children"]) == 2, "collage keys and entries")
    expect([n["id"] for n in collage["children"][0]] == ["mirrorv", "random"], "implicit group as one entry")
    expect(sink["type"] == "sink" and sink["targetformatoptions"] == {"jpg": {"quality": 0.9}},
           f"sink options {sink.get('targetformatoptions')}")
    expect(sink["resolution"] == 96 and sink["writeoutput"] is True and sink["autoresolution"] is True, "sink defaults")


def geometry(fxapply, tmp):
    rng = np.random.default_rng(7)
    img = rng.integers(0, 256, size=(60, 80, 3), dtype=np.uint8)
    photo = os.path.join(tmp, "p.png")
    Image.fromarray(img, "RGB").save(photo)
    png = {"id": "filesink", "targetformat": "png"}
    cases = [
        ("crop", [{"id": "crop", "croppositions": ["left", "top", "right", "bottom"], "cropsize": {"left": unit("pct", 0.25), "top": unit("ncpx", 5),
                                             "right": unit("ncpx", 70), "bottom": unit("pct", 0.1)}}],
         img[5:54, 20:70]),
        ("mirrorv", [{"id": "mirrorv", "mirrortype": "verticallycentered"}], img[:, ::-1]),
        ("mirrorh", [{"id": "mirrorh"}], img[::-1]),
        ("mirror_right", [{"id": "mirror", "mirrortype": "right"}], img[:, ::-1]),
    ]
    for name, nodes, want in cases:
        out = apply(fxapply, tmp, name, nodes + [png], photo)
        got = np.asarray(Image.open(out[0]).convert("RGB"))
        expect(got.shape == want.shape and np.array_equal(got, want), f"{name}: {got.shape} vs {want.shape}")


def scaling(fxapply, tmp):
    img = smooth(300, 400)
    photo = os.path.join(tmp, "s.png")
    Image.fromarray(img, "RGB").save(photo)
    nodes = [{"id": "scaling", "transformationtype": "scale", "scalex": unit("ncpx", 150), "scaley": unit("ncpx", 110)},
             {"id": "filesink", "targetformat": "png"}]
    out = apply(fxapply, tmp, "scale", nodes, photo)
    got = np.asarray(Image.open(out[0]).convert("RGB"))
    want = np.asarray(Image.fromarray(img, "RGB").resize((150, 110), Image.LANCZOS))
    expect(got.shape == want.shape, f"scale size {got.shape}")
    if got.shape == want.shape:
        value = psnr(got[2:-2, 2:-2], want[2:-2, 2:-2])
        expect(value >= 40, f"HQ scale vs LANCZOS PSNR {value:.1f} dB")


def rotation(fxapply, tmp):
    img = smooth(120, 160)
    photo = os.path.join(tmp, "r.png")
    Image.fromarray(img, "RGB").save(photo)
    nodes = [{"id": "rotation", "transformationtype": "rotate", "rotangle": unit("deg", 20)},
             {"id": "filesink", "targetformat": "png"}]
    out = apply(fxapply, tmp, "rot", nodes, photo)
    ours = np.asarray(Image.open(out[0]).convert("RGBA"))
    pil = np.asarray(Image.fromarray(img, "RGB").convert("RGBA").rotate(20, resample=Image.BILINEAR, expand=True))
    expect(abs(ours.shape[0] - pil.shape[0]) <= 1 and abs(ours.shape[1] - pil.shape[1]) <= 1,
           f"20 degree size {ours.shape} vs {pil.shape}")
    h, w = min(ours.shape[0], pil.shape[0]), min(ours.shape[1], pil.shape[1])
    a, b = ours[:h, :w], pil[:h, :w]
    inner = (a[..., 3] == 255) & (b[..., 3] == 255)
    value = psnr(a[..., :3][inner], b[..., :3][inner])
    expect(inner.sum() > 0.5 * h * w and value >= 40, f"20 degree sink bake PSNR {value:.1f} dB over {inner.sum()}")


def jpeg(fxapply, tmp):
    img = smooth(480, 640)
    photo = os.path.join(tmp, "photo.jpg")
    Image.fromarray(img, "RGB").save(photo, quality=95)
    nodes = [{"id": "scaling", "transformationtype": "scale", "scalex": unit("pct", 0.25), "scaley": unit("pct", 0.25)},
             {"id": "rotation", "transformationtype": "rotate", "rotangle": unit("deg", 20)},
             {"id": "filesink", "targetformat": "jpg", "targetformatoptions": {"jpg": {"quality": 0.9}}}]
    out = apply(fxapply, tmp, "jpeg", nodes, photo)
    expect(len(out) == 1 and out[0].endswith("/photo.jpg"), f"named after the photo: {out}")
    im = Image.open(out[0])
    expect(im.format == "JPEG" and abs(im.size[0] - 192) <= 1 and abs(im.size[1] - 168) <= 1, f"JPEG {im.size}")
    q = subprocess.run(["/usr/bin/identify", "-format", "%Q", out[0]], check=True, capture_output=True).stdout.decode()
    expect(q.strip() == "90", f"quality {q}")
    # Without source or sink in the recipe fxapply adds both (a jpg sink).
    out = apply(fxapply, tmp, "bare", [{"id": "mirrorh"}], photo)
    expect(len(out) == 1 and Image.open(out[0]).size == (640, 480), f"added source and sink: {out}")


def main():
    fxapply = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        written_json(fxapply, tmp)
        geometry(fxapply, tmp)
        scaling(fxapply, tmp)
        rotation(fxapply, tmp)
        jpeg(fxapply, tmp)
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("ok")


main()
