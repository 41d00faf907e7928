"""fxapply gallery: each recipe of tools/gallery rendered over a photo, final and preview,
read back by PIL and compared with the photo; the contact sheet's layout; a recipe that
cannot be read fails the run but not the others.

Usage: effects_gallery.py PATH-TO-fxapply GALLERY-FOLDER
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

FXAPPLY, GALLERY = sys.argv[1], sys.argv[2]
TMP = tempfile.mkdtemp(prefix="fxgallery")
failures = []


def expect(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def photo(path, w=160, h=120):
    """Four coloured quadrants over a soft gradient, so every tonal and colour effect shows."""
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.zeros((h, w, 3), np.float64)
    rgb[..., 0] = np.where(x < w // 2, 200, 40) + 30 * y / h
    rgb[..., 1] = np.where(y < h // 2, 180, 60) + 30 * x / w
    rgb[..., 2] = np.where((x < w // 2) == (y < h // 2), 50, 210)
    Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8)).save(path, quality=95)


# The recipes that name sample frames, masks and overlays find them in content packages
# mounted as the worker mounts its shipped ones.
PACKAGES = os.path.join(TMP, "packages")
os.mkdir(PACKAGES)
for script, package in (("sample_frame.py", "sample-frame.dnpkg"), ("sample_mask_overlay.py", "sample-mask.dnpkg")):
    if os.path.exists(os.path.join(GALLERY, script)):
        subprocess.run(["/usr/bin/python3", os.path.join(GALLERY, script), os.path.join(PACKAGES, package)],
                       check=True, capture_output=True)


def run(*args):
    return subprocess.run([FXAPPLY, "-p", PACKAGES, "gallery", *args], capture_output=True, text=True)


# Every effect of the worker's effect table, typed out here (the file sources and sinks are
# not effects: fxapply puts them around every recipe itself).
EFFECT_IDS = {
    "autolight", "blur", "border", "brightnesscontrast", "collage", "colorcorrection", "colorfill",
    "colorize", "colorseparation", "contour", "crop", "frame", "gammacorrection", "glow",
    "histogramcorrection", "mask", "mirror", "mirrorh", "mirrorv", "overlay", "rotation", "random",
    "shadow", "sharpen", "transformation", "transparency",
}


def ids_of(nodes):
    """The lower-cased ids of a node list and everything below it."""
    found = set()
    for node in nodes if isinstance(nodes, list) else []:
        if isinstance(node, dict):
            found.add(str(node.get("id", "")).lower())
            for entry in node.get("children", []) if isinstance(node.get("children"), list) else []:
                found |= ids_of(entry)
    return found


used = set()
for path in glob.glob(os.path.join(GALLERY, "*.json")):
    with open(path) as f:
        doc = json.load(f)
    used |= ids_of(doc.get("items", []) if isinstance(doc, dict) else doc)
for effect in sorted(EFFECT_IDS):
    expect(effect in used, f"the gallery shows the effect {effect}")
# The list above is what the worker knows: each id reads as a node of that id.
probe = os.path.join(TMP, "probe.json")
with open(probe, "w") as f:
    json.dump([{"id": effect} for effect in sorted(EFFECT_IDS)], f)
r = subprocess.run([FXAPPLY, "--recipe-rewrite", probe], capture_output=True, text=True)
rewritten = json.loads(r.stdout) if r.returncode == 0 else []
expect(sorted(n.get("id") for n in rewritten) == sorted(EFFECT_IDS) and
       all(n.get("type") == "effect" for n in rewritten),
       f"every listed id is an effect of the worker (exit {r.returncode}: {r.stderr.strip()})")

src = os.path.join(TMP, "photo.jpg")
photo(src)
original = np.asarray(Image.open(src).convert("RGBA")).astype(np.int16)
recipes = sorted(os.path.splitext(os.path.basename(p))[0] for p in glob.glob(os.path.join(GALLERY, "*.json")))
expect(len(recipes) >= 12, f"the gallery holds {len(recipes)} recipes")

out = os.path.join(TMP, "out")
os.mkdir(out)
r = run(src, out, "--recipes", GALLERY, "--seed", "7")
expect(r.returncode == 0, f"every recipe renders (exit {r.returncode}: {r.stderr.strip()})")
printed = r.stdout.split()
for name in recipes:
    for suffix in (".png", ".preview.png"):
        path = os.path.join(out, name + suffix)
        if not os.path.exists(path):
            expect(False, f"{name}{suffix} written")
            continue
        expect(path in printed, f"{name}{suffix} printed")
        img = Image.open(path)
        img.load()
        # The saver leaves the alpha channel out of pictures that are opaque throughout.
        expect(img.format == "PNG" and img.mode in ("RGB", "RGBA"), f"{name}{suffix} is a PNG ({img.mode})")
        if suffix == ".png":
            px = np.asarray(img.convert("RGBA")).astype(np.int16)
            changed = px.shape != original.shape or np.abs(px - original).max() > 2
            expect(changed, f"{name} changes the photo ({px.shape[1]}x{px.shape[0]})")

sheet_path = os.path.join(out, "contact-sheet.png")
expect(os.path.exists(sheet_path), "the contact sheet is written")
if os.path.exists(sheet_path):
    sheet = Image.open(sheet_path)
    rows = (len(recipes) + 2) // 3
    # Three pairs of 240 x 180 cells a row, 8 px gaps, 22 px captions.
    expect(sheet.size == (8 + 3 * (2 * 240 + 8 + 16), 8 + rows * (180 + 22 + 8)),
           f"the sheet's size {sheet.size} fits {len(recipes)} pairs")
    px = np.asarray(sheet.convert("RGB")).astype(np.int16)
    # The first cell holds the first recipe's final picture fitted to 240 x 180 (4:3, as the photo).
    first = np.asarray(Image.open(os.path.join(out, recipes[0] + ".png")).convert("RGBA"))
    if first.shape[:2] == original.shape[:2] and first[..., 3].min() == 255:
        ref = np.asarray(Image.fromarray(first).convert("RGB").resize((240, 180), Image.BILINEAR)).astype(np.int16)
        diff = np.abs(px[8:188, 8:248] - ref).mean()
        expect(diff < 12, f"the first cell shows {recipes[0]} (mean difference {diff:.1f})")

# A recipe that cannot be read fails the run; the others and the sheet are still written.
bad = os.path.join(TMP, "bad")
os.mkdir(bad)
shutil.copy(os.path.join(GALLERY, recipes[0] + ".json"), bad)
with open(os.path.join(bad, "zz-broken.json"), "w") as f:
    f.write('[{"id":"no-such-effect"')
out2 = os.path.join(TMP, "out2")
os.mkdir(out2)
r = run(src, out2, "--recipes", bad)
expect(r.returncode == 1 and "zz-broken.json" in r.stderr, f"a broken recipe is reported (exit {r.returncode})")
expect(os.path.exists(os.path.join(out2, recipes[0] + ".png")), "the good recipe is still rendered")
expect(os.path.exists(os.path.join(out2, "contact-sheet.png")), "the sheet is still written")
expect(not os.path.exists(os.path.join(out2, "zz-broken.png")), "the broken recipe writes nothing")

# Wrong usage.
expect(run(src).returncode == 2, "missing folder is wrong usage")
expect(run(src, out, "--bogus").returncode == 2, "an unknown option is wrong usage")

shutil.rmtree(TMP, ignore_errors=True)
if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("all passed")
