#!/usr/bin/python3
"""Every "detail" request to a real IO worker is answered, asked by a pyzmq host: the host
waits for the picture, so a detail without one is an error reply saying why. Checked by
order, not by time: one worker thread serves the requests in the order they came, so the
reply to a "keepalive" sent after a detail comes after the detail's own reply; a detail
whose reply has not come by then got none.

Cases: a legal large page (a blank 16384 x 16383 CCITT G4 TIFF made by PIL, a few KB on
disk, 1 GB as a picture) whose detail with its 1-pixel margin passes the per-image limit
(error 105 naming the size, where the worker used to work for seconds and then stay
silent); the same bound made small by DN_MAX_IMAGE_PIXELS, with its legal neighbour whose
detail is exactly at the limit (a PNG: the page white and opaque, the margin transparent);
and the other details without a picture (an "item" below 0 or past the last effect, an
effect id that does not exist, no recipe, a photo that is not there).

Usage: detail_answers.py <build dir>
"""
import io
import json
import os
import shutil
import sys
import tempfile

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import DealerHost, expect, failures, start_worker, stop_worker, worker_program  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])


def page(path, width, height):
    """A blank (white) 1-bit page, CCITT G4 compressed."""
    Image.new("1", (width, height), 1).save(path, compression="group4")
    return path


def source(name):
    return [{"id": "plenwickfilesource", "filename": name}]


def answered(host, request, what):
    """The detail's reply (content type, payload), or None when the keepalive sent after it
    was answered first (the detail got no reply)."""
    rid = host.send(request)
    after = host.send({"task": "keepalive"})
    got = {}
    # The keepalive waits for the detail on the one worker thread: the bound is generous.
    while after not in got:
        frames = host.sock.poll(900000) and host.sock.recv_multipart()
        if not frames:
            break
        got[frames[0].decode()] = (frames[1].decode(), frames[2])
    reply = got.get(rid)
    expect(reply is not None, "%s: answered before the keepalive sent after it" % what)
    return reply


def error_of(reply):
    if reply is None or reply[0] != "application/json":
        return None
    return json.loads(reply[1]).get("error")


def expect_error(host, request, code, text, what):
    error = error_of(answered(host, request, what))
    expect(error is not None and error.get("code") == code and text in error.get("extra", ""),
           "%s: error %d with %r: %r" % (what, code, text, error))


def main():
    root = tempfile.mkdtemp(prefix="pwk-detail-answers-")
    procs = []
    try:
        photos = os.path.join(root, "photos")
        os.makedirs(photos)
        page(os.path.join(photos, "large.tif"), 16384, 16383)
        page(os.path.join(photos, "at_limit.tif"), 1024, 1023)
        page(os.path.join(photos, "neighbour.tif"), 1022, 1022)
        program = worker_program(BUILD, root)

        # The real bound: 16384 x 16383 loads (2^28 pixels at most), its detail of
        # 16386 x 16385 does not fit.
        proc, ports = start_worker(program, dict(os.environ, TMPDIR=os.path.join(root, "tmp1")))
        procs.append(proc)
        if not expect(ports is not None, "the worker starts"):
            return
        host = DealerHost(ports["default"])
        expect_error(host, {"task": "detail", "item": 0, "src": photos + "/", "recipe": source("large.tif")}, 105,
                     "16386 x 16385", "detail of the 16384 x 16383 G4 page")
        # The other details without a picture.
        for request, code, text, what in [
            ({"item": -1, "recipe": source("large.tif")}, 105, "-1", "item -1"),
            ({"item": 1, "recipe": source("neighbour.tif")}, 105, "1", "item past the last effect"),
            ({"item": 0, "recipe": [{"id": "nosucheffect"}]}, 100, "", "an unknown effect"),
            ({"item": 0}, 100, "", "no recipe"),
            ({"item": 0, "recipe": source("missing.tif")}, 105, "missing.tif", "a photo that is not there"),
        ]:
            expect_error(host, dict({"task": "detail", "src": photos + "/"}, **request), code, text, what)
        host.close()

        # The same bound, small: the neighbour's detail is exactly at the limit and drawn.
        env = dict(os.environ, TMPDIR=os.path.join(root, "tmp2"), DN_MAX_IMAGE_PIXELS=str(1024 * 1024))
        proc, ports = start_worker(program, env)
        procs.append(proc)
        if not expect(ports is not None, "the worker with a small limit starts"):
            return
        host = DealerHost(ports["default"])
        expect_error(host, {"task": "detail", "item": 0, "src": photos, "recipe": source("at_limit.tif")}, 105,
                     "1026 x 1025", "detail of a page at the limit")
        reply = answered(host, {"task": "detail", "item": 0, "src": photos, "recipe": source("neighbour.tif")},
                         "detail of the legal neighbour")
        if expect(reply is not None and reply[0] == "image/png", "the neighbour's detail is a PNG: %r" %
                  (reply[:1] if reply else None,)):
            a = numpy.asarray(Image.open(io.BytesIO(reply[1])).convert("RGBA"))
            expect(a.shape == (1024, 1024, 4), "the neighbour's detail is 1024 x 1024: %r" % (a.shape,))
            inner = a[1:-1, 1:-1]
            expect((inner == 255).all(), "the page is white and opaque")
            margin = numpy.concatenate([a[0, :, 3], a[-1, :, 3], a[:, 0, 3], a[:, -1, 3]])
            expect((margin == 0).all(), "the margin is transparent")
        host.close()
    finally:
        for proc in procs:
            stop_worker(proc)
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")


main()
