#!/usr/bin/python3
# oracle test: ctest runs it in a temporary folder, given the build folder.
"""The "detail" task as docs/TASKS.md describes it, asked of a real IO worker by a pyzmq
host: the example request of the docs, taken from the file as it stands (only its folder
moved to this test's), renders the photo its source names, judged with PIL against the
photo itself (not the default sample picture); "item" 0 is the photo; "src" may name the
photo's folder (with or without its "/") or a file in it; a source without "filename" renders the default sample;
and a "src" that names nothing, or a photo that is not there or is no picture, gets the
documented error 105 with the name, at once.

Usage: detail_docs.py <build dir>   (run in an empty folder)
"""
import copy
import io
import json
import os
import re
import sys
import time

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, start_worker, stop_worker, worker_request  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WORK = os.getcwd()

# ---- The example of the docs ------------------------------------------------------------------

with open(os.path.join(SOURCE, "docs", "TASKS.md"), encoding="utf-8") as f:
    docs = f.read()
examples = [json.loads(block) for block in re.findall(r"```json\n(.*?)```", docs, re.S)
            if '"task": "detail"' in block]
if not expect(len(examples) == 1, "docs/TASKS.md shows one \"detail\" request: %d" % len(examples)):
    sys.exit(1)
example = examples[0]
source = example["recipe"][0]
expect(source.get("id") == "plenwickfilesource" and "filename" in source,
       "the example's first node is the source naming the photo: %r" % source)
expect(os.path.isabs(example["src"]), "the example's \"src\" is a folder: %r" % example["src"])

# The photo at the example's name, in a folder of this test: four quadrants of plain colours
# (a JPEG keeps them nearly exact), so a mirrored or another picture shows at once.
photos = os.path.join(WORK, "photos")
os.makedirs(photos)
name = source["filename"]
photo_path = os.path.join(photos, name)
W, H = 100, 80
photo = Image.new("RGB", (W, H))
for box, colour in [((0, 0, W // 2, H // 2), (220, 30, 30)), ((W // 2, 0, W, H // 2), (30, 200, 40)),
                    ((0, H // 2, W // 2, H), (40, 40, 210)), ((W // 2, H // 2, W, H), (230, 220, 40))]:
    photo.paste(colour, box)
photo.save(photo_path, quality=95)
with Image.open(photo_path) as im:
    decoded = numpy.asarray(im.convert("RGB"), dtype=numpy.int16)


def moved(request, **changes):
    """The example with its folder moved to this test's, and the given members changed."""
    r = copy.deepcopy(request)
    r["src"] = photos + "/"
    r.update(changes)
    return r


def picture(reply, what):
    """The PNG reply as RGBA pixels, or None (a recorded failure)."""
    if not expect(reply is not None and reply[0] == b"image/png", "%s: a PNG reply, not %r"
                  % (what, reply if reply is None else (reply[0], reply[1][:80]))):
        return None
    with Image.open(io.BytesIO(reply[1])) as im:
        return numpy.asarray(im.convert("RGBA"), dtype=numpy.int16)


def is_photo(pixels, want, what):
    """The photo (want, RGB) with a transparent pixel on every side."""
    if pixels is None:
        return
    if not expect(pixels.shape == (H + 2, W + 2, 4), "%s: the photo's size and a margin: %r" % (what, pixels.shape)):
        return
    inner = pixels[1:-1, 1:-1]
    expect((inner[:, :, 3] == 255).all(), "%s: the photo is opaque" % what)
    diff = numpy.abs(inner[:, :, :3] - want).mean()
    expect(diff < 3, "%s: the named photo's pixels (mean difference %.1f)" % (what, diff))
    margin = numpy.concatenate([pixels[0, :, 3], pixels[-1, :, 3], pixels[:, 0, 3], pixels[:, -1, 3]])
    expect((margin == 0).all(), "%s: the margin is transparent" % what)


tmp = os.path.join(WORK, "tmp")
proc, ports = start_worker(BUILD, dict(os.environ, TMPDIR=tmp, XDG_CONFIG_HOME=os.path.join(WORK, "config")))
try:
    if not expect(ports is not None, "the IO worker starts"):
        sys.exit(1)
    port = ports["default"]

    def ask(request, timeout_ms=60000):
        return worker_request(port, request, timeout_ms=timeout_ms)

    # The example as the docs write it: the effect it names on the photo its source names.
    is_photo(picture(ask(moved(example)), "the docs' example"), decoded[:, ::-1], "the docs' example (mirrored)")
    # "item" 0 is the photo itself.
    is_photo(picture(ask(moved(example, item=0)), "item 0"), decoded, "item 0")
    # "src" may be the photo itself (a file in the folder), or the folder without its "/".
    is_photo(picture(ask(moved(example, item=0, src=photo_path)), "src the photo"), decoded, "src the photo")
    is_photo(picture(ask(moved(example, item=0, src=photos)), "src the folder"), decoded, "src the folder")
    # An absolute file name needs no "src".
    absolute = moved(example, item=0, src="")
    absolute["recipe"][0]["filename"] = photo_path
    is_photo(picture(ask(absolute), "an absolute filename"), decoded, "an absolute filename")

    # A source without "filename": the default sample picture, not the photo.
    bare = moved(example, item=0)
    del bare["recipe"][0]["filename"]
    got = picture(ask(bare), "a source without filename")
    with Image.open(os.path.join(SOURCE, "data", "DefaultSourceImg.png")) as im:
        sample = numpy.asarray(im.convert("RGBA"), dtype=numpy.int16)
    if got is not None:
        expect(got.shape[:2] == (sample.shape[0] + 2, sample.shape[1] + 2)
               and (got[1:-1, 1:-1] == sample).all(), "a source without filename renders the default sample")

    # What cannot be read is answered with error 105 and its name, at once.
    with open(os.path.join(photos, "notes.txt"), "w") as f:
        f.write("no picture\n")
    missing_src = os.path.join(WORK, "nothere") + "/"
    for what, request, extra in [
        ("a src that names nothing", moved(example, src=missing_src), missing_src),
        ("a src file that is not there", moved(example, src=os.path.join(photos, "gone.jpg")),
         os.path.join(photos, "gone.jpg")),
        ("a photo that is not there", moved(example, recipe=[dict(source, filename="gone.jpg")] + example["recipe"][1:]),
         "gone.jpg"),
        ("a photo that is no picture", moved(example, recipe=[dict(source, filename="notes.txt")]), "notes.txt"),
    ]:
        started = time.time()
        reply = ask(request, timeout_ms=20000)
        ok = reply is not None and reply[0] == b"application/json"
        expect(ok and json.loads(reply[1]) == {"error": {"code": 105, "extra": extra}},
               "%s: error 105 naming %s, not %r" % (what, extra, reply if reply is None else (reply[0], reply[1][:120])))
        expect(time.time() - started < 15, "%s: answered at once" % what)

    # The other documented failures are answered with an error saying why, and the worker
    # serves on.
    reply = ask(moved(example, item=5), timeout_ms=120000)
    expect(reply is not None and reply[0] == b"application/json" and json.loads(reply[1])["error"]["code"] == 105,
           "an item past the last effect: error 105, not %r" % (reply,))
    is_photo(picture(ask(moved(example)), "after the refusals"), decoded[:, ::-1], "after the refusals")
finally:
    ended, _ = stop_worker(proc)
    expect(ended, "the worker ends after SIGTERM")

if failures:
    print("detail_docs: %d failures" % len(failures))
    sys.exit(1)
print("detail_docs: ok")
