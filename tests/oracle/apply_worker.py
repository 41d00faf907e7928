#!/usr/bin/python3
"""The IO worker's "apply" task against the real plenwick-worker, with pyzmq as the host.

A photo made by /usr/bin/convert gets EXIF (Orientation 6, a thumbnail, make, date) and
IPTC keywords from /usr/bin/exiftool; a recipe scales it to 50 % and turns it by 90
degrees into a JPEG. The result is checked with PIL (size, PSNR against PIL's own
exif_transpose, resize and rotate) and exiftool (metadata kept, orientation and thumbnail
gone, ExifImageWidth as PIL sees it); the 7-bit process item and the listings must match
the reply, and the photo must have moved into its "done" folder. Error replies (missing
photo, unreadable recipe, a watch folder below a regular file, process ids that would
leave the store, a request cancelled on the control port) must write nothing. Finally two
workers share one TMPDIR and fill one process from same-named photos through two sinks of
one name while a client keeps listing processes: every result distinct, non-empty,
itemed and listed.

Usage: apply_worker.py <build dir>
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
from PIL import Image, ImageOps

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import DealerHost, compact, start_worker, stop_worker, worker_program  # noqa: E402
from oracle_common import expect as check, failures as FAILURES  # noqa: E402

BUILD = sys.argv[1]
RECIPE_KEY = "app://presets/books/oracle/turn.pwk"


def tree(root):
    """Every entry below root: files with their bytes, folders as None."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(folder, d), root)] = None
        for n in files:
            p = os.path.join(folder, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = f.read()
    return out


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def pct(v):
    return {"unit": "pct", "values": [{"unit": "pct", "value": v, "ref": 0}]}


def recipe(sinks=None):
    sinks = sinks or [{"id": "filesink", "targetformat": "image/jpeg",
                       "targetformatoptions": {"image/jpeg": {"quality": 0.95}}}]
    return {"items": [{"id": "plenwickfilesource"},
                      {"id": "scaling", "transformationtype": "scale", "scalex": pct(0.5), "scaley": pct(0.5)},
                      {"id": "rotation", "transformationtype": "rotate",
                       "rotangle": {"unit": "deg", "values": [{"unit": "deg", "value": 90, "ref": 0}]}}] + sinks}


def make_photo(path, tmp):
    """A smooth 640 x 480 JPEG with EXIF (orientation 6, thumbnail, make, date, image size) and IPTC."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["/usr/bin/convert", "-size", "640x480", "xc:", "-channel", "R", "-fx", "i/w", "-channel", "G",
                    "-fx", "j/h", "-channel", "B", "-fx", "0.5+0.4*sin(i/40)*cos(j/30)", "+channel",
                    "-quality", "95", path], check=True)
    thumb = os.path.join(tmp, "thumb.jpg")
    subprocess.run(["/usr/bin/convert", path, "-resize", "160x120", thumb], check=True)
    subprocess.run(["/usr/bin/exiftool", "-q", "-overwrite_original", "-Orientation#=6", "-Make=OracleCam",
                    "-Model=Model 1", "-DateTimeOriginal=2021:05:06 07:08:09", "-ExifImageWidth=640",
                    "-ExifImageHeight=480", "-IPTC:Keywords=alpha",
                    "-IPTC:Keywords=beta", "-ThumbnailImage<=" + thumb, path], check=True)
    return path


def exif_json(path):
    r = subprocess.run(["/usr/bin/exiftool", "-j", "-G1", "-a", path], capture_output=True, check=True)
    return json.loads(r.stdout)[0]


def tag(info, name):
    """The value of the tag in any group."""
    for k, v in info.items():
        if k.split(":")[-1] == name:
            return v
    return None


def main_path(host, root, tmp, store):
    photos = os.path.join(root, "photos")
    photo = make_photo(os.path.join(photos, "photo.jpg"), root)
    before = Image.open(photo)
    before.load()
    reply = host.ask({"task": "apply", "procid": "p1", "recipeSrc": RECIPE_KEY, "source": photo, "productID": 1,
                      "options": {"processedImageTargetDir": "done", "imageSource": "folder"},
                      "recipe": recipe()})
    check(reply is not None and "error" not in reply and len(reply["success"]) == 1 and reply["failed"] == [],
          "apply succeeds: %r" % reply)
    if not reply or len(reply.get("success", [])) != 1:
        return
    entry = reply["success"][0]
    process_dir = os.path.join(store, RECIPE_KEY.replace("/", "_").replace(":", "_"), "p1")
    dest = os.path.join(process_dir, "photo.jpg")
    check(entry["dest"] == dest and entry["fid"] == "photo.jpg" and entry["caption"] == "photo.jpg"
          and entry["pid"] == "p1" and entry["source"] == photo, "the entry names the result: %r" % entry)

    # Pixels: PIL's own upright turn, half size, a quarter turn counter-clockwise.
    upright = ImageOps.exif_transpose(before).convert("RGB")
    check(upright.size == (480, 640), "PIL sees the photo upright at 480 x 640: %r" % (upright.size,))
    want = upright.resize((240, 320), Image.LANCZOS).rotate(90, expand=True)
    got = Image.open(dest)
    check(got.format == "JPEG" and got.size == want.size == (320, 240), "result size %r" % (got.size,))
    if got.size == want.size:
        a = np.asarray(got.convert("RGB"))[3:-3, 3:-3]
        b = np.asarray(want)[3:-3, 3:-3]
        value = psnr(a, b)
        check(value >= 30, "PSNR against PIL %.1f dB" % value)

    # Metadata read back by exiftool.
    info = exif_json(dest)
    check(tag(info, "Make") == "OracleCam" and tag(info, "Model") == "Model 1", "make and model kept: %r" % info)
    check(tag(info, "DateTimeOriginal") == "2021:05:06 07:08:09", "date kept: %r" % tag(info, "DateTimeOriginal"))
    keywords = tag(info, "Keywords")
    check(keywords == ["alpha", "beta"], "IPTC keywords kept: %r" % keywords)
    check(tag(info, "Orientation") is None, "no orientation left: %r" % tag(info, "Orientation"))
    check(tag(info, "ThumbnailImage") is None and tag(info, "ThumbnailLength") is None, "no thumbnail left")
    check(tag(info, "ExifImageWidth") == got.size[0] and tag(info, "ExifImageHeight") == got.size[1],
          "EXIF image size as PIL sees it: %r x %r" % (tag(info, "ExifImageWidth"), tag(info, "ExifImageHeight")))

    # The process item: 7-bit JSON naming the result and the photo where it was.
    with open(dest + ".pwl", "rb") as f:
        raw = f.read()
    check(all(c < 128 for c in raw), "the item is 7-bit")
    item = json.loads(raw)
    check(item["target"] == dest and item["source"] == photo and "fail" not in item, "item: %r" % item)
    check(abs(item["creationTime"] - entry["creationTime"]) < 1e-9, "the reply's time is the item's")
    now_days = (time.time() - time.timezone + (3600 if time.localtime().tm_isdst else 0)) / 86400.0 + 25569
    check(abs(item["creationTime"] - now_days) < 0.01, "local time in days: %r vs %r" % (item["creationTime"], now_days))

    listing = host.ask({"task": "loadprocesses", "recipe": RECIPE_KEY})
    check([p["id"] for p in listing["processes"]] == ["p1"] and listing["processes"][0]["location"] == process_dir,
          "loadprocesses: %r" % listing)
    items = host.ask({"task": "loadprocessitems", "recipe": RECIPE_KEY, "pid": "p1"})
    check(items == {"files": [{"pid": "p1", "fid": "photo.jpg.pwl", "dest": dest, "caption": "photo.jpg",
                               "failed": False, "source": photo, "creationTime": item["creationTime"]}]},
          "loadprocessitems: %r" % items)

    check(sorted(os.listdir(photos)) == ["done"] and os.listdir(os.path.join(photos, "done")) == ["photo0000.jpg"],
          "the photo moved into done/ with a number: %r" % tree(photos).keys())
    return os.path.join(photos, "done", "photo0000.jpg")


def errors(host, control, root, tmp, store, photo):
    regular = os.path.join(root, "regular.txt")
    with open(regular, "w") as f:
        f.write("x")
    watched = dict(recipe(), watchFolder={"enabled": True, "destFolder": os.path.join(regular, "out")})
    base = {"task": "apply", "procid": "e1", "recipeSrc": RECIPE_KEY, "source": photo, "productID": 0,
            "options": {}, "recipe": recipe()}
    cases = [
        ("missing photo", dict(base, source=os.path.join(root, "none.jpg")), 105, ""),
        ("unreadable recipe", dict(base, recipe={"items": {"id": "filesink"}}), 100, ""),
        ("unknown effect", dict(base, recipe={"items": [{"id": "nosuch"}]}), 100, ""),
        ("no recipe", {k: v for k, v in base.items() if k != "recipe"}, 100, ""),
        ("recipe key ..", dict(base, recipeSrc=".."), 100, ""),
        ("watch folder below a file", dict(base, recipe=watched, options={"imageSource": "watch"}), 102,
         os.path.join(regular, "out")),
        ("process id ..", dict(base, procid=".."), 101, ""),
        ("process id a/b", dict(base, procid="a/b"), 101, ""),
        ("no process id", dict(base, procid=""), 101, ""),
    ]
    before_store, before_root = tree(store), tree(root)
    for what, request, code, extra in cases:
        text = host.raw(request)
        check(text is not None and json.loads(text) == {"success": [], "failed": [],
                                                         "error": {"code": code, "extra": extra}},
              "%s answers %d: %r" % (what, code, text))
    # A request cancelled on the control port is answered 111 and never runs.
    control.send({"task": "cancelrequests", "ids": [4242]})
    time.sleep(0.5)
    text = host.raw(base, rid="4242")
    check(text == compact({"error": {"code": 111, "extra": ""}}), "a cancelled apply answers 111: %r" % text)
    check(tree(store) == before_store, "the error cases wrote nothing into the store")
    check(tree(root) == before_root, "the error cases touched no photo or folder")


def two_workers(program, root):
    tmp = os.path.join(root, "tmp2")
    run = os.path.join(root, "run2")
    os.makedirs(tmp)
    os.makedirs(run)
    env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=run)
    procs = []
    try:
        ports = []
        for _ in range(2):
            proc, p = start_worker(program, env, "-workerThreads", "3")
            procs.append(proc)
            check(p is not None, "second-phase worker started")
            if p is None:
                return
            ports.append(p["default"])
        # Same-named photos in several folders.
        photos = []
        for i in range(6):
            path = os.path.join(root, "same%d" % i, "same.jpg")
            os.makedirs(os.path.dirname(path))
            subprocess.run(["/usr/bin/convert", "-size", "96x64", "gradient:red-blue", path], check=True)
            photos.append(path)
        sinks = [{"id": "filesink", "targetformat": "image/jpeg", "targetfilename": "%filename%"},
                 {"id": "filesink", "targetformat": "image/jpeg", "targetfilename": "%filename%"}]
        stop_listing = threading.Event()
        listings = []

        def lister():
            h = DealerHost(ports[0])
            while not stop_listing.is_set():
                r = h.ask({"task": "loadprocesses", "recipe": RECIPE_KEY}, timeout_ms=30000)
                listings.append(r)
            h.close()

        t = threading.Thread(target=lister)
        t.start()
        hosts = [DealerHost(ports[i % 2]) for i in range(len(photos))]
        rids = [h.send({"task": "apply", "procid": "shared", "recipeSrc": RECIPE_KEY, "source": photo,
                        "productID": 0, "options": {}, "recipe": recipe(sinks)})
                for h, photo in zip(hosts, photos)]
        replies = []
        for h, rid in zip(hosts, rids):
            got = h.receive(rid)
            replies.append(None if got is None else json.loads(got[1].decode("ascii")))
        stop_listing.set()
        t.join()
        for h in hosts:
            h.close()
        dests = []
        for r in replies:
            check(r is not None and "error" not in r and len(r["success"]) == 2 and r["failed"] == [],
                  "concurrent apply: %r" % r)
            dests += [e["dest"] for e in (r or {}).get("success", [])]
        check(len(dests) == 12 and len(set(dests)) == 12, "every result distinct: %r" % dests)
        for d in dests:
            check(os.path.isfile(d) and os.path.getsize(d) > 0, "result written: %s" % d)
            check(os.path.isfile(d + ".pwl"), "result itemed: %s" % d)
            if os.path.isfile(d):
                with Image.open(d) as im:
                    check(im.size == (32, 48), "result opens at its size: %s %r" % (d, im.size))
        check(all(l is not None and "error" not in l for l in listings), "listings answered throughout")
        h = DealerHost(ports[1])
        items = h.ask({"task": "loadprocessitems", "recipe": RECIPE_KEY, "pid": "shared"})
        h.close()
        listed = sorted(e["dest"] for e in items["files"])
        check(listed == sorted(dests), "every result listed once: %r" % items)
    finally:
        for p in procs:
            stop_worker(p)


def main():
    root = tempfile.mkdtemp(prefix="pwk-apply-oracle-")
    proc = None
    try:
        program = worker_program(BUILD, root)
        tmp = os.path.join(root, "tmp")
        run = os.path.join(root, "run")
        os.makedirs(tmp)
        os.makedirs(run)
        env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=run)
        proc, ports = start_worker(program, env)
        check(ports is not None, "worker started")
        if ports is None:
            return
        host = DealerHost(ports["default"])
        control = DealerHost(ports["control"])
        store = os.path.join(tmp, "dn_pwk", "proc")
        work = os.path.join(root, "work")
        os.makedirs(work)
        moved = main_path(host, work, tmp, store)
        if moved:
            errors(host, control, work, tmp, store, moved)
        check(host.ask({"task": "keepalive"}) == {}, "the worker still serves")
        host.close()
        control.close()
        stop_worker(proc)
        proc = None
        two_workers(program, root)
    finally:
        stop_worker(proc)
        shutil.rmtree(root, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("apply oracle: all checks passed")


main()
