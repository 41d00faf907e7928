#!/usr/bin/python3
"""The recipe pictures, driven from outside with pyzmq against the real worker.

Usage: previews_worker.py <build dir>

"fxthumbnail" and "dbthumb" in -mode thumbnail, "detail" in -mode io. Every PNG passes
pngcheck and is read by PIL: its size, the alpha of its margins, and the place and
content of every picture box, on a photo of four coloured quadrants. Requests that must
give no picture get no reply ("fxthumbnail"), an error saying why ("detail") or error 108
("dbthumb"), and the worker goes on serving.
"""
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import zmq
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures  # noqa: E402

BUILD = sys.argv[1]
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RED, GREEN, BLUE, YELLOW = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255)
UPRIGHT = [RED, GREEN, BLUE, YELLOW]
LEFT_RIGHT = [GREEN, RED, YELLOW, BLUE]
UPSIDE_DOWN = [BLUE, YELLOW, RED, GREEN]
FLIP_LR = {"id": "mirror", "mirrortype": "verticallycentered"}
FLIP_UD = {"id": "mirror", "mirrortype": "horizontallycentered"}
BIG = 2 ** 31 - 1
# A request the thumbnail worker answers at once (error 108), sent behind one that must go unanswered.
SENTINEL_THUMB = {"task": "dbthumb", "recipe": "/nonexistent/recipe.pwk", "width": 1, "height": 1}


def quadrant_photo(path, w=100, h=80):
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = [RED, GREEN, BLUE, YELLOW][(x >= w // 2) + 2 * (y >= h // 2)][:3]
    img.save(path)


def quadrants_in(img, box):
    l, t, r, b = box
    xs = (l + (r - l) // 4, l + (r - l) * 3 // 4)
    ys = (t + (b - t) // 4, t + (b - t) * 3 // 4)
    return [img.getpixel((xs[0], ys[0])), img.getpixel((xs[1], ys[0])),
            img.getpixel((xs[0], ys[1])), img.getpixel((xs[1], ys[1]))]


class Worker:
    def __init__(self, root, mode):
        self.root = os.path.join(root, mode)
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.tmp)
        env = dict(os.environ, TMPDIR=self.tmp, XDG_CONFIG_HOME=os.path.join(self.root, "config"))
        self.proc = subprocess.Popen([os.path.join(BUILD, "plenwick-worker"), "-mode", mode],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.port = None
        port_file = os.path.join(self.tmp, "pwk_%d.json" % self.proc.pid)
        end = time.time() + 30
        while time.time() < end and self.proc.poll() is None:
            if os.path.exists(port_file):
                text = open(port_file).read()
                if text:
                    self.port = json.loads(text)["default"]
                    break
            time.sleep(0.05)
        expect(self.port is not None, "%s worker started" % mode)
        self.ctx = zmq.Context()
        self.sock = self.ctx.socket(zmq.DEALER)
        self.sock.setsockopt(zmq.LINGER, 0)
        self.sock.connect("tcp://127.0.0.1:%d" % (self.port or 1))
        self.next_id = 0

    def ask(self, payload, timeout_ms=30000):
        """The reply's (content type, body), or None when none came in time."""
        self.next_id += 1
        rid = str(self.next_id).encode()
        self.sock.send_multipart([rid, json.dumps(payload).encode()])
        end = time.time() + timeout_ms / 1000.0
        while True:
            left = int((end - time.time()) * 1000)
            if left <= 0 or not self.sock.poll(left):
                return None
            frames = self.sock.recv_multipart()
            self._seen = getattr(self, "_seen", set()) | {frames[0]}
            if frames[0] == rid:
                return frames[1].decode(), frames[2]

    def unanswered(self, payload, sentinel):
        """True when the worker serves payload without a reply: its one worker thread takes
        requests in order, so once the sentinel request is answered the first has been served."""
        self.next_id += 1
        rid = str(self.next_id).encode()
        self.sock.send_multipart([rid, json.dumps(payload).encode()])
        answered = False
        reply = self.ask(sentinel)
        while self.sock.poll(100):
            answered = answered or self.sock.recv_multipart()[0] == rid
        return reply is not None and not answered and rid not in getattr(self, "_seen", ())

    def stop(self):
        self.sock.close()
        self.ctx.term()
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.communicate(timeout=20)[0].decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            self.proc.kill()
            expect(False, "worker ended on SIGTERM")
            return self.proc.communicate()[0].decode("utf-8", "replace")


def png(reply, what, folder):
    """The PIL image of a PNG reply, checked by pngcheck; None otherwise."""
    if reply is None or reply[0] != "image/png":
        expect(False, "%s: a PNG reply, got %r" % (what, reply if reply is None else (reply[0], reply[1][:80])))
        return None
    path = os.path.join(folder, "reply.png")
    with open(path, "wb") as f:
        f.write(reply[1])
    r = subprocess.run(["/usr/bin/pngcheck", path], capture_output=True)
    expect(r.returncode == 0, "%s: pngcheck %s" % (what, r.stdout.decode(errors="replace").strip()))
    img = Image.open(io.BytesIO(reply[1]))
    img.load()
    return img.convert("RGBA")


def thumbnail_checks(root, photo):
    w = Worker(root, "thumbnail")
    try:
        recipe = [{"id": "plenwickfilesource", "filename": photo}, FLIP_LR, FLIP_UD]
        both = [YELLOW, BLUE, GREEN, RED]
        # The strip: 312 x 84, boxes at x 208, 104, 0; both paddings right of each picture.
        for padding, size, boxes in [
                ({"left": 2, "top": 2, "right": 2, "bottom": 2}, (312, 84),
                 [(208, 2, 308, 82), (104, 2, 204, 82), (0, 2, 100, 82)]),
                ({"left": 1, "top": 3, "right": 5, "bottom": 7}, (318, 90),
                 [(212, 3, 312, 83), (106, 3, 206, 83), (0, 3, 100, 83)]),
                (None, (300, 80), [(200, 0, 300, 80), (100, 0, 200, 80), (0, 0, 100, 80)])]:
            req = {"task": "fxthumbnail", "width": 100, "height": 80, "uri": os.path.dirname(photo),
                   "recipe": recipe, "productID": 713}
            if padding is not None:
                req["padding"] = padding
            img = png(w.ask(req), "strip %r" % padding, root)
            if img is None:
                continue
            expect(img.size == size, "strip size %r for %r" % (img.size, padding))
            for box, seen in zip(boxes, [UPRIGHT, LEFT_RIGHT, both]):
                expect(quadrants_in(img, box) == seen, "box %r shows %r" % (box, quadrants_in(img, box)))
                # The box edges belong to the picture, the columns right of it to the margin.
                expect(img.getpixel((box[0], box[1])) == seen[0], "box %r starts at its corner" % (box,))
                expect(img.getpixel((box[2] - 1, box[3] - 1)) == seen[3], "box %r ends at its corner" % (box,))
                if padding:
                    expect(img.getpixel((box[2], box[1] + 5)) == (0, 0, 0, 255),
                           "opaque black right of box %r" % (box,))
                    expect(img.getpixel((box[0] + 5, box[1] - 1)) == (0, 0, 0, 255),
                           "opaque black above box %r" % (box,))
            alphas = set(img.getchannel("A").getdata())
            expect(alphas == {255}, "the strip is opaque: %r" % alphas)

        # A disabled effect keeps its slot, left black.
        img = png(w.ask({"task": "fxthumbnail", "width": 20, "height": 16, "recipe": [
            recipe[0], dict(FLIP_UD, enabled=False), FLIP_LR]}), "disabled slot", root)
        if img is not None:
            expect(img.size == (60, 16), "three slots %r" % (img.size,))
            expect(quadrants_in(img, (20, 0, 40, 16)) == LEFT_RIGHT, "the flip in the middle slot")
            expect(set(img.crop((0, 0, 20, 16)).getdata()) == {(0, 0, 0, 255)}, "the disabled slot is opaque black")

        # No picture: no reply, and the worker goes on.
        for bad in [{"width": 0, "height": 80}, {"width": 100, "height": -1}, {"width": BIG, "height": 80},
                    {"width": BIG, "height": BIG}, {"width": 100000, "height": 100000},
                    {"width": "100", "height": 80}, {"width": 100, "height": 80, "padding": {"left": -1}},
                    {"width": 1, "height": 1, "padding": {"left": BIG, "top": BIG, "right": BIG, "bottom": BIG}},
                    {"width": 100, "height": 80, "padding": {"left": 2 ** 40}},
                    {"width": 100, "height": 80, "recipe": "not a list"},
                    {"width": 100, "height": 80, "recipe": [{"id": "nosucheffect"}]}]:
            req = dict({"task": "fxthumbnail", "recipe": recipe}, **bad)
            expect(w.unanswered(req, SENTINEL_THUMB), "no reply for %r" % bad)

        # Sources and environments that are no picture files: no reply, no hang.
        files = os.path.join(root, "recipes")
        os.makedirs(files)
        fifo = os.path.join(files, "pipe.pwk")
        os.mkfifo(fifo)
        for name, uri in [(fifo, files), ("/dev/zero", fifo), (files, "/dev/zero"), ("/nonexistent.jpg", "")]:
            req = {"task": "fxthumbnail", "width": 32, "height": 32, "uri": uri,
                   "recipe": [{"id": "plenwickfilesource", "filename": name}]}
            started = time.time()
            expect(w.unanswered(req, SENTINEL_THUMB), "no reply for a source %r in %r" % (name, uri))
            expect(time.time() - started < 10, "source %r refused at once" % name)

        # dbthumb: the recipe's own size; without a file the data folder's default picture.
        flip = os.path.join(files, "flip.pwk")
        json.dump({"items": [{"id": "plenwickfilesource", "filename": photo}, FLIP_UD], "productID": 713},
                  open(flip, "w"))
        img = png(w.ask({"task": "dbthumb", "recipe": flip, "width": 10, "height": 10}), "dbthumb", root)
        if img is not None:
            expect(img.size == (100, 80), "dbthumb at the recipe's size %r" % (img.size,))
            expect(quadrants_in(img, (0, 0, 100, 80)) == UPSIDE_DOWN, "dbthumb flipped %r" % quadrants_in(img, (0, 0, 100, 80)))
        default = os.path.join(files, "default.pwk")
        json.dump({"items": [{"id": "plenwickfilesource"}]}, open(default, "w"))
        img = png(w.ask({"task": "dbthumb", "recipe": default, "width": 10, "height": 10}), "dbthumb default", root)
        want = Image.open(os.path.join(SOURCE, "data", "DefaultSourceImg.png")).convert("RGBA")
        if img is not None:
            expect(img.size == want.size and list(img.getdata()) == list(want.getdata()),
                   "dbthumb renders the default picture")

        text = os.path.join(files, "text.pwk")
        open(text, "w").write("this is no JSON")
        huge = os.path.join(files, "huge.pwk")
        with open(huge, "wb") as f:
            f.truncate(1 << 30)
        noitems = os.path.join(files, "noitems.pwk")
        json.dump({"name": "x"}, open(noitems, "w"))
        zero_source = os.path.join(files, "zero.pwk")
        json.dump({"items": [{"id": "plenwickfilesource", "filename": "/dev/zero"}]}, open(zero_source, "w"))
        error = ("application/json", b'{"error":{"extra":"","code":108}}')
        for uri, width in [(os.path.join(files, "missing.pwk"), 10), (files, 10), (fifo, 10), ("/dev/zero", 10),
                           (huge, 10), (text, 10), (noitems, 10), (zero_source, 10), (flip, 0), (flip, -3), ("", 10)]:
            started = time.time()
            reply = w.ask({"task": "dbthumb", "recipe": uri, "width": width, "height": 10}, timeout_ms=10000)
            expect(reply is not None and reply[0] == error[0] and json.loads(reply[1]) == {"error": {"code": 108, "extra": ""}},
                   "dbthumb %s width %d: 108, got %r" % (uri, width, reply if reply is None else (reply[0], reply[1][:60])))
            expect(time.time() - started < 5, "dbthumb %s answered at once" % uri)
        # The size only has to be positive: the picture has the recipe's own size.
        img = png(w.ask({"task": "dbthumb", "recipe": flip, "width": BIG, "height": 1}), "dbthumb after refusals", root)
        expect(img is not None and img.size == (100, 80), "the thumbnail worker still serves")
        # The IO worker's tasks are not served here.
        expect(w.unanswered({"task": "detail", "item": 0, "recipe": recipe}, SENTINEL_THUMB), "no detail in -mode thumbnail")
    finally:
        out = w.stop()
        if failures:
            print(out[-2000:])


def io_checks(root, photo):
    w = Worker(root, "io")
    try:
        recipe = [{"id": "plenwickfilesource", "filename": photo}, FLIP_LR]
        for item, seen in [(0, UPRIGHT), (1, LEFT_RIGHT)]:
            img = png(w.ask({"task": "detail", "item": item, "src": os.path.dirname(photo), "recipe": recipe}),
                      "detail %d" % item, root)
            if img is None:
                continue
            expect(img.size == (102, 82), "detail size %r" % (img.size,))
            expect(quadrants_in(img, (1, 1, 101, 81)) == seen, "detail %d content" % item)
            expect(img.getpixel((1, 1)) == seen[0] and img.getpixel((100, 80)) == seen[3], "detail picture at (1, 1)")
            margin = [img.getpixel((x, y))[3] for x in range(102) for y in (0, 81)] + \
                     [img.getpixel((x, y))[3] for y in range(82) for x in (0, 101)]
            expect(set(margin) == {0}, "detail margin transparent %r" % set(margin))
        # A detail without a picture is answered with an error saying why: the host waits.
        for bad, code in [({"item": -1}, 105), ({"item": 2}, 105), ({"item": BIG}, 105), ({"item": 2 ** 40}, 105),
                          ({"item": 0, "recipe": {"not": "a list"}}, 100)]:
            req = dict({"task": "detail", "recipe": recipe}, **bad)
            reply = w.ask(req)
            error = json.loads(reply[1]).get("error") if reply and reply[0] == "application/json" else None
            expect(error is not None and error.get("code") == code, "detail %r: error %d: %r" % (bad, code, reply))
        reply = w.ask({"task": "keepalive"})
        expect(reply == ("application/json", b"{}"), "the IO worker still serves: %r" % (reply,))
        expect(w.unanswered({"task": "fxthumbnail", "width": 10, "height": 10, "recipe": recipe}, {"task": "keepalive"}),
               "no fxthumbnail in -mode io")
    finally:
        out = w.stop()
        if failures:
            print(out[-2000:])


def main():
    root = tempfile.mkdtemp(prefix="pwk-previews-")
    try:
        photo = os.path.join(root, "photo", "quadrants.png")
        os.makedirs(os.path.dirname(photo))
        quadrant_photo(photo)
        thumbnail_checks(root, photo)
        io_checks(root, photo)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("previews_worker: ok")


main()
