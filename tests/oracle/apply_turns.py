#!/usr/bin/python3
"""Quarter turns and result names through the real plenwick-worker, with pyzmq as the host,
and the result names of tools/fxapply.

Photos of random opaque pixels (numpy, written as PNG by PIL) at odd and even sizes go
through recipes that turn them by multiples of 90 degrees: the rotation node on its matrix
path (the recipe default) and on its canvas-filling path (a half turn, and a quarter turn of
a square, cover the canvas exactly), and the transformation node turning. Every PNG result
must be numpy's rot90 of the photo (counter-clockwise for a positive angle), pixel for pixel,
opaque to the edge. A photo named with dots keeps its whole base name, and a second
application appends a counter to that name. fxapply, given a recipe whose sink names a MIME
format, writes its result under the format's extension, and names every result as the worker
does (photos named by dots, two sinks of one name, a name pattern).

Usage: apply_turns.py <build dir>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import DealerHost, start_worker, stop_worker, worker_program  # noqa: E402
from oracle_common import expect as check, failures as FAILURES  # noqa: E402

BUILD = sys.argv[1]
RECIPE_KEY = "app://presets/books/oracle/turns.pwk"
SINK = {"id": "filesink", "targetformat": "image/png"}


def deg(v):
    return {"unit": "deg", "values": [{"unit": "deg", "value": v, "ref": 0}]}


def turn_node(kind, angle):
    if kind == "rotation":
        return {"id": "rotation", "transformationtype": "rotate", "rotangle": deg(angle)}
    if kind == "fill":
        return {"id": "rotation", "transformationtype": "rotate", "rotangle": deg(angle),
                "cropstretchinnerrect": True}
    return {"id": "transformation", "transformationtype": "rotate", "rotangle": deg(angle)}


def photo(path, w, h, seed):
    """Random opaque pixels, so that every misplaced pixel shows."""
    rng = np.random.default_rng(seed)
    Image.fromarray(rng.integers(0, 256, (h, w, 3), dtype=np.uint8), "RGB").save(path)
    return np.asarray(Image.open(path).convert("RGBA"))


def compare(got_path, want, what):
    if not os.path.exists(got_path):
        check(False, "%s: no result at %s" % (what, got_path))
        return
    got = np.asarray(Image.open(got_path).convert("RGBA"))
    check(got.shape == want.shape, "%s: %s, numpy %s" % (what, got.shape[:2], want.shape[:2]))
    if got.shape != want.shape:
        return
    wrong = int(np.count_nonzero(np.any(got != want, axis=2)))
    check(wrong == 0, "%s: %d pixels differ from numpy's rot90" % (what, wrong))
    check(bool(np.all(got[..., 3] == 255)), "%s: not opaque to the edge" % what)


def turns(host, work, store):
    process = os.path.join(store, RECIPE_KEY.replace("/", "_").replace(":", "_"))
    sizes = [(800, 601), (1000, 3), (3, 7), (64, 48), (9, 9)]
    cases = [("rotation", a) for a in (90, 180, 270, -90, 450)] + [("transformation", 90), ("fill", 180)]
    n = 0
    for w, h in sizes:
        for kind, angle in cases + ([("fill", 90), ("fill", -270)] if w == h else []):
            n += 1
            name = "p%d.%dx%d.png" % (n, w, h)
            src = os.path.join(work, name)
            pixels = photo(src, w, h, n)
            pid = "t%d" % n
            reply = host.ask({"task": "apply", "procid": pid, "recipeSrc": RECIPE_KEY, "source": src, "productID": 1,
                              "recipe": {"items": [{"id": "plenwickfilesource"}, turn_node(kind, angle), SINK]}})
            what = "%s %d on %dx%d" % (kind, angle, w, h)
            dest = os.path.join(process, pid, name)
            check(reply is not None and [e["dest"] for e in reply.get("success", [])] == [dest]
                  and reply.get("failed") == [], "%s: reply %r" % (what, reply))
            compare(dest, np.rot90(pixels, (angle // 90) % 4), what)


def names(host, work, store):
    process = os.path.join(store, RECIPE_KEY.replace("/", "_").replace(":", "_"), "names")
    results = []
    for name in ("IMG.2024.02.jpg", "IMG.2024.03.jpg", "IMG.2024.02.jpg"):
        src = os.path.join(work, "named", name)
        os.makedirs(os.path.dirname(src), exist_ok=True)
        if not os.path.exists(src):
            Image.new("RGB", (20, 10), (200, 100, 50)).save(src, "JPEG")
        reply = host.ask({"task": "apply", "procid": "names", "recipeSrc": RECIPE_KEY, "source": src, "productID": 1,
                          "recipe": {"items": [{"id": "plenwickfilesource"}, SINK]}})
        results += [os.path.basename(e["dest"]) for e in (reply or {}).get("success", [])]
    want = ["IMG.2024.02.png", "IMG.2024.03.png", "IMG.2024.020000.png"]
    check(results == want, "result names %r, want %r" % (results, want))
    check(sorted(n for n in os.listdir(process) if n.endswith(".png")) == sorted(want),
          "the process folder holds %r" % os.listdir(process))
    for n in want:
        check(os.path.exists(os.path.join(process, n)) and Image.open(os.path.join(process, n)).format == "PNG",
              "%s is a PNG" % n)


def fxapply(work):
    tool = os.path.join(BUILD, "tools", "fxapply")
    src = os.path.join(work, "fx", "IMG.2024.05.png")
    os.makedirs(os.path.dirname(src))
    pixels = photo(src, 33, 20, 99)
    out = os.path.join(work, "fx", "out")
    os.makedirs(out)
    for fmt, ext in (("image/png", ".png"), ("png", ".png")):
        recipe = os.path.join(work, "fx", "recipe.json")
        with open(recipe, "w") as f:
            json.dump({"items": [turn_node("rotation", 90), {"id": "filesink", "targetformat": fmt}]}, f)
        for old in os.listdir(out):
            os.remove(os.path.join(out, old))
        r = subprocess.run([tool, recipe, src, out], capture_output=True, text=True, timeout=300)
        check(r.returncode == 0, "fxapply %s: exit %d %s" % (fmt, r.returncode, r.stderr[-300:]))
        want = os.path.join(os.path.realpath(out), "IMG.2024.05" + ext)
        check(r.stdout.splitlines() == [want], "fxapply %s prints %r, want %r" % (fmt, r.stdout, want))
        check(os.listdir(out) == [os.path.basename(want)], "fxapply %s wrote %r" % (fmt, os.listdir(out)))
        compare(want, np.rot90(pixels, 1), "fxapply %s" % fmt)


def same_names(host, work, store):
    """fxapply names its results as the worker does, for photos named with dots and for two
    sinks of one name; no result of a run is written over, and none is hidden or empty."""
    tool = os.path.join(BUILD, "tools", "fxapply")
    folder = os.path.join(work, "dots")
    os.makedirs(folder)
    twice = [SINK, SINK]
    pattern = [{"id": "filesink", "targetformat": "image/png", "targetfilename": "%filename%.png"}]
    cases = [("..jpg", [SINK]), ("..hidden", [SINK]), ("...", [SINK]), ("...jpg", [SINK]), ("a...b.jpg", [SINK]),
             ("...", pattern), ("photo.jpg", twice), ("..jpg", twice)]
    seen = {}
    for n, (name, sinks) in enumerate(cases):
        src = os.path.join(folder, name)
        if not os.path.exists(src):
            Image.new("RGB", (12, 8), (20 * n, 100, 50)).save(src, "PNG")
        what = "%s with %d sink(s)%s" % (name, len(sinks), " (pattern)" if sinks is pattern else "")
        pid = "dots%d" % n
        reply = host.ask({"task": "apply", "procid": pid, "recipeSrc": RECIPE_KEY, "source": src, "productID": 1,
                          "recipe": {"items": [{"id": "plenwickfilesource"}] + sinks}})
        worker = [os.path.basename(e["dest"]) for e in (reply or {}).get("success", [])]
        recipe = os.path.join(work, "dots%d.json" % n)
        with open(recipe, "w") as f:
            json.dump({"items": sinks}, f)
        out = os.path.join(work, "dots-out%d" % n)
        os.makedirs(out)
        r = subprocess.run([tool, recipe, src, out], capture_output=True, text=True, timeout=300)
        check(r.returncode == 0, "fxapply %s: exit %d %s" % (what, r.returncode, r.stderr[-300:]))
        ours = [os.path.basename(line) for line in r.stdout.splitlines()]
        check(ours == worker and len(worker) == len(sinks), "%s: fxapply names %r, the worker %r" % (what, ours, worker))
        check(sorted(os.listdir(out)) == sorted(ours), "%s: fxapply wrote %r" % (what, os.listdir(out)))
        check(len(set(ours)) == len(ours), "%s: two results of one run share a name: %r" % (what, ours))
        for got in ours:
            check(not got.startswith(".") or name.startswith(".") and name.strip(".") != "",
                  "%s: a photo named by dots alone gets a hidden result %r" % (what, got))
            check(got.endswith(".png") and not got.endswith(".png.png"), "%s: result %r" % (what, got))
        if len(sinks) == 1 and sinks is not pattern:
            seen.setdefault(ours[0] if ours else None, []).append(what)
    for got, whats in seen.items():
        check(len(whats) == 1, "photos %r meet in one result name %r" % (whats, got))
    check(seen.get("a.b.png") == ["a...b.jpg with 1 sink(s)"], "a...b.jpg gives a.b.png: %r" % seen)


def main():
    root = tempfile.mkdtemp(prefix="pwk-turns-oracle-")
    proc = None
    try:
        program = worker_program(BUILD, root)
        tmp, run, work = (os.path.join(root, n) for n in ("tmp", "run", "work"))
        for d in (tmp, run, work):
            os.makedirs(d)
        proc, ports = start_worker(program, dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=run))
        check(ports is not None, "worker started")
        if ports is None:
            return
        host = DealerHost(ports["default"])
        store = os.path.join(tmp, "dn_pwk", "proc")
        turns(host, work, store)
        names(host, work, store)
        same_names(host, work, store)
        host.close()
        stop_worker(proc)
        proc = None
        fxapply(work)
    finally:
        stop_worker(proc)
        shutil.rmtree(root, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("turns oracle: all checks passed")


main()
