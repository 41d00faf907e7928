#!/usr/bin/python3
"""With -workerThreads 2, a request goes to a worker thread that is free: a real IO worker,
asked by a pyzmq host, answers keepalives while a long "apply" runs on the other thread,
and queues requests (answering all of them) while both threads are busy; the control
port's cancellation still reaches a queued request.

Checked by the order of the replies, not by time: each keepalive is sent after the one
before it was answered, and its reply must come before the apply's (round-robin handing
put every second one behind the apply). The apply is long (a large noisy photo, scaled,
turned and saved as JPEG); the test also checks that it was still running after two
keepalives, or it would prove nothing.

Usage: worker_free_thread.py <build dir>
"""
import json
import os
import shutil
import sys
import tempfile

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import DealerHost, dealer, expect, failures, start_worker, stop_worker, worker_program  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
KEY = "app://presets/books/oracle/slow.pwk"
WAIT_MS = 900000  # ends only a test that fails


def pct(v):
    return {"unit": "pct", "values": [{"unit": "pct", "value": v, "ref": 0}]}


RECIPE = {"items": [{"id": "plenwickfilesource"},
                    {"id": "scaling", "transformationtype": "scale", "scalex": pct(0.9), "scaley": pct(0.9)},
                    {"id": "rotation", "transformationtype": "rotate",
                     "rotangle": {"unit": "deg", "values": [{"unit": "deg", "value": 33, "ref": 0}]}},
                    {"id": "filesink", "targetformat": "image/jpeg",
                     "targetformatoptions": {"image/jpeg": {"quality": 0.95}}}]}


def apply_request(photo, pid):
    return {"task": "apply", "procid": pid, "recipeSrc": KEY, "source": photo, "productID": 0, "options": {},
            "recipe": RECIPE}


def next_reply(host):
    """(request id, content type, payload) of the next reply, or None."""
    if not host.sock.poll(WAIT_MS):
        return None
    frames = host.sock.recv_multipart()
    return frames[0].decode(), frames[1].decode(), frames[2]


def main():
    root = tempfile.mkdtemp(prefix="pwk-free-thread-")
    proc = None
    try:
        photo = os.path.join(root, "photos", "large.jpg")
        os.makedirs(os.path.dirname(photo))
        noise = numpy.random.RandomState(3).randint(0, 256, (3000, 4000, 3)).astype(numpy.uint8)
        Image.fromarray(noise).save(photo, quality=95)
        program = worker_program(BUILD, root)
        proc, ports = start_worker(program, dict(os.environ, TMPDIR=os.path.join(root, "tmp")), "-workerThreads", "2")
        if not expect(ports is not None, "the worker starts"):
            return
        host = DealerHost(ports["default"])

        # One thread busy: the keepalives are answered by the other while the apply runs.
        apply_id = host.send(apply_request(photo, "p1"))
        answered_before = 0
        apply_done = False
        for n in range(6):
            rid = host.send({"task": "keepalive"})
            while True:
                got = next_reply(host)
                if not expect(got is not None, "keepalive %d: a reply" % n):
                    return
                if got[0] == apply_id:
                    apply_done = True
                    expect(got[1] == "application/json" and json.loads(got[2]).get("success"),
                           "the apply succeeds: %r" % (got[2][:200],))
                    continue
                expect(got[0] == rid and got[2] == b"{}", "keepalive %d: its reply %r" % (n, got))
                break
            if apply_done:
                # Answered after the apply ended: it waited behind it.
                expect(False, "keepalive %d was answered only after the apply" % n)
                break
            answered_before += 1
        expect(answered_before >= 2, "the apply ran while at least two keepalives were answered (%d)" % answered_before)
        while not apply_done:
            got = next_reply(host)
            if not expect(got is not None, "the apply's reply"):
                return
            apply_done = got[0] == apply_id

        # Both threads busy: the requests queue and all are answered; a queued request that
        # the control port cancels is answered with error 111.
        applies = [host.send(apply_request(photo, "p%d" % (k + 2))) for k in range(2)]
        keepalives = [host.send({"task": "keepalive"}) for _ in range(6)]
        host.send({"task": "keepalive"}, rid="777")
        control = dealer(host.ctx, ports["control"])
        control.send_multipart([b"1", json.dumps({"task": "cancelrequests", "ids": [777]}).encode()])
        expect(control.poll(WAIT_MS) and control.recv_multipart()[0] == b"1", "the cancellation is answered")
        control.close()
        # No reply yet: both applies still ran when the cancellation was taken, so the
        # keepalive was still queued (a thread takes it only once an apply has answered).
        still_queued = not host.sock.poll(0)
        replies = {}
        while len(replies) < len(applies) + len(keepalives) + 1:
            got = next_reply(host)
            if not expect(got is not None, "all queued requests are answered: %d of %d" %
                          (len(replies), len(applies) + len(keepalives) + 1)):
                break
            expect(got[0] not in replies, "one reply to %s" % got[0])
            replies[got[0]] = got
        if still_queued:
            expect("777" in replies and json.loads(replies["777"][2]) == {"error": {"code": 111, "extra": ""}},
                   "the cancelled queued request: %r" % (replies.get("777"),))
        else:
            print("an apply ended before the cancellation was taken: the cancelled request is not judged")
        for rid in keepalives:
            expect(rid in replies and replies[rid][2] == b"{}", "queued keepalive %s answered" % rid)
        for rid in applies:
            expect(rid in replies and json.loads(replies[rid][2]).get("success"), "queued apply %s answered" % rid)
        host.close()
    finally:
        stop_worker(proc)
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")


main()
