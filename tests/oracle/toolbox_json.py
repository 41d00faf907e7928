#!/usr/bin/python3
"""The toolbox JSON for the host and the thumbnail assets, checked from outside.

Usage: toolbox_json.py <build dir>

Fixture roots (tests/oracle/toolbox_fixture.py plus pictures, preview pictures and books)
are listed by `tools/presets json TYPE`; each of the five JSONs is parsed with Python's
json and compared with a model derived here from the fixture (captions, GUIDs, nesting,
"type", "internal", "id", order); the text is 7-bit. Picture assets from `tools/presets
asset` are compared with PIL's LANCZOS resize (PSNR >= 35 dB) and pass pngcheck. Then the
real worker, started beside a copy of the presets, answers "getpresets" with what it
prints, ignores "Image" and keeps answering "keepalive"; in the thumbnail role it answers
"thumbasset" with a PNG.
"""
import errno
import json
import math
import os
import resource
import signal
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import zmq
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import dealer, expect as check, failures, start_worker, stop_worker, worker_request  # noqa: E402
from toolbox_fixture import make_roots  # noqa: E402

BUILD = sys.argv[1]
PRESETS_TOOL = os.path.join(BUILD, "tools", "presets")


def gradient(size, seed):
    w, h = size
    x = np.linspace(0, 1, w)[None, :]
    y = np.linspace(0, 1, h)[:, None]
    r = 255 * (0.5 + 0.5 * np.sin(2 * math.pi * (x + seed * 0.1)))
    g = 255 * np.broadcast_to(y, (h, w))
    b = 255 * (0.5 + 0.5 * np.cos(2 * math.pi * (x * 0.7 + y * 0.5)))
    return Image.fromarray(np.dstack([r + 0 * y, g, b + 0 * x]).astype(np.uint8), "RGB")


def add_pictures(base, roots):
    """Pictures in all three roots, preview pictures, books in subfolders."""
    app_images = os.path.join(roots["app"], "bitmapfX", "Images")
    user_images = os.path.join(roots["user"], "BitmapFX", "Images")
    common_images = os.path.join(roots["common"], "Dorneval", "BitmapFX", "1.x", "Images")
    for d in (app_images, user_images, common_images, os.path.join(app_images, "02.Nature")):
        os.makedirs(d, exist_ok=True)
    gradient((400, 200), 1).save(os.path.join(app_images, "Wide.JPG"), "JPEG", quality=95)
    gradient((400, 200), 2).save(os.path.join(app_images, "sharp.png"), "PNG")
    gradient((64, 48), 3).save(os.path.join(app_images, "02.Nature", "leaf.png"), "PNG")
    gradient((64, 48), 4).save(os.path.join(app_images, "anim.gif"), "GIF")
    gradient((64, 48), 5).save(os.path.join(app_images, "shot.scr"), "PNG")
    with open(os.path.join(app_images, "broken.jpg"), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0 not really a jpeg")
    gradient((64, 48), 6).save(os.path.join(app_images, "ctl\x01name.png"), "PNG")
    gradient((64, 48), 7).save(os.path.join(common_images, "Shared.png"), "PNG")
    gradient((64, 48), 7).save(os.path.join(common_images, "sharp.png"), "PNG")
    gradient((64, 48), 8).save(os.path.join(common_images, "other.gif"), "GIF")
    gradient((64, 48), 9).save(os.path.join(user_images, "Mine.jpg"), "JPEG")
    with open(os.path.join(user_images, "bad.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\nbroken")
    # Preview pictures: shipped and the user's.
    prev = os.path.join(roots["app"], "previewimages")
    prev_user = os.path.join(roots["user"], "previewimages")
    for d in (prev, prev_user):
        os.makedirs(d, exist_ok=True)
    os.makedirs(os.path.join(roots["app"] + "_src", "previewimages"), exist_ok=True)
    gradient((80, 60), 10).save(os.path.join(prev, "Beach.png"), "PNG")
    gradient((80, 60), 12).save(os.path.join(prev_user, "own.JPG"), "JPEG")
    # Books: one folder with two books, one in a subfolder, one broken by a trailing comma.
    books = os.path.join(roots["app"], "Books")
    os.makedirs(os.path.join(books, "Winter", "deeper"), exist_ok=True)

    def write(path, obj_or_text):
        with open(path, "w", encoding="utf-8") as f:
            f.write(obj_or_text if isinstance(obj_or_text, str) else json.dumps(obj_or_text))

    write(os.path.join(books, "Summer.book"), {"id": "summer", "caption": "Sommer", "recipes": ["b", "a"]})
    write(os.path.join(books, "Also.book"), {"id": "also", "caption": "Auch \u00e4\u20ac", "recipes": ["c"]})
    write(os.path.join(books, "Broken.book"), '{"id": "broken", "caption": "Kaputt", "recipes": [],}')
    write(os.path.join(books, "a.pwk"), {"id": "a", "title": "Alpha", "items": [{"type": "blur"}]})
    write(os.path.join(books, "b.pwk"), {"id": "B", "title": "Beta"})
    write(os.path.join(books, "c.pwk"), {"id": "c", "title": "Gamma", "items": []})
    write(os.path.join(books, "Winter", "Winter.book"), {"id": "winter", "caption": "Winter"})
    write(os.path.join(books, "Winter", "w.pwk"), {"id": "w", "title": "Weiss"})
    write(os.path.join(books, "Winter", "deeper", "x.pwk"), {"id": "x", "title": "Deep"})
    return {"app_images": app_images, "common_images": common_images, "user_images": user_images}


# ---- The model ---------------------------------------------------------------------------

def preset(caption, ident):
    return {"items": [], "type": "preset", "caption": caption, "id": ident}


def sub(caption, items, internal=""):
    return {"items": items, "type": "subcategory", "internal": internal, "caption": caption}


def category(caption, guid, items):
    return {"caption": caption, "guid": guid, "items": {"items": items}}


def by_caption(items):
    return sorted(items, key=lambda i: i["caption"].lower())


def model(roots):
    app = "app://presets/bitmapfx/"
    common = os.path.join(roots["common"], "Dorneval", "BitmapFX", "1.x") + "/"
    images = by_caption([
        preset("Wide", app + "images/Wide.JPG"),
        preset("sharp", app + "images/sharp.png"),
        preset("broken", app + "images/broken.jpg"),
        preset("anim", app + "images/anim.gif"),
        preset("other", common + "Images/other.gif"),
        preset("ctl\x01name", app + "images/ctl\x01name.png"),
        preset("Shared", common + "Images/Shared.png"),
        preset("sharp", common + "Images/sharp.png"),
        sub("nature", [preset("leaf", app + "images/02.Nature/leaf.png")]),
    ])
    user_images = [preset("Mine", "app://user/presets/bitmapfx/images/Mine.jpg"),
                   preset("bad", "app://user/presets/bitmapfx/images/bad.png")]
    image_cat = category("Bilder", "{92DDAADF-2E87-4214-93C7-7B39185C0631}",
                         [sub("Bilder", images), sub("Eigene Bilder", by_caption(user_images))])
    previews = [preset("Beach", "app://presets/previewimages/Beach.png")]
    preview_cat = category("Vorschaubilder", "{53F37611-484F-4AD4-81D3-D273217110B3}",
                           [sub("Bilder", previews),
                            sub("Eigene Bilder", [preset("own", "app://user/presets/previewimages/own.JPG")])])
    books = "app://presets/books/"
    recipes_cat = category("Rezepte", "{4E303F93-794F-4B2B-87DB-B91B6E17FCC9}", [
        sub("Auch \u00e4\u20ac", [preset("Gamma", books + "c.pwk"), preset("Alpha", books + "a.pwk"),
                                preset("Beta", books + "b.pwk")], "also"),
        sub("Sommer", [preset("Beta", books + "b.pwk"), preset("Alpha", books + "a.pwk"),
                       preset("Gamma", books + "c.pwk")], "summer"),
        sub("Winter", [], "winter"),
    ])
    return {"image": image_cat, "previewimage": preview_cat, "recipes": recipes_cat}


def strip_ids(node):
    """Frame and mask items without their ids, to compare the shape only."""
    if isinstance(node, dict):
        return {k: strip_ids(v) for k, v in node.items() if k != "id"}
    if isinstance(node, list):
        return [strip_ids(v) for v in node]
    return node


def walk_presets(items):
    for item in items:
        if item.get("type") == "preset":
            yield item
        yield from walk_presets(item["items"])


# ---- Helpers -----------------------------------------------------------------------------

def tool(args, env):
    return subprocess.run([PRESETS_TOOL] + args, capture_output=True, env=env, timeout=240)


def psnr(a, b):
    mse = np.mean((np.asarray(a, dtype=np.float64) - np.asarray(b, dtype=np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def pngcheck(path):
    r = subprocess.run(["/usr/bin/pngcheck", "-q", path], capture_output=True)
    return r.returncode == 0


# ---- The tool ----------------------------------------------------------------------------

def check_tool(base, roots, extra):
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(base, "data"), XDG_CONFIG_HOME=os.path.join(base, "config"))
    opts = ["--app", roots["app"], "--user", roots["user"], "--common", roots["common"], "--lang", "de"]
    expected = model(roots)
    got = {}
    for kind in ("frame", "image", "previewimage", "mask", "recipes"):
        r = tool(["json", kind] + opts, env)
        check(r.returncode == 0, "json %s exit %d %r" % (kind, r.returncode, r.stderr[-300:]))
        lines = r.stdout.decode("utf-8", "replace").splitlines()
        check(len(lines) == 1, "json %s prints one line, got %d" % (kind, len(lines)))
        text = r.stdout.strip()
        check(all(c < 0x80 for c in text), "json %s is 7-bit" % kind)
        got[kind] = json.loads(text)
    for kind, want in expected.items():
        check(got[kind] == want, "json %s:\n got  %s\n want %s" % (kind, json.dumps(got[kind]), json.dumps(want)))
    # Frames and masks: the scan's trees (tested on their own) with the shape and ids here.
    masks = got["mask"]
    check(masks["guid"] == "{C9750E1D-29E9-422A-8440-9A9514475A04}" and masks["caption"] == "Masken", "mask head")
    check(got["frame"]["guid"] == "{671333A7-9192-4659-9C50-78238F12B656}", "frame guid")
    for kind in ("frame", "mask"):
        for p in walk_presets(got[kind]["items"]["items"]):
            check(set(p) == {"items", "type", "caption", "id"} and p["items"] == [], "%s preset keys %r" % (kind, p))
    # Category names are matched exactly: "Image" is wrong usage, told in words.
    r = tool(["json", "Image"] + opts, env)
    check(r.returncode == 2 and r.stderr.startswith(b'presets: no category of TYPE "Image"\n'),
          "json Image fails: %r" % r.stderr[-200:])

    # Picture assets against PIL; ids with control characters are the registry's keys.
    app_images = extra["app_images"]
    cases = [
        ("app://presets/bitmapfx/images/Wide.JPG", os.path.join(app_images, "Wide.JPG"), (96, 72), (96, 72)),
        ("app://presets/bitmapfx/images/sharp.png", os.path.join(app_images, "sharp.png"), (512, 0), (512, 256)),
        ("app://presets/bitmapfx/images/ctl\x01name.png", os.path.join(app_images, "ctl\x01name.png"), (96, 72),
         (96, 72)),
    ]
    for ident, source, (w, h), size in cases:
        out = os.path.join(base, "asset.png")
        if os.path.exists(out):
            os.remove(out)
        r = tool(["asset", ident, "%dx%d" % (w, h), out] + opts, env)
        check(r.returncode == 0, "asset %r exit %d %r" % (ident, r.returncode, r.stderr[-300:]))
        if r.returncode != 0:
            continue
        check(r.stdout.decode().splitlines()[-1] == "%dx%d" % size, "asset %r console %r" % (ident, r.stdout))
        check(pngcheck(out), "asset %r passes pngcheck" % ident)
        ours = Image.open(out).convert("RGB")
        check(ours.size == size, "asset %r size %r" % (ident, ours.size))
        ref = Image.open(source).convert("RGB").resize(size, Image.LANCZOS)
        value = psnr(ours, ref)
        check(value >= 35.0, "asset %r PSNR %.2f dB" % (ident, value))
    # A corrupt picture still gets a thumbnail (the sample); an unknown id none.
    out = os.path.join(base, "broken.png")
    r = tool(["asset", "app://presets/bitmapfx/images/broken.jpg", "96x72", out] + opts, env)
    check(r.returncode == 0 and pngcheck(out) and Image.open(out).size == (96, 72), "broken picture asset")
    r = tool(["asset", "app://presets/bitmapfx/images/nothing.png", "96x72", out] + opts, env)
    check(r.returncode == 1, "unknown asset id")
    # The asset replaces OUT only whole: a full device and the file size limit (SIGXFSZ
    # ignored) are said in one line with their cause, and the old file keeps its bytes.
    old = b"the user's old file\n" * 500
    with open(out, "wb") as f:
        f.write(old)

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

    ident = "app://presets/bitmapfx/images/Wide.JPG"
    before = sorted(os.listdir(os.path.dirname(out)))
    for target, cause, pre in (("/dev/full", errno.ENOSPC, None), (out, errno.EFBIG, limited)):
        r = subprocess.run([PRESETS_TOOL, "asset", ident, "400x300", target] + opts, capture_output=True, env=env,
                           timeout=240, preexec_fn=pre)
        lines = [l for l in r.stderr.decode(errors="replace").splitlines() if l.strip() and "==" not in l]
        check(r.returncode == 1 and len(lines) == 1 and os.strerror(cause) in lines[0],
              "asset into %s: exit 1, one line naming the cause: %r %r" % (target, r.returncode, lines))
    with open(out, "rb") as f:
        check(f.read() == old, "asset under the file size limit: the old file keeps its bytes")
    check(sorted(os.listdir(os.path.dirname(out))) == before, "asset under the file size limit: nothing left beside")
    return got


# ---- The worker ----------------------------------------------------------------------------

def start(base, mode):
    """The worker copied into base/bin in the given mode, its console in a log file: the
    process (None when it did not start), the ports and the log's name."""
    env = dict(os.environ, TMPDIR=os.path.join(base, "tmp"), XDG_CONFIG_HOME=os.path.join(base, "config"),
               XDG_DATA_HOME=os.path.join(base, "data"), LANG="de_DE.UTF-8")
    log_name = os.path.join(base, "worker-%s.log" % mode)
    with open(log_name, "wb") as log:
        proc, ports = start_worker(os.path.join(base, "bin"), env, "-mode", mode, "-workerThreads", "2", output=log)
    if ports is None:
        stop_worker(proc)
        return None, None, log_name
    return proc, ports, log_name


def replies_to(port, rid, payloads, timeout_ms):
    """Sends each payload on a socket of its own, all at once, and answers the reply each got
    within timeout_ms of its sending (None where none came): requests that must get no reply
    wait out their time together."""
    socks = []
    for payload in payloads:
        s = dealer(zmq.Context.instance(), port)
        s.send_multipart([rid.encode(), json.dumps(payload).encode()])
        socks.append(s)
    deadline = time.time() + timeout_ms / 1000.0
    replies = []
    for s in socks:
        replies.append(s.recv_multipart() if s.poll(max(0, int((deadline - time.time()) * 1000))) else None)
        s.close()
    return replies


def check_worker(base, roots, from_tool):
    # The worker finds "presets" beside its program folder.
    os.makedirs(os.path.join(base, "bin"), exist_ok=True)
    shutil.copy2(os.path.join(BUILD, "plenwick-worker"), os.path.join(base, "bin", "plenwick-worker"))
    shutil.copytree(roots["app"], os.path.join(base, "bin", "presets"), symlinks=True,
                    ignore=shutil.ignore_patterns("fifo.png"))
    shutil.copytree(roots["app"] + "_src", os.path.join(base, "bin", "presets_src"))
    proc, ports, log_name = start(base, "io")
    check(proc is not None, "io worker starts")
    if proc is None:
        return
    try:
        port = ports["default"]
        replies = {}
        for n, kind in enumerate(("frame", "image", "previewimage", "mask", "recipes")):
            reply = worker_request(port, {"task": "getpresets", "type": kind}, rid="%d" % (10 + n))
            check(reply is not None and reply[0] == b"application/json", "getpresets %s answered" % kind)
            if reply:
                replies[kind] = reply[1]
        check(json.loads(replies.get("recipes", b"{}")) == from_tool["recipes"], "worker recipes equal the tool's")
        bads = ({"task": "getpresets", "type": "Image"}, {"task": "getpresets"},
                {"task": "getpresets", "type": 5}, {"task": "getpresets", "type": "x" * (10 << 20)})
        for bad, reply in zip(bads, replies_to(port, "30", bads, 1500)):
            check(reply is None, "no reply to %r" % str(bad)[:60])
        reply = worker_request(port, {"task": "keepalive"}, rid="40")
        check(reply is not None and json.loads(reply[1]) == {}, "keepalive after the failed requests")
    finally:
        stop_worker(proc)
    with open(log_name, "rb") as f:
        lines = f.read().splitlines()
    for kind, body in replies.items():
        check(body in lines, "the %s reply is the line the worker printed" % kind)
    check(any(b"Eintrag nicht gefunden" in l for l in lines), "console names the missing entry")

    # The thumbnail role: an image preset's asset, and an id without one.
    proc, ports, log_name = start(base, "thumbnail")
    check(proc is not None, "thumbnail worker starts")
    if proc is None:
        return
    try:
        port = ports["default"]
        reply = worker_request(port, {"task": "thumbasset", "id": "app://presets/bitmapfx/images/Wide.JPG",
                                      "width": 96, "height": 72}, rid="50")
        check(reply is not None and reply[0] == b"image/png", "thumbasset answers a PNG")
        if reply:
            path = os.path.join(base, "worker-asset.png")
            with open(path, "wb") as f:
                f.write(reply[1])
            check(pngcheck(path) and Image.open(path).size == (96, 72), "thumbasset PNG 96x72")
    finally:
        stop_worker(proc)
    with open(log_name, "rb") as f:
        check(b"96x72" in f.read().splitlines(), "the thumbnail worker prints the encoded size")


def main():
    base = tempfile.mkdtemp(prefix="toolbox_json_")
    try:
        roots = make_roots(base)
        extra = add_pictures(base, roots)
        got = check_tool(base, roots, extra)
        check_worker(base, roots, got)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("toolbox JSON and assets: all checks passed")


if __name__ == "__main__":
    main()
