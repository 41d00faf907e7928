#!/usr/bin/python3
"""The "apply" task of a running plenwick-worker beside the JPEG codec floor, in one run.

1. One large photo: "apply" resizing a 6000 x 4000 JPEG to 25 % (1500 x 1000) and saving it
   at quality 90, timed from request to reply by a Python ZeroMQ client of a worker that is
   already running and has served the same request before, beside the codec floor
   `djpeg -scale 1/4 IN | cjpeg -quality 90 > OUT` (libjpeg-turbo's tools: decode at 1/4
   by DCT scaling, encode; the least any JPEG-to-JPEG resize can do). Same input file,
   both outputs 1500 x 1000 with the same quantisation tables (checked). Runs alternate
   ours / peer, each pair in turn order swapped, and the medians are compared.
   Goal: ours within 1.5x of the peer's time. Also prints, for information, the processor
   time of each (all threads; the worker's from /proc/PID/stat, the pipeline's as the
   children's usage), which a busy machine disturbs far less than wall time, and the
   worker's peak resident set during the request (its high-water mark reset before each
   request through /proc/PID/clear_refs).
2. Throughput: 64 concurrent applies of 1 MP photos (the same resize and save) sent at
   once to a worker started with -workerThreads 8, beside 64 vips runs 8 at a time
   (VIPS_CONCURRENCY 1, so both use 8 threads), medians of alternating batches.
   Goal: at least vips's throughput.
3. "detail" of a 4000 x 4000 RGBA PNG (64 MB as a 32-bit picture), item 0: the picture with a
   1-pixel transparent margin as a PNG reply. Prints the worker's peak resident set during
   the request above its resident set before it, beside ImageMagick's peak for the same
   work (`convert IN -bordercolor none -border 1 OUT`, /usr/bin/time -v). Goal: one picture
   (the result) and the reply (uncompressed at the saver's default, 64 MB), 130 MB.

Prints ours, the peer, the ratio and the goal of each, with the load average.

Usage: apply_bench.py [build folder, default build/release] [runs, default 9] [--large-only] [--detail-only]
"""
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import zmq
from PIL import Image

from bench_worker import RECIPE, photo, start_worker, stop

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "oracle"))
from oracle_common import status_kb  # noqa: E402

BUILD = os.path.join(REPO, "build", "release")
RUNS = 9
VIPS = "/usr/bin/vips"
DJPEG = "/usr/bin/djpeg"
CJPEG = "/usr/bin/cjpeg"


def peak_kb(pid):
    return status_kb(pid, "VmHWM")


def cpu_seconds(pid):
    """User and system time of a process so far (all its threads)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def load():
    return "load %.2f %.2f %.2f" % os.getloadavg()


def apply_requests(sock, sources, pid_prefix):
    """Sends one apply per source at once; waits for every reply; returns the seconds and
    the result files."""
    start = time.perf_counter()
    for i, src in enumerate(sources):
        req = {"task": "apply", "procid": "%s%d" % (pid_prefix, i), "recipeSrc": "bench", "source": src,
               "productID": 0, "options": {}, "recipe": RECIPE}
        sock.send_multipart([str(i).encode(), json.dumps(req).encode()])
    pending = set(range(len(sources)))
    dests = []
    while pending:
        if not sock.poll(600000):
            sys.exit("no reply within 10 minutes")
        frames = sock.recv_multipart()
        reply = json.loads(frames[2])
        if "error" in reply or len(reply.get("success", [])) != 1:
            sys.exit("apply failed: %r" % reply)
        dests.append(reply["success"][0]["dest"])
        pending.discard(int(frames[0]))
    return time.perf_counter() - start, dests


def codec_floor(src, dst):
    """Seconds of `djpeg -scale 1/4 src | cjpeg -quality 90 > dst`."""
    start = time.perf_counter()
    with open(dst, "wb") as out:
        d = subprocess.Popen([DJPEG, "-scale", "1/4", src], stdout=subprocess.PIPE)
        c = subprocess.Popen([CJPEG, "-quality", "90"], stdin=d.stdout, stdout=out)
        d.stdout.close()
        rc = (c.wait(), d.wait())
    wall = time.perf_counter() - start
    if rc != (0, 0):
        sys.exit("djpeg | cjpeg failed: %r" % (rc,))
    return wall


def describe(path):
    with Image.open(path) as im:
        return im.size, {k: list(v) for k, v in im.quantization.items()}


def vips_run(src, dst, concurrency):
    """Seconds of one vips resize and save."""
    env = dict(os.environ, VIPS_CONCURRENCY=str(concurrency))
    start = time.perf_counter()
    r = subprocess.run([VIPS, "resize", src, dst + "[Q=90]", "0.25"], env=env, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("vips failed: " + r.stderr)
    return wall


def large(ctx, work, big):
    proc, port = start_worker(BUILD, work)
    sock = ctx.socket(zmq.DEALER)
    sock.setsockopt(zmq.LINGER, 0)
    sock.connect("tcp://127.0.0.1:%d" % port)
    peer_out = os.path.join(work, "floor.jpg")
    try:
        # Warm: the worker has served this very request, the photo is in the page cache.
        _, (ours_out,) = apply_requests(sock, [big], "warm")
        codec_floor(big, peer_out)
        ours_desc, peer_desc = describe(ours_out), describe(peer_out)
        if ours_desc != peer_desc:
            sys.exit("unlike outputs: ours %r, peer %r" % (ours_desc, peer_desc))
        ours, peer, rss = [], [], []
        ours_cpu = peer_cpu = 0.0
        before = load()
        for run in range(RUNS):
            for turn in ((0, 1) if run % 2 == 0 else (1, 0)):
                if turn == 0:
                    with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
                        f.write("5")
                    c = cpu_seconds(proc.pid)
                    ours.append(apply_requests(sock, [big], "big%d-" % run)[0])
                    ours_cpu += cpu_seconds(proc.pid) - c
                    rss.append(peak_kb(proc.pid))
                else:
                    c = children_cpu_seconds()
                    peer.append(codec_floor(big, peer_out))
                    peer_cpu += children_cpu_seconds() - c
        after = load()
    finally:
        sock.close()
        stop(proc)
    o, p = statistics.median(ours), statistics.median(peer)
    print("6000 x 4000 JPEG to 25 %% (%d x %d), quality 90; medians of %d interleaved runs (%s before, %s after)"
          % (ours_desc[0][0], ours_desc[0][1], RUNS, before, after))
    print("  ours (apply round trip):           %.3f s  (min %.3f, max %.3f), peak RSS %.1f MB"
          % (o, min(ours), max(ours), statistics.median(rss) / 1024))
    print("  peer (djpeg -scale 1/4 | cjpeg -quality 90): %.3f s  (min %.3f, max %.3f)" % (p, min(peer), max(peer)))
    print("  ratio ours/peer: %.2f (goal <= 1.5)" % (o / p))
    # Processor time, all threads: what the work costs whatever else the machine runs.
    print("  processor time per run: ours %.3f s, peer %.3f s, ratio %.2f"
          % (ours_cpu / RUNS, peer_cpu / RUNS, ours_cpu / peer_cpu if peer_cpu else float("nan")))


def rss_kb(pid):
    return status_kb(pid, "VmRSS")


def detail(ctx, work, page):
    proc, port = start_worker(BUILD, work)
    sock = ctx.socket(zmq.DEALER)
    sock.setsockopt(zmq.LINGER, 0)
    sock.connect("tcp://127.0.0.1:%d" % port)
    req = {"task": "detail", "item": 0, "productID": 0, "src": page,
           "recipe": [{"id": "plenwickfilesource", "filename": page}]}
    growth, reply = [], 0
    try:
        for run in range(1 + max(3, RUNS // 3)):
            before = rss_kb(proc.pid)
            with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
                f.write("5")
            sock.send_multipart([b"d", json.dumps(req).encode()])
            if not sock.poll(600000):
                sys.exit("no detail reply within 10 minutes")
            frames = sock.recv_multipart()
            reply = len(frames[-1])
            if run:  # the first run is the warm-up
                growth.append(peak_kb(proc.pid) - before)
            else:
                first = peak_kb(proc.pid) - before
    finally:
        sock.close()
        stop(proc)
    log = os.path.join(work, "im.log")
    with open(log, "w") as f:
        subprocess.run(["/usr/bin/time", "-v", "/usr/bin/convert", page, "-bordercolor", "none", "-border", "1",
                        os.path.join(work, "im.png")], check=True, stderr=f)
    with open(log) as f:
        im = next(int(l.split(":")[1]) for l in f if "Maximum resident set size" in l)
    print("detail of a 4000 x 4000 RGBA PNG (64 MB as a picture), item 0; reply %d bytes (%s)" % (reply, load()))
    print("  ours: peak growth %.1f MB (median of %d; %.1f MB on a fresh worker's first request);"
          "  peer (convert -border 1): peak %.1f MB"
          % (statistics.median(growth) / 1024, len(growth), first / 1024, im / 1024))
    print("  goal: ours <= 130 MB (the result and the reply)")


def throughput(ctx, work, small):
    proc, port = start_worker(BUILD, work, "-workerThreads", "8")
    sock = ctx.socket(zmq.DEALER)
    sock.setsockopt(zmq.LINGER, 0)
    sock.connect("tcp://127.0.0.1:%d" % port)

    def vips_batch():
        start = time.perf_counter()
        with ThreadPoolExecutor(8) as ex:
            list(ex.map(lambda i: vips_run(small[i], os.path.join(work, "v%02d.jpg" % i), 1), range(64)))
        return time.perf_counter() - start

    try:
        apply_requests(sock, small, "warm")
        ours, peer = [], []
        runs = max(3, RUNS // 3)
        for run in range(runs):
            ours.append(apply_requests(sock, small, "many%d-" % run)[0])
            peer.append(vips_batch())
    finally:
        sock.close()
        stop(proc)
    o, p = statistics.median(ours), statistics.median(peer)
    print("64 concurrent 1 MP applies, -workerThreads 8, beside 8 parallel vips; medians of %d (%s)"
          % (runs, load()))
    print("  ours: %.3f s (%.1f photos/s);  peer (vips): %.3f s (%.1f photos/s)" % (o, 64 / o, p, 64 / p))
    print("  throughput ratio ours/peer: %.2f (goal >= 1.0)" % (p / o))


def main():
    global BUILD, RUNS
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) > 0:
        BUILD = args[0]
    if len(args) > 1:
        RUNS = int(args[1])
    if not os.path.exists(os.path.join(BUILD, "plenwick-worker")):
        subprocess.run(["cmake", "-S", REPO, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DPWK_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["ninja", "-C", BUILD, "-j2", "plenwick-worker"], check=True, stdout=subprocess.DEVNULL)
    if not os.path.exists(VIPS) or not os.path.exists(DJPEG):
        subprocess.run(["bash", os.path.join(REPO, "scripts", "setup.sh")], check=True)
    data = os.path.join(BUILD, "bench-data", "apply")
    os.makedirs(data, exist_ok=True)
    big = photo(os.path.join(data, "big.jpg"), 6000, 4000, 1)
    work = tempfile.mkdtemp(prefix="pwk-apply-bench-")
    ctx = zmq.Context()
    page = os.path.join(data, "page.png")
    if not os.path.exists(page):
        import numpy as np
        y, x = np.mgrid[0:4000, 0:4000]
        a = np.dstack([x // 250 * 16, y // 250 * 16, (x // 500 + y // 500) * 16,
                       np.where((x // 1000 + y // 1000) % 2 == 0, 255, 128)]).astype(np.uint8)
        Image.fromarray(a, "RGBA").save(page)
    try:
        if "--detail-only" in sys.argv:
            detail(ctx, work, page)
            return
        large(ctx, work, big)
        detail(ctx, work, page)
        if "--large-only" not in sys.argv:
            small = [photo(os.path.join(data, "small%02d.jpg" % i), 1000, 1000, 100 + i) for i in range(64)]
            throughput(ctx, work, small)
    finally:
        ctx.term()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    main()
