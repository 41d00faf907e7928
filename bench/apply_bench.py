#!/usr/bin/python3
"""The "apply" task of a running plenwick-worker beside vips, in one run.

1. One large photo: "apply" resizing a 6000 x 4000 JPEG to 25 % and saving it at
   quality 90, timed from request to reply, beside `vips resize 0.25` saving at Q=90 with
   VIPS_CONCURRENCY set to our image pool's size (one thread per processor the process may
   use). Peak memory: the worker's peak resident set during the request (its high-water
   mark reset before each request through /proc/PID/clear_refs) beside vips's peak RSS.
   Goals: wall time within 1.5x of vips, peak memory within 2x.
2. Throughput: 64 concurrent applies of 1 MP photos (the same resize and save) sent at
   once to a worker started with -workerThreads 8, beside 64 vips runs 8 at a time
   (VIPS_CONCURRENCY 1, so both use 8 threads). Goal: at least vips's throughput.

Prints the figures and the ratios ours / vips (throughput: ours / vips, higher is better).

Usage: apply_bench.py [build folder, default build/release] [runs, default 3]
"""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import zmq
from PIL import Image

from bench_worker import start_worker, stop

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build", "release")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
VIPS = "/usr/bin/vips"


def pct(v):
    return {"unit": "pct", "values": [{"unit": "pct", "value": v, "ref": 0}]}


RECIPE = {"items": [{"id": "plenwickfilesource"},
                    {"id": "scaling", "transformationtype": "scale", "scalex": pct(0.25), "scaley": pct(0.25)},
                    {"id": "filesink", "targetformat": "image/jpeg",
                     "targetformatoptions": {"image/jpeg": {"quality": 0.9}}}]}


def photo(path, w, h, seed):
    """A photo-like JPEG: smooth colour fields with fine noise."""
    if os.path.exists(path):
        return path
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    img = np.empty((h, w, 3), np.float32)
    img[..., 0] = 127 + 100 * np.sin(xx / 211.0) * np.cos(yy / 97.0)
    img[..., 1] = 127 + 100 * np.cos((xx + yy) / 331.0)
    img[..., 2] = 127 + 100 * np.sin(yy / 151.0)
    img += rng.normal(0, 12, img.shape).astype(np.float32)
    Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB").save(path, quality=92)
    return path


def peak_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def apply_requests(sock, sources, pid_prefix):
    """Sends one apply per source at once; waits for every reply; returns the seconds."""
    start = time.perf_counter()
    for i, src in enumerate(sources):
        req = {"task": "apply", "procid": "%s%d" % (pid_prefix, i), "recipeSrc": "bench", "source": src,
               "productID": 0, "options": {}, "recipe": RECIPE}
        sock.send_multipart([str(i).encode(), json.dumps(req).encode()])
    pending = set(range(len(sources)))
    while pending:
        if not sock.poll(600000):
            sys.exit("no reply within 10 minutes")
        frames = sock.recv_multipart()
        reply = json.loads(frames[2])
        if "error" in reply or len(reply.get("success", [])) != 1:
            sys.exit("apply failed: %r" % reply)
        pending.discard(int(frames[0]))
    return time.perf_counter() - start


def vips_run(src, dst, concurrency):
    """Seconds and peak RSS (kB) of one vips resize and save."""
    env = dict(os.environ, VIPS_CONCURRENCY=str(concurrency))
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", VIPS, "resize", src, dst + "[Q=90]", "0.25"], env=env,
                       capture_output=True, text=True)
    wall = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("vips failed: " + r.stderr)
    return wall, int(r.stderr.strip().splitlines()[-1])


def main():
    if not os.path.exists(os.path.join(BUILD, "plenwick-worker")):
        subprocess.run(["cmake", "-S", REPO, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DPWK_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["ninja", "-C", BUILD, "-j3", "plenwick-worker"], check=True, stdout=subprocess.DEVNULL)
    if not os.path.exists(VIPS):
        subprocess.run(["bash", os.path.join(REPO, "scripts", "setup.sh")], check=True)
    pool = len(os.sched_getaffinity(0))
    data = os.path.join(BUILD, "bench-data", "apply")
    os.makedirs(data, exist_ok=True)
    big = photo(os.path.join(data, "big.jpg"), 6000, 4000, 1)
    small = [photo(os.path.join(data, "small%02d.jpg" % i), 1000, 1000, 100 + i) for i in range(64)]
    work = tempfile.mkdtemp(prefix="pwk-apply-bench-")
    ctx = zmq.Context()
    try:
        # ---- One large photo ----------------------------------------------------------------
        proc, port = start_worker(BUILD, work)
        sock = ctx.socket(zmq.DEALER)
        sock.setsockopt(zmq.LINGER, 0)
        sock.connect("tcp://127.0.0.1:%d" % port)
        apply_requests(sock, [small[0]], "warm")
        ours_wall, ours_rss = [], []
        for run in range(RUNS):
            with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
                f.write("5")
            ours_wall.append(apply_requests(sock, [big], "big%d-" % run))
            ours_rss.append(peak_kb(proc.pid))
        sock.close()
        stop(proc)
        vips = [vips_run(big, os.path.join(work, "vips.jpg"), pool) for _ in range(RUNS)]
        ow, orss = min(ours_wall), min(ours_rss)
        vw, vrss = min(v[0] for v in vips), min(v[1] for v in vips)
        print("6000 x 4000 JPEG to 25 %%, Q 90, pool %d (best of %d)" % (pool, RUNS))
        print("  ours: %.3f s, peak %.1f MB;  vips: %.3f s, peak %.1f MB" % (ow, orss / 1024, vw, vrss / 1024))
        print("  wall time ratio ours/vips: %.2f (goal <= 1.5)" % (ow / vw))
        print("  peak memory ratio ours/vips: %.2f (goal <= 2.0)" % (orss / vrss))

        # ---- Throughput -------------------------------------------------------------------------
        proc, port = start_worker(BUILD, work, "-workerThreads", "8")
        sock = ctx.socket(zmq.DEALER)
        sock.setsockopt(zmq.LINGER, 0)
        sock.connect("tcp://127.0.0.1:%d" % port)
        apply_requests(sock, small[:8], "warm")
        ours_t = min(apply_requests(sock, small, "many%d-" % run) for run in range(RUNS))
        sock.close()
        stop(proc)

        def vips_batch():
            start = time.perf_counter()
            with ThreadPoolExecutor(8) as ex:
                list(ex.map(lambda i: vips_run(small[i], os.path.join(work, "v%02d.jpg" % i), 1), range(64)))
            return time.perf_counter() - start

        vips_t = min(vips_batch() for _ in range(RUNS))
        print("64 concurrent 1 MP applies, -workerThreads 8, beside 8 parallel vips (best of %d)" % RUNS)
        print("  ours: %.3f s (%.1f photos/s);  vips: %.3f s (%.1f photos/s)" % (ours_t, 64 / ours_t, vips_t,
                                                                                64 / vips_t))
        print("  throughput ratio ours/vips: %.2f (goal >= 1.0)" % (vips_t / ours_t))
    finally:
        ctx.term()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    main()
