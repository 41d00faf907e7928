#!/usr/bin/python3
"""Every task name against the real plenwick-worker, with pyzmq as the host: the IO worker
(-mode io) answers its tasks and none of the thumbnail worker's, the thumbnail worker
(-mode thumbnail) its own and none of the IO worker's ("keepalive" included), the control
port "cancelrequests" only. Thumbnails are opened with PIL and checked with pngcheck: a
missing file gives the transparent picture with the black diagonal cross, a photo's
thumbnail matches PIL's own Lanczos thumbnail. "rfthumb" with "../" in "pid" or "fid" is
answered with an error and opens no file (watched with inotify). "getpresets" lists the
frame descriptions the fixture wrote (by caption, under the frame category), and
"getRecipes" the recipes of the fixture's book: the book's own order first, the others after
it by name.

Tasks whose routines are not part of the worker yet are listed in PENDING: their case is
written out and runs once the name is taken off the list.

Usage: worker_tasks.py <build dir>
"""
import ctypes
import ctypes.util
import io
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import DealerHost, write  # noqa: E402
from toolbox_fixture import frame_set  # noqa: E402

BUILD = sys.argv[1]
FAILURES = []
# Tasks whose case is skipped until their routines join the worker.
PENDING = set()

IO_TASKS = ["keepalive", "getpresets", "detail", "apply", "dragfiles", "loadprocesses", "loadprocessitems",
            "updateprocessesmeta", "deleteprocess", "deletefiles", "saveFiles", "getBooks", "getBook", "getRecipes",
            "getRecipe", "setLanguage", "transferRecipe", "getuiasset"]
THUMB_TASKS = ["thumbasset", "fxthumbnail", "rfthumb", "ufthumb", "dbthumb"]
CONTROL_TASKS = ["cancelrequests"]


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


class Inotify:
    """Opens of the files in one folder, by any process."""
    IN_OPEN = 0x20
    IN_NONBLOCK = 0o4000

    def __init__(self, folder):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def opened(self):
        """The names opened since the last call."""
        names = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return names
            at = 0
            while at + 16 <= len(data):
                _wd, _mask, _cookie, length = struct.unpack_from("iIII", data, at)
                names.append(data[at + 16:at + 16 + length].rstrip(b"\0").decode())
                at += 16 + length

    def close(self):
        os.close(self.fd)


class Host(DealerHost):
    """A host socket that also keeps requests which must get no reply: they are sent at once
    and watched while the later requests run (replies to them are caught by every receive)
    until wait_unanswered, which waits out the rest of their time. A reply that comes late
    is caught too, so no request is watched shorter than it would be waiting for it alone."""

    def __init__(self, port):
        super().__init__(port)
        self.watched = {}  # request id -> (label, task)
        self.deadline = 0.0
        self.replies = {}  # label -> [(task, content type, payload)] of watched requests

    def _answers(self, frames, rid):
        """True when frames answer rid; records a reply to a watched request."""
        if frames[0] in self.watched:
            label, task = self.watched[frames[0]]
            self.replies.setdefault(label, []).append((task, frames[1].decode(), frames[2]))
        return frames[0] == rid

    def send(self, request, timeout_ms=20000):
        """(content type, payload) of the reply, or None when none came in time."""
        self.next_id += 1
        rid = str(self.next_id).encode()
        payload = request if isinstance(request, bytes) else json.dumps(request).encode()
        self.sock.send_multipart([rid, payload])
        while self.sock.poll(timeout_ms):
            frames = self.sock.recv_multipart()
            if self._answers(frames, rid):
                return frames[1].decode(), frames[2]
        return None

    def send_as(self, rid, request, timeout_ms=20000):
        """As send, under the request id rid (bytes) of the caller's choosing."""
        self.sock.send_multipart([rid, json.dumps(request).encode()])
        while self.sock.poll(timeout_ms):
            frames = self.sock.recv_multipart()
            if self._answers(frames, rid):
                return frames[1].decode(), frames[2]
        return None

    def unanswered(self, label, requests, timeout_ms=2000):
        """Sends every request at once, each to get no reply for at least timeout_ms."""
        for request in requests:
            self.next_id += 1
            rid = str(self.next_id).encode()
            self.watched[rid] = (label, request.get("task"))
            self.sock.send_multipart([rid, json.dumps(request).encode()])
        self.deadline = max(self.deadline, time.time() + timeout_ms / 1000.0)

    def wait_unanswered(self):
        """Waits out the time of the requests sent through unanswered; answers
        {label: [(task, content type, payload)]} of those that got a reply."""
        while time.time() < self.deadline:
            if self.sock.poll(max(1, int((self.deadline - time.time()) * 1000))):
                self._answers(self.sock.recv_multipart(), None)
        while self.sock.poll(0):
            self._answers(self.sock.recv_multipart(), None)
        return self.replies


class Worker:
    def __init__(self, program, tmp, run, *args):
        self.tmp = tmp
        env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=run, HOME=os.path.join(os.path.dirname(tmp), "home"))
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([os.path.join(program, "plenwick-worker")] + list(args), stdout=self.log,
                                     stderr=subprocess.STDOUT, env=env)
        port_file = os.path.join(tmp, "pwk_%d.json" % self.proc.pid)
        deadline = time.time() + 60
        self.ports = None
        while time.time() < deadline and self.proc.poll() is None:
            if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
                with open(port_file) as f:
                    self.ports = json.load(f)
                break
            time.sleep(0.05)
        check(self.ports is not None, "worker %s started" % (args,))
        self.service = Host(self.ports["default"]) if self.ports else None
        self.control = Host(self.ports["control"]) if self.ports else None

    def console(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def stop(self):
        for h in (self.service, self.control):
            if h:
                h.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def png_of(reply, what):
    """The reply's picture, after pngcheck has passed it; None otherwise."""
    if reply is None or reply[0] != "image/png":
        check(False, "%s: a PNG reply, got %r" % (what, reply and (reply[0], reply[1][:80])))
        return None
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(reply[1])
        f.flush()
        r = subprocess.run(["/usr/bin/pngcheck", f.name], capture_output=True, text=True)
        check(r.returncode == 0, "%s: pngcheck: %s" % (what, r.stdout + r.stderr))
    return Image.open(io.BytesIO(reply[1]))


def json_of(reply, what):
    if reply is None or reply[0] != "application/json":
        check(False, "%s: a JSON reply, got %r" % (what, reply and (reply[0], reply[1][:80])))
        return None
    return json.loads(reply[1].decode("ascii"))


def psnr(a, b):
    mse = numpy.mean((a.astype(numpy.float64) - b.astype(numpy.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def check_cross(im, w, h, what):
    check(im.mode == "RGBA" and im.size == (w, h), "%s: RGBA %dx%d, got %s %s" % (what, w, h, im.mode, im.size))
    if im.size != (w, h):
        return
    a = numpy.asarray(im.convert("RGBA"))
    near = numpy.zeros((h, w), bool)
    for y in range(h):
        for x in range(w):
            d1 = abs(x * h - y * w) / math.hypot(w, h)       # distance to (0,0)-(w,h)
            d2 = abs((w - x) * h - y * w) / math.hypot(w, h)  # distance to (w,0)-(0,h)
            near[y, x] = min(d1, d2) <= 1.5
    black = (a[..., 3] == 255) & (a[..., 0] == 0) & (a[..., 1] == 0) & (a[..., 2] == 0)
    check(not numpy.any(a[~near][..., 3]), "%s: transparent away from the diagonals" % what)
    # Every point of both ideal diagonals has an opaque black pixel within one pixel.
    steps = 4 * max(w, h)
    for i in range(steps + 1):
        t = i / steps
        for x, y in ((t * (w - 1), t * (h - 1)), ((1 - t) * (w - 1), t * (h - 1))):
            xs = range(max(0, round(x) - 1), min(w, round(x) + 2))
            ys = range(max(0, round(y) - 1), min(h, round(y) + 2))
            if not any(black[yy, xx] for yy in ys for xx in xs):
                check(False, "%s: no black within a pixel of (%.1f, %.1f)" % (what, x, y))
                return


FRAME_CATEGORY = "{671333A7-9192-4659-9C50-78238F12B656}"
# The frame descriptions the fixture writes (folder below "Frames", name), and the recipes of
# its book: the file names in the book's folder and the one the book lists.
FRAMES = [("", "gold"), ("01.Classic", "wood"), ("", "plain")]
BOOK_RECIPES = ["z.pwk", "x.pwk", "y.pwk"]
BOOK_LISTS = ["y.pwk"]


def presets_of(node):
    """The captions of every preset below a preset list node, in any depth."""
    out = []
    for item in node.get("items", []) if isinstance(node, dict) else []:
        if item.get("type") == "preset":
            out.append(item)
        out += presets_of(item)
    return out


def frames_listed(j):
    """The frame reply names exactly the fixture's descriptions, each once with an id of its own."""
    if not isinstance(j, dict) or j.get("guid") != FRAME_CATEGORY:
        return False
    found = presets_of(j.get("items", {}))
    ids = [p.get("id") for p in found]
    return (sorted(p.get("caption") for p in found) == sorted(name for _, name in FRAMES)
            and len(set(ids)) == len(ids) and all(ids))


def recipes_listed(j, books_uri):
    folder = books_uri.rsplit(".", 1)[0].lower() + "/"
    uris = [folder + n for n in BOOK_RECIPES]
    listed = [folder + n for n in BOOK_LISTS]
    return j == {"recipes": listed + sorted(u for u in uris if u not in listed)}


def io_cases(tmp, outside, books_uri, photo):
    """(task, request, expected reply: "json" predicate, "png", or None for no reply)."""
    recipe_key = "q"
    return [
        ("keepalive", {"task": "keepalive", "x": 1}, lambda j: j == {}),
        ("getpresets", {"task": "getpresets", "type": "frame"}, frames_listed),
        ("detail", {"task": "detail", "item": 0, "productID": 1, "src": os.path.dirname(photo),
                    "recipe": [{"id": "plenwickfilesource", "filename": photo}]}, "png"),
        # The checks in their order: a recipe, then a process id, then a recipe key.
        ("apply", {"task": "apply", "procid": "", "recipe": {}, "recipeSrc": "", "source": ""},
         lambda j: j == {"success": [], "failed": [], "error": {"code": 101, "extra": ""}}),
        ("apply", {"task": "apply", "procid": "p", "recipe": {}, "recipeSrc": "", "source": photo},
         lambda j: j == {"success": [], "failed": [], "error": {"code": 100, "extra": ""}}),
        ("apply", {"task": "apply", "procid": "p", "recipe": {"items": []}, "recipeSrc": "k",
                   "source": os.path.join(tmp, "none.jpg")},
         lambda j: j == {"success": [], "failed": [], "error": {"code": 105, "extra": ""}}),
        ("apply", {"task": "apply", "procid": "..", "recipe": {}, "recipeSrc": "k", "source": photo},
         lambda j: j == {"success": [], "failed": [], "error": {"code": 101, "extra": ""}}),
        ("dragfiles", {"task": "dragfiles", "files": "none"}, lambda j: j == {"result": "error"}),
        ("loadprocesses", {"task": "loadprocesses", "recipe": recipe_key}, lambda j: j == {"processes": []}),
        ("loadprocessitems", {"task": "loadprocessitems", "recipe": recipe_key, "pid": "../p"},
         lambda j: j == {"error": {"code": 101, "extra": ""}}),
        ("updateprocessesmeta", {"task": "updateprocessesmeta", "recipe": recipe_key},
         lambda j: j == {"error": {"code": 106, "extra": ""}}),
        ("deleteprocess", {"task": "deleteprocess", "recipe": "..", "process": "p"},
         lambda j: j == {"error": {"code": 100, "extra": ""}}),
        ("deletefiles", {"task": "deletefiles", "recipe": recipe_key, "process": "p", "files": []},
         lambda j: j == {"deleted": []}),
        ("saveFiles", {"task": "saveFiles", "files": [], "dest": outside, "recipe": recipe_key},
         lambda j: j == {"action": "copied", "total": 0, "succeeded": 0}),
        ("getBooks", {"task": "getBooks"}, lambda j: books_uri in j.get("app", [])),
        ("getBook", {"task": "getBook", "uri": books_uri},
         lambda j: j == {"book": {"id": "b", "recipes": [books_uri.rsplit(".", 1)[0].lower() + "/" + n
                                                          for n in BOOK_LISTS]}}),
        ("getRecipes", {"task": "getRecipes", "uri": books_uri}, lambda j: recipes_listed(j, books_uri)),
        ("getRecipe", {"task": "getRecipe", "uri": "app://presets/books/none.pwk"},
         lambda j: j == {"error": {"code": 108, "extra": ""}}),
        ("setLanguage", {"task": "setLanguage", "language": "de"},
         lambda j: set(j) == {"language", "localeSettings"}),
        ("transferRecipe", {"task": "transferRecipe", "uri": "app://none.pwk", "dest": outside, "dataDest": "d"},
         lambda j: j == {"error": {"code": 108, "extra": ""}}),
        ("getuiasset", {"task": "getuiasset"}, None),
    ]


def main():
    root = tempfile.mkdtemp(prefix="pwk-tasks-oracle-")
    workers = []
    try:
        program = os.path.join(root, "program")
        os.makedirs(program)
        try:
            os.link(os.path.join(BUILD, "plenwick-worker"), os.path.join(program, "plenwick-worker"))
        except OSError:
            shutil.copy2(os.path.join(BUILD, "plenwick-worker"), os.path.join(program, "plenwick-worker"))
        books_uri = "app://presets/books/B.book"
        folder = books_uri.rsplit(".", 1)[0].lower() + "/"
        write(os.path.join(program, "presets", "Books", "B.book"),
              json.dumps({"id": "b", "recipes": [folder + n for n in BOOK_LISTS]}))
        for n in BOOK_RECIPES:
            write(os.path.join(program, "presets", "Books", "B", n), json.dumps({"id": n[0]}))
        for sub, name in FRAMES:
            frame_set(os.path.join(program, "presets", "bitmapfX", "Frames", sub), name, (200, 160, 40))
        tmp, run, outside = (os.path.join(root, n) for n in ("tmp", "run", "outside"))
        for d in (tmp, run, outside, os.path.join(root, "home")):
            os.makedirs(d, exist_ok=True)

        # A photo-like picture and its thumbnails; a result of a process and one outside
        # the store that its item names.
        photo = os.path.join(root, "photo.png")
        subprocess.run(["/usr/bin/convert", "-size", "640x480", "-seed", "7", "plasma:", "-blur", "0x2", photo],
                       check=True)
        secret = os.path.join(outside, "secret.png")
        shutil.copy(photo, secret)
        proc_dir = os.path.join(tmp, "dn_pwk", "proc", "r", "p")
        os.makedirs(proc_dir)
        result = os.path.join(root, "results", "res.png")
        os.makedirs(os.path.dirname(result))
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:#2040C0", result], check=True)
        write(os.path.join(proc_dir, "res.png.pwl"), json.dumps({"target": result, "source": photo}))
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:#C04020", os.path.join(proc_dir, "own.png")],
                       check=True)

        io_worker = Worker(program, tmp, run)
        workers.append(io_worker)
        thumb_worker = Worker(program, tmp, run, "-mode", "thumbnail", "-workerThreads", "2")
        workers.append(thumb_worker)
        if not io_worker.service or not thumb_worker.service:
            return

        # ---- -mode io: every task of its table ---------------------------------------------
        silent_io = []
        for task, request, expect in io_cases(tmp, outside, books_uri, photo):
            if task in PENDING:
                continue
            if expect is None:
                io_worker.service.unanswered("io " + task, [request], 3000)
                silent_io.append(task)
                continue
            reply = io_worker.service.send(request, timeout_ms=20000)
            if expect == "png":
                png_of(reply, "io " + task)
            else:
                j = json_of(reply, "io " + task)
                check(j is not None and expect(j), "io %s: %r" % (task, j))
        # The thumbnail and control tasks are not the IO worker's.
        io_worker.service.unanswered(
            "io others", [{"task": t, "file": photo, "width": 8, "height": 8} for t in THUMB_TASKS + CONTROL_TASKS])

        # ---- the control port ------------------------------------------------------------
        for w in (io_worker, thumb_worker):
            j = json_of(w.control.send({"task": "cancelrequests", "ids": [77]}), "cancelrequests")
            check(j == {"cancelled": []}, "cancelrequests: %r" % j)
            w.control.unanswered(
                "control", [{"task": t, "file": photo, "width": 8, "height": 8} for t in IO_TASKS + THUMB_TASKS])
        # The cancelled id is answered with 111 by the service port.
        io_worker.service.next_id = 76
        j = json_of(io_worker.service.send({"task": "keepalive"}), "cancelled keepalive")
        check(j == {"error": {"code": 111, "extra": ""}}, "id 77 cancelled: %r" % j)
        # Every id is read as an integer: "6" is 6, 7.5 is 8, null is 0; a request id that is
        # no number counts as -1; each cancellation is consumed by one request.
        j = json_of(io_worker.control.send({"task": "cancelrequests", "ids": ["6", 7.5, None, -1]}), "cancelrequests")
        check(j == {"cancelled": []}, "cancelrequests of mixed ids: %r" % j)
        check('Cancelling requests ["6",7.5,null,-1]' in io_worker.console(), "the cancel line names the ids")
        cancelled = {"error": {"code": 111, "extra": ""}}
        for rid, expected in ((b"6", cancelled), (b"8", cancelled), (b"7", {}), (b"0", cancelled),
                              (b"abc", cancelled), (b"abc", {}), (b"6", {}), (b"0", {})):
            j = json_of(io_worker.service.send_as(rid, {"task": "keepalive"}), "keepalive id %r" % rid)
            check(j == expected, "keepalive id %r: %r, expected %r" % (rid, j, expected))
        # The list is shared by both servers: a cancellation on the thumbnail worker's control
        # port reaches its service port.
        j = json_of(thumb_worker.control.send({"task": "cancelrequests", "ids": [41]}), "cancelrequests thumbnail")
        j = json_of(thumb_worker.service.send_as(b"41", {"task": "ufthumb", "file": photo, "width": 8, "height": 8}),
                    "cancelled ufthumb")
        check(j == cancelled, "a cancelled thumbnail request: %r" % j)

        # ---- -mode thumbnail ---------------------------------------------------------------
        host = thumb_worker.service
        host.unanswered("thumbnail others", [{"task": t} for t in IO_TASKS])

        # A missing file: the cross on transparency.
        for w, h in ((60, 40), (33, 77)):
            im = png_of(host.send({"task": "ufthumb", "file": os.path.join(root, "none.jpg"), "width": w,
                                   "height": h}), "ufthumb missing")
            if im:
                check_cross(im, w, h, "ufthumb missing %dx%d" % (w, h))
        # A photo against PIL's Lanczos thumbnail, centred on transparency.
        for w, h in ((160, 160), (256, 100), (64, 64)):
            im = png_of(host.send({"task": "ufthumb", "file": photo, "width": w, "height": h}), "ufthumb photo")
            if not im:
                continue
            check(im.size == (w, h), "ufthumb %dx%d size %s" % (w, h, im.size))
            ref = Image.open(photo).convert("RGB")
            ref.thumbnail((w, h), Image.LANCZOS)
            ox, oy = (w - ref.width) // 2, (h - ref.height) // 2
            got = numpy.asarray(im.convert("RGBA"))
            inner = got[oy:oy + ref.height, ox:ox + ref.width]
            check(numpy.all(inner[..., 3] == 255), "ufthumb %dx%d opaque inside" % (w, h))
            value = psnr(inner[..., :3], numpy.asarray(ref))
            check(value >= 30, "ufthumb %dx%d PSNR %.1f dB against PIL" % (w, h, value))
            print("ufthumb %dx%d: PSNR %.1f dB against PIL's Lanczos thumbnail" % (w, h, value))
            margin = numpy.ones(got.shape[:2], bool)
            margin[oy:oy + ref.height, ox:ox + ref.width] = False
            check(not numpy.any(got[margin][..., 3]), "ufthumb %dx%d transparent margins" % (w, h))
        # Sizes that give no picture: no reply.
        host.unanswered("ufthumb sizes", [{"task": "ufthumb", "file": photo, "width": w, "height": h}
                                          for w, h in ((0, 0), ("64", "64"), (-5, 0), (2 ** 31 - 1, 2 ** 31 - 1))],
                        3000)

        # "rfthumb": the process's own file, the result its item names.
        for fid, colour in (("own.png", (0xC0, 0x40, 0x20)), ("res.png.pwl", (0x20, 0x40, 0xC0))):
            im = png_of(host.send({"task": "rfthumb", "recipe": "r", "pid": "p", "fid": fid, "width": 32,
                                   "height": 24}), "rfthumb " + fid)
            if im:
                px = im.convert("RGBA").getpixel((16, 12))
                check(px[3] == 255 and all(abs(a - b) <= 2 for a, b in zip(px, colour)),
                      "rfthumb %s: %r" % (fid, px))
        # Names that would leave the process folder: an error, and the file never opened.
        watch = Inotify(outside)
        try:
            rel = os.path.relpath(secret, proc_dir)
            for req, code in ((dict(pid="p", fid=rel), 105), (dict(pid="../../../outside", fid="secret.png"), 101),
                              (dict(pid="p/../..", fid="x"), 101), (dict(pid="p", fid="..\\" + rel), 105),
                              (dict(pid="p", fid=secret), 105), (dict(pid="p", fid="a\0b"), 105)):
                j = json_of(host.send(dict({"task": "rfthumb", "recipe": "r", "width": 32, "height": 24}, **req)),
                            "rfthumb %r" % req)
                check(j == {"error": {"code": code, "extra": ""}}, "rfthumb %r: %r" % (req, j))
            for recipe in ("..", "a\\b", ""):
                j = json_of(host.send({"task": "rfthumb", "recipe": recipe, "pid": "p", "fid": "f"}),
                            "rfthumb recipe %r" % recipe)
                check(j == {"error": {"code": 100, "extra": ""}}, "rfthumb recipe %r: %r" % (recipe, j))
            # A key is one folder step once '/' and ':' are '_': "../outside" names the folder
            # ".._outside" of the store, where no such file is (the cross), never the one outside.
            im = png_of(host.send({"task": "rfthumb", "recipe": "../outside", "pid": "p..", "fid": "secret.png",
                                   "width": 16, "height": 16}), "rfthumb ../outside")
            if im:
                check_cross(im, 16, 16, "rfthumb ../outside")
            time.sleep(0.2)
            opened = watch.opened()
            check("secret.png" not in opened, "rfthumb opened the file outside: %r" % opened)
            # The watch sees an open when there is one.
            png_of(host.send({"task": "ufthumb", "file": secret, "width": 16, "height": 16}), "ufthumb outside")
            time.sleep(0.2)
            check("secret.png" in watch.opened(), "the watch sees the worker open a file")
        finally:
            watch.close()

        # Pending tasks of the thumbnail worker, as they will answer.
        thumb_cases = [
            ("thumbasset", {"task": "thumbasset", "id": photo, "width": 100, "height": 50}, "png"),
            ("fxthumbnail", {"task": "fxthumbnail", "width": 40, "height": 30, "padding": {}, "uri": root,
                             "recipe": [{"id": "plenwickfilesource", "filename": photo}]}, "png"),
            ("fxthumbnail", {"task": "fxthumbnail", "width": 0, "height": 10, "padding": {}, "recipe": []}, None),
            ("dbthumb", {"task": "dbthumb", "recipe": os.path.join(root, "none.pwk"), "width": 10, "height": 10},
             lambda j: j == {"error": {"code": 108, "extra": ""}}),
        ]
        silent_thumb = []
        for task, request, expect in thumb_cases:
            if task in PENDING:
                continue
            if expect is None:
                host.unanswered("thumbnail " + task, [request], 3000)
                silent_thumb.append(task)
                continue
            reply = host.send(request, 20000)
            if expect == "png":
                png_of(reply, task)
            else:
                j = json_of(reply, task)
                check(j is not None and expect(j), "%s: %r" % (task, j))
        # The requests that must get no reply, once their time is out.
        io_replies = io_worker.service.wait_unanswered()
        for task in silent_io:
            check(not io_replies.get("io " + task), "io %s: no reply, got %r" % (task, io_replies.get("io " + task)))
        check("backend: getuiasset" in io_worker.console(), "getuiasset's console line")
        answered = [t for t, _, _ in io_replies.get("io others", [])]
        check(answered == [], "io answers %r" % answered)
        for w in (io_worker, thumb_worker):
            answered = [t for t, _, _ in w.control.wait_unanswered().get("control", [])]
            check(answered == [], "control answers %r" % answered)
        thumb_replies = host.wait_unanswered()
        answered = [t for t, _, _ in thumb_replies.get("thumbnail others", [])]
        check(answered == [], "thumbnail answers %r" % answered)
        answered = thumb_replies.get("ufthumb sizes", [])
        check(answered == [], "ufthumb sizes without a picture answered %d times" % len(answered))
        for task in silent_thumb:
            got = thumb_replies.get("thumbnail " + task)
            check(not got, "thumbnail %s: no reply, got %r" % (task, got))
        # Each request of the thumbnail worker has its console line.
        check("backend: ufthumb" in thumb_worker.console() and "backend: rfthumb" in thumb_worker.console(),
              "thumbnail console lines")
    finally:
        for w in workers:
            w.stop()
        shutil.rmtree(root, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("worker tasks: all checks passed")


if __name__ == "__main__":
    main()
