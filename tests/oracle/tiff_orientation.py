"""TIFF orientation through the worker and ieconv -io, against JPEGs of the same orientation
and G4 fax pages stored for each orientation.

A 40 x 24 picture with a marked corner is saved by PIL as a TIFF with Orientation 1-8 and
as a JPEG with the same EXIF orientation. "apply" (file source, PNG sink) must turn the
TIFF upright as PIL's exif_transpose turns the JPEG (and as PIL's own TIFF load does), and
"ufthumb" must show the TIFF upright (the JPEG's thumbnail, as stored, turned by its
orientation), as must ieconv -io. A bilevel picture stored for each orientation as a G4
page (tiffcp, tiffset) must come out as the one upright picture through all three.

Usage: tiff_orientation.py <build dir>
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageOps

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import DealerHost, expect, failures, start_worker, stop_worker, worker_program  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
RECIPE_KEY = "app://presets/books/oracle/orientation.pwk"


def pixels(im):
    return np.asarray(im.convert("RGB")).astype(np.int32)


def close(a, b):
    """Same size and at most a JPEG's error apart on average."""
    return a.shape == b.shape and float(np.abs(a - b).mean()) < 6


def upright_of(im, o):
    """A picture stored with orientation o turned upright (as exif_transpose turns it)."""
    t = Image.Transpose
    how = {2: t.FLIP_LEFT_RIGHT, 3: t.ROTATE_180, 4: t.FLIP_TOP_BOTTOM, 5: t.TRANSPOSE, 6: t.ROTATE_270,
           7: t.TRANSVERSE, 8: t.ROTATE_90}
    return im.transpose(how[o]) if o in how else im


def make_fax_pictures(folder):
    """g1..g8.tif: one upright 64 x 24 bilevel picture (a frame, a block in its top-left
    corner) stored for each orientation and written as G4 by tiffcp, the tag set by tiffset.
    Answers the upright picture."""
    up = Image.new("1", (64, 24), 1)
    draw = ImageDraw.Draw(up)
    draw.rectangle([0, 0, 63, 23], outline=0)
    draw.rectangle([3, 3, 20, 10], fill=0)
    t = Image.Transpose
    stored = {2: t.FLIP_LEFT_RIGHT, 3: t.ROTATE_180, 4: t.FLIP_TOP_BOTTOM, 5: t.TRANSPOSE, 6: t.ROTATE_90,
              7: t.TRANSVERSE, 8: t.ROTATE_270}
    for o in range(1, 9):
        plain, g4 = os.path.join(folder, "s%d.tif" % o), os.path.join(folder, "g%d.tif" % o)
        (up.transpose(stored[o]) if o in stored else up).save(plain)
        subprocess.run(["/usr/bin/tiffcp", "-c", "g4", plain, g4], check=True)
        subprocess.run(["/usr/bin/tiffset", "-s", "274", str(o), g4], check=True, capture_output=True)
    return pixels(up)


def make_pictures(folder):
    """o1..o8 .tif and .jpg; a smooth field with a blue block in the stored top-left corner."""
    a = np.zeros((24, 40, 3), np.uint8)
    for y in range(24):
        for x in range(40):
            a[y, x] = (x * 6, y * 10, 200 if x < 10 and y < 8 else 0)
    im = Image.fromarray(a)
    for o in range(1, 9):
        im.save(os.path.join(folder, "o%d.tif" % o), tiffinfo={274: o})
        exif = im.getexif()
        exif[274] = o
        im.save(os.path.join(folder, "o%d.jpg" % o), exif=exif, quality=95)


def main():
    root = tempfile.mkdtemp(prefix="pwk-tiff-orientation-")
    procs = []
    try:
        program = worker_program(BUILD, root)
        tmp, run, pictures = (os.path.join(root, n) for n in ("tmp", "run", "pictures"))
        for d in (tmp, run, pictures):
            os.makedirs(d)
        make_pictures(pictures)
        fax_upright = make_fax_pictures(pictures)
        ieconv = os.path.join(BUILD, "tools", "ieconv")
        env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=run)
        io_proc, io_ports = start_worker(program, env)
        procs.append(io_proc)
        thumb_proc, thumb_ports = start_worker(program, env, "-mode", "thumbnail", "-workerThreads", "2")
        procs.append(thumb_proc)
        expect(io_ports is not None and thumb_ports is not None, "workers started")
        if io_ports is None or thumb_ports is None:
            return
        io_host, thumb_host = DealerHost(io_ports["default"]), DealerHost(thumb_ports["default"])
        recipe = {"items": [{"id": "plenwickfilesource"},
                            {"id": "filesink", "targetformat": "image/png"}]}
        fax_thumb = None
        for o in range(1, 9):
            upright = pixels(ImageOps.exif_transpose(Image.open(os.path.join(pictures, "o%d.jpg" % o))))
            # PIL turns a TIFF upright in its own load().
            expect(close(pixels(Image.open(os.path.join(pictures, "o%d.tif" % o))), upright),
                   "PIL's TIFF %d is upright like its JPEG" % o)
            results = {}
            for ext in ("tif", "jpg"):
                folder = os.path.join(root, "in", "%d%s" % (o, ext))
                os.makedirs(folder)
                src = os.path.join(folder, "photo." + ext)
                shutil.copy(os.path.join(pictures, "o%d.%s" % (o, ext)), src)
                reply = io_host.frames({"task": "apply", "procid": "p%d%s" % (o, ext), "recipeSrc": RECIPE_KEY,
                                     "source": src, "productID": 1,
                                     "options": {"processedImageTargetDir": "done", "imageSource": "folder"},
                                     "recipe": recipe})
                body = json.loads(reply[1]) if reply and reply[0] == "application/json" else {}
                ok = len(body.get("success", [])) == 1
                expect(ok, "apply %d %s: %r" % (o, ext, reply and reply[1][:200]))
                if ok:
                    results[ext] = pixels(Image.open(body["success"][0]["dest"]))
                thumb = thumb_host.frames({"task": "ufthumb", "file": os.path.join(pictures, "o%d.%s" % (o, ext)),
                                        "width": 60, "height": 60})
                expect(thumb is not None and thumb[0] == "image/png", "ufthumb %d %s" % (o, ext))
                if thumb and thumb[0] == "image/png":
                    results["thumb " + ext] = np.asarray(Image.open(io.BytesIO(thumb[1])).convert("RGBA")).astype(
                        np.int32)
            if "tif" in results:
                expect(close(results["tif"], upright), "apply turns the TIFF of orientation %d upright" % o)
            # The image library's front end shows the TIFF upright too.
            out = os.path.join(root, "ieconv%d.png" % o)
            r = subprocess.run([ieconv, "-io", os.path.join(pictures, "o%d.tif" % o), out], capture_output=True)
            expect(r.returncode == 0 and close(pixels(Image.open(out)), upright),
                   "ieconv -io turns the TIFF of orientation %d upright" % o)
            # A G4 fax page: apply, ieconv -io and ufthumb all show the upright picture (PIL's
            # libtiff load the oracle), the thumbnail as the one of the page stored upright.
            fax = os.path.join(pictures, "g%d.tif" % o)
            expect(np.array_equal(pixels(Image.open(fax)), fax_upright), "PIL's G4 TIFF %d is upright" % o)
            folder = os.path.join(root, "in", "%dg4" % o)
            os.makedirs(folder)
            shutil.copy(fax, os.path.join(folder, "fax.tif"))
            reply = io_host.frames({"task": "apply", "procid": "p%dg4" % o, "recipeSrc": RECIPE_KEY,
                                    "source": os.path.join(folder, "fax.tif"), "productID": 1,
                                    "options": {"processedImageTargetDir": "done", "imageSource": "folder"},
                                    "recipe": recipe})
            body = json.loads(reply[1]) if reply and reply[0] == "application/json" else {}
            ok = len(body.get("success", [])) == 1
            expect(ok and np.array_equal(pixels(Image.open(body["success"][0]["dest"])), fax_upright),
                   "apply turns the G4 TIFF of orientation %d upright" % o)
            out = os.path.join(root, "ieconv_g%d.png" % o)
            r = subprocess.run([ieconv, "-io", fax, out], capture_output=True)
            expect(r.returncode == 0 and np.array_equal(pixels(Image.open(out)), fax_upright),
                   "ieconv -io turns the G4 TIFF of orientation %d upright" % o)
            thumb = thumb_host.frames({"task": "ufthumb", "file": fax, "width": 60, "height": 60})
            expect(thumb is not None and thumb[0] == "image/png", "ufthumb G4 %d" % o)
            if thumb and thumb[0] == "image/png":
                got = np.asarray(Image.open(io.BytesIO(thumb[1])).convert("RGBA")).astype(np.int32)
                if o == 1:
                    fax_thumb = got
                expect(fax_thumb is not None and np.array_equal(got, fax_thumb), "ufthumb turns the G4 TIFF of orientation %d upright" % o)
            if "jpg" in results:
                expect(close(results["jpg"], upright), "apply turns the JPEG of orientation %d upright" % o)
            if "thumb tif" in results and "thumb jpg" in results:
                # The JPEG's thumbnail shows it as stored; the TIFF's is turned upright, as
                # that square thumbnail turned by the orientation.
                a = results["thumb tif"]
                b = np.asarray(upright_of(Image.fromarray(results["thumb jpg"].astype(np.uint8)), o)).astype(np.int32)
                expect(a.shape == b.shape and float(np.abs(a - b).mean()) < 6,
                       "ufthumb turns the TIFF of orientation %d upright" % o)
        io_host.close()
        thumb_host.close()
    finally:
        for p in procs:
            stop_worker(p)
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        sys.exit("tiff_orientation: %d failures" % len(failures))
    print("tiff_orientation: ok")


main()
