#!/usr/bin/python3
"""Time and peak memory of small TIFFs whose pages their data cannot give, on every road,
and of "apply" on a large legal page.

1. The hostile files of tests/oracle/claim_fax_roads.py (fax pages of 16384 x 16383 whose
   eight strips share 256 bytes of garbage, 2.1 KB of garbage Group 4 and two-dimensional
   Group 3 data; 16000 x 16000 RGB claims under 1 KB in each compression) through
   `rastertool convert`, `ieconv -io` and `viewtool shot` (each a process of its own:
   wall time and wait4's peak resident set), and the fax files through a running worker's
   "apply" and "detail" (time from request to reply, and the worker's peak resident set
   above its level before the request, its high-water mark reset first).
   Goal: each refused in under 2 s at under 100 MB.
2. "apply" of a blank 16384 x 16383 Group 4 page (2 KB; 1 GiB as a 32-bit picture) into a
   JPEG of quality 90 and into a PNG: the worker's peak above its level before the request,
   against the picture. Goal: the picture and the result, nothing more (1.1 GiB; for the
   JPEG the result counts the quantised coefficients its optimal Huffman tables are counted
   from, 3 bytes a pixel: 1.85 GiB).

Prints ours, and with --before OTHER_BUILD the same figures of that build beside them.

Usage: fax_cost_bench.py [build folder, default build/release] [--before OTHER_BUILD] [--apply-only]
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "oracle"))
import claim_fax_roads as claims  # noqa: E402
from oracle_common import builds_to_compare, measured_run, status_kb  # noqa: E402

import zmq  # noqa: E402


def tool(args, env, work):
    code, seconds, peak, _ = measured_run(args, env, work, limit=600)
    return code, seconds, peak


class Worker:
    def __init__(self, build, root, env):
        self.root = root
        program = os.path.join(root, "program")
        os.makedirs(program)
        shutil.copy2(os.path.join(build, "plenwick-worker"), program)
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)
        wenv = dict(env, TMPDIR=tmp, XDG_RUNTIME_DIR=tmp, XDG_CONFIG_HOME=os.path.join(root, "config"))
        self.proc = subprocess.Popen([os.path.join(program, "plenwick-worker")], env=wenv,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(tmp, "pwk_%d.json" % self.proc.pid)
        deadline = time.time() + 120
        while not (os.path.exists(port_file) and os.path.getsize(port_file)):
            if time.time() > deadline or self.proc.poll() is not None:
                sys.exit("the worker did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            port = json.load(f)["default"]
        self.ctx = zmq.Context()
        self.sock = self.ctx.socket(zmq.DEALER)
        self.sock.setsockopt(zmq.LINGER, 0)
        self.sock.connect("tcp://127.0.0.1:%d" % port)
        self.rid = 0

    def measure(self, request, replies):
        """Sends request (and a keepalive after it when replies is False); seconds until
        the last reply, and the peak resident MB above the level before."""
        with open("/proc/%d/clear_refs" % self.proc.pid, "w") as f:
            f.write("5")
        before = status_kb(self.proc.pid, "VmRSS")
        started = time.time()
        self.rid += 1
        want = str(self.rid).encode()
        self.sock.send_multipart([want, json.dumps(request).encode()])
        if not replies:
            self.rid += 1
            want = str(self.rid).encode()
            self.sock.send_multipart([want, b'{"task":"keepalive"}'])
        reply = None
        while self.sock.poll(600000):
            got = self.sock.recv_multipart()
            if got[0] == want:
                reply = got
                break
        seconds = time.time() - started
        return seconds, (status_kb(self.proc.pid, "VmHWM") - before) / 1024.0, reply

    def stop(self):
        self.sock.close()
        self.ctx.term()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def hostile(build, work, env):
    """{(file, road): (seconds, MB)} of section 1."""
    figures = {}
    tools = os.path.join(build, "tools")
    out = os.path.join(work, "out.bmp")
    for name in claims.FILES:
        path = os.path.join(work, name)
        for road, args in [("rastertool", [os.path.join(tools, "rastertool"), "convert", path, out]),
                           ("ieconv -io", [os.path.join(tools, "ieconv"), "-io", path, out]),
                           ("viewtool shot", [os.path.join(tools, "viewtool"), "shot", path,
                                              os.path.join(work, "shot.png")])]:
            _, seconds, mb = tool(args, env, work)
            figures[(name, road)] = (seconds, mb)
            for f in (out, os.path.join(work, "shot.png")):
                if os.path.exists(f):
                    os.remove(f)
    w = Worker(build, os.path.join(work, "worker-" + str(len(os.listdir(work)))), env)
    photos = os.path.join(w.root, "photos")
    os.makedirs(photos)
    try:
        for name in claims.FAX:
            src = os.path.join(photos, name)
            for road in ("apply", "detail"):
                shutil.copy(os.path.join(work, name), src)
                if road == "apply":
                    request = {"task": "apply", "procid": "b", "recipeSrc": "app://presets/books/bench/claims.pwk",
                               "source": src, "productID": 1, "options": {"imageSource": "folder"},
                               "recipe": {"items": [{"id": "plenwickfilesource"}, JPEG_SINK]}}
                else:
                    request = {"task": "detail", "item": 0, "src": photos,
                               "recipe": [{"id": "plenwickfilesource", "filename": src}]}
                seconds, mb, _ = w.measure(request, road == "apply")
                figures[(name, road)] = (seconds, mb)
    finally:
        w.stop()
    return figures


JPEG_SINK = {"id": "filesink", "targetformat": "image/jpeg", "targetformatoptions": {"image/jpeg": {"quality": 0.9}}}
PNG_SINK = {"id": "filesink", "targetformat": "image/png"}


def legal_apply(build, work, env):
    """{sink: (seconds, MB, replied success)} of section 2."""
    figures = {}
    w = Worker(build, os.path.join(work, "worker-" + str(len(os.listdir(work)))), env)
    photos = os.path.join(w.root, "photos")
    os.makedirs(photos)
    blank = claims.fax(4, 0, 16384, 16383, 16383, 1, b"\xff" * 2047 + b"\xfe")
    try:
        for label, sink in [("jpeg", JPEG_SINK), ("png", PNG_SINK)]:
            src = os.path.join(photos, "blank_%s.tif" % label)
            with open(src, "wb") as f:
                f.write(blank)
            request = {"task": "apply", "procid": "legal", "recipeSrc": "app://presets/books/bench/legal.pwk",
                       "source": src, "productID": 1, "options": {"imageSource": "folder"},
                       "recipe": {"items": [{"id": "plenwickfilesource"}, sink]}}
            seconds, mb, reply = w.measure(request, True)
            ok = reply is not None and len(json.loads(reply[2]).get("success", [])) == 1
            figures[label] = (seconds, mb, ok)
    finally:
        w.stop()
    return figures


def main():
    args = sys.argv[1:]
    apply_only = "--apply-only" in args
    args = [a for a in args if a != "--apply-only"]
    builds = builds_to_compare(args, os.path.join(REPO, "build", "release"))
    env = {k: v for k, v in os.environ.items() if k != "PWK_TOOL_SERVERS"}
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    print("load average %.1f" % os.getloadavg()[0])
    with tempfile.TemporaryDirectory() as work:
        for name, data in claims.FILES.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        if not apply_only:
            results = [(label, hostile(b, work, env)) for label, b in builds]
            print("1. hostile files (goal: refused in under 2 s at under 100 MB)")
            for key in results[0][1]:
                line = "  %-22s %-14s" % key
                for label, figs in results:
                    s, mb = figs[key]
                    line += "  %s %7.2f s %7.1f MB" % (label, s, mb)
                s, mb = results[0][1][key]
                print(line + ("" if s < 2 and mb < 100 else "  MISSES THE GOAL"))
        results = [(label, legal_apply(b, work, env)) for label, b in builds]
        picture = 16384 * 16383 * 4 / 2 ** 20
        print("2. apply of a blank 16384 x 16383 G4 page (picture %.0f MB; goal: the picture and the result)" % picture)
        for sink in ("jpeg", "png"):
            line = "  %-5s" % sink
            for label, figs in results:
                s, mb, ok = figs[sink]
                line += "  %s %7.2f s %7.1f MB (%.2f pictures)%s" % (label, s, mb, mb / picture, "" if ok else " FAILED")
            print(line)


if __name__ == "__main__":
    main()
