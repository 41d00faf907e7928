#!/usr/bin/python3
"""Resident memory of a release worker: fresh, after a burst of photo requests, after idling.

Usage: bench/idle_memory_bench.py [BUILD, default build/release] [REQUESTS, default 400]
       [IDLE SECONDS, default 6]

For each role (-mode io, -mode thumbnail) a worker starts on a scratch folder; its resident
memory (VmRSS) is read a second after it started (fresh), right after REQUESTS requests of
photos of 0.3 to 24 megapixels, sent four at a time (after burst), and after IDLE SECONDS
without requests (after idle). The IO worker serves "apply" (scale to 25 %, JPEG out);
the thumbnail worker alternates "ufthumb" and "fxthumbnail" at 256 px. Peer: the fresh
worker itself. Goal: after idling, within 100 MB of the fresh worker (a background
worker gives back what a burst left behind: its speed caches and the heap's free pages).
"""
import json
import os
import resource
import shutil
import sys
import tempfile
import time

import zmq

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_worker import RECIPE, photo, start_worker, stop  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOAL_MB = 100
# Width x height of the photos: 0.3, 2, 8, 12 and 24 megapixels.
SIZES = [(640, 480), (1600, 1200), (3264, 2448), (4000, 3000), (6000, 4000)]
AT_ONCE = 4



def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Client:
    def __init__(self, ctx, port):
        self.sock = ctx.socket(zmq.DEALER)
        self.sock.setsockopt(zmq.LINGER, 0)
        self.sock.connect("tcp://127.0.0.1:%d" % port)
        self.next = 0

    def burst(self, requests):
        """Sends the requests AT_ONCE at a time; exits when one gets no reply or fails."""
        pending = {}
        queue = list(requests)
        while queue or pending:
            while queue and len(pending) < AT_ONCE:
                self.next += 1
                req = queue.pop(0)
                pending[str(self.next).encode()] = req["task"]
                self.sock.send_multipart([str(self.next).encode(), json.dumps(req).encode()])
            if not self.sock.poll(600000):
                sys.exit("no reply within 10 minutes")
            frames = self.sock.recv_multipart()
            task = pending.pop(frames[0], None)
            if task is None:
                continue
            if frames[1] == b"application/json" and b'"error"' in frames[2]:
                sys.exit("%s failed: %r" % (task, frames[2][:200]))

    def close(self):
        self.sock.close()


def io_requests(photos, count):
    return [{"task": "apply", "procid": "idle%d" % i, "recipeSrc": "bench", "source": photos[i % len(photos)],
             "productID": 0, "options": {}, "recipe": RECIPE} for i in range(count)]


def thumbnail_requests(photos, count, data):
    reqs = []
    for i in range(count):
        src = photos[i % len(photos)]
        if i % 2:
            reqs.append({"task": "fxthumbnail", "width": 256, "height": 256, "uri": data,
                         "recipe": [{"id": "plenwickfilesource", "filename": src}]})
        else:
            reqs.append({"task": "ufthumb", "file": src, "width": 256, "height": 256})
    return reqs


def measure(build, mode, requests, idle_seconds):
    scratch = tempfile.mkdtemp(prefix="pwk-idle-bench-")
    ctx = zmq.Context()
    proc, port = start_worker(build, scratch, "-mode", mode)
    client = Client(ctx, port)
    try:
        time.sleep(1)  # started (its port file is written) and settled
        fresh = rss_mb(proc.pid)
        start = time.perf_counter()
        client.burst(requests(scratch))
        seconds = time.perf_counter() - start
        burst = rss_mb(proc.pid)
        time.sleep(idle_seconds)
        idle = rss_mb(proc.pid)
        return fresh, burst, idle, seconds
    finally:
        client.close()
        ctx.term()
        stop(proc)
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = os.path.abspath(args[0]) if args else os.path.join(REPO, "build", "release")
    count = int(args[1]) if len(args) > 1 else 400
    idle_seconds = float(args[2]) if len(args) > 2 else 6
    if not os.path.exists(os.path.join(build, "plenwick-worker")):
        sys.exit("no release worker in %s (scripts/build.sh makes one)" % build)
    data = os.path.join(build, "bench-data", "idle")
    os.makedirs(data, exist_ok=True)
    photos = [photo(os.path.join(data, "photo%dx%d.jpg" % (w, h)), w, h, 10 + i) for i, (w, h) in enumerate(SIZES)]
    print("idle_memory_bench: %d requests per role, %d at once, %.0f s idle" % (count, AT_ONCE, idle_seconds))
    failed = False
    roles = [("io", lambda scratch: io_requests(photos, count)),
             ("thumbnail", lambda scratch: thumbnail_requests(photos, count, data))]
    for mode, requests in roles:
        fresh, burst, idle, seconds = measure(build, mode, requests, idle_seconds)
        ok = idle - fresh <= GOAL_MB
        failed = failed or not ok
        print("%-9s fresh %6.1f MB  after burst %6.1f MB (%.1f s)  after idle %6.1f MB  idle - fresh %6.1f MB"
              "  goal <= %d MB  %s" % (mode, fresh, burst, seconds, idle, idle - fresh, GOAL_MB,
                                       "ok" if ok else "MISSED"))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    main()
