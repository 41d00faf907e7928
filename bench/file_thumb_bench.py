#!/usr/bin/python3
"""File thumbnails of the thumbnail worker beside vipsthumbnail.

1. One "ufthumb" of a 6000 x 4000 JPEG at 256 px, request to reply (median of several),
   beside `vipsthumbnail -s 256` writing PNG at compression 0 with VIPS_CONCURRENCY set to
   the worker's pool size (the processor count): goal within 1.3x.
2. 100 concurrent "ufthumb" requests of such JPEGs with -workerThreads 8, beside 8
   parallel vipsthumbnail processes (VIPS_CONCURRENCY=1) over the same files: goal a
   throughput at least equal.

Usage: file_thumb_bench.py <build dir> [runs]   (a release build: build/release)
Prints each time and the ratios; exits 0 whatever the figures.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import zmq

from bench_worker import start_worker, stop

BUILD = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
FILES = 4  # distinct photos the concurrent run cycles through
CONCURRENT = 100
THREADS = 8


def make_photo(path, seed):
    subprocess.run(["/usr/bin/convert", "-size", "1500x1000", "-seed", str(seed), "plasma:", "-resize", "6000x4000!",
                    "-attenuate", "0.3", "+noise", "Gaussian", "-quality", "90", path], check=True)


def ask_all(sock, files, first_id):
    """Sends one ufthumb per file at once; the seconds until every reply is in."""
    start = time.perf_counter()
    waiting = set()
    for i, f in enumerate(files):
        rid = str(first_id + i).encode()
        waiting.add(rid)
        sock.send_multipart([rid, json.dumps({"task": "ufthumb", "file": f, "width": 256, "height": 256}).encode()])
    while waiting:
        if not sock.poll(120000):
            raise SystemExit("no reply within two minutes")
        frames = sock.recv_multipart()
        if frames[1] != b"image/png":
            raise SystemExit("not a PNG reply: %r" % frames[1])
        waiting.discard(frames[0])
    return time.perf_counter() - start


def vips(files, out_dir, concurrency, parallel):
    env = dict(os.environ, VIPS_CONCURRENCY=str(concurrency))
    start = time.perf_counter()
    running = []
    for i, f in enumerate(files):
        out = os.path.join(out_dir, "v%d.png[compression=0]" % i)
        running.append(subprocess.Popen(["/usr/bin/vipsthumbnail", f, "-s", "256", "-o", out], env=env))
        if len(running) >= parallel:
            running.pop(0).wait()
    for p in running:
        p.wait()
    return time.perf_counter() - start


def main():
    work = tempfile.mkdtemp(prefix="pwk-thumb-bench-")
    try:
        photos = [os.path.join(work, "photo%d.jpg" % i) for i in range(FILES)]
        for i, p in enumerate(photos):
            make_photo(p, i + 1)
        pool = os.cpu_count() or 1

        # 1. One request at a time.
        proc, port = start_worker(BUILD, work, "-mode", "thumbnail")
        ctx = zmq.Context()
        sock = ctx.socket(zmq.DEALER)
        sock.setsockopt(zmq.LINGER, 0)
        sock.connect("tcp://127.0.0.1:%d" % port)
        ask_all(sock, photos[:1], 1)  # warm-up
        ours = statistics.median(ask_all(sock, photos[:1], 10 + i) for i in range(RUNS))
        sock.close()
        stop(proc)
        theirs = statistics.median(vips(photos[:1], work, pool, 1) for _ in range(RUNS))
        print("ufthumb 6000x4000 JPEG -> 256 px, request to reply: %.1f ms" % (ours * 1000))
        print("vipsthumbnail -s 256, PNG compression 0, VIPS_CONCURRENCY=%d: %.1f ms" % (pool, theirs * 1000))
        print("ratio ours / vips: %.2f (goal <= 1.3)" % (ours / theirs))

        # 2. 100 requests at once on 8 worker threads.
        files = [photos[i % FILES] for i in range(CONCURRENT)]
        proc, port = start_worker(BUILD, work, "-mode", "thumbnail", "-workerThreads", str(THREADS))
        sock = ctx.socket(zmq.DEALER)
        sock.setsockopt(zmq.LINGER, 0)
        sock.connect("tcp://127.0.0.1:%d" % port)
        ask_all(sock, photos, 1000)  # warm-up
        ours = ask_all(sock, files, 2000)
        sock.close()
        stop(proc)
        ctx.term()
        theirs = vips(files, work, 1, THREADS)
        print("%d concurrent ufthumb, -workerThreads %d: %.2f s, %.1f thumbnails/s"
              % (CONCURRENT, THREADS, ours, CONCURRENT / ours))
        print("%d vipsthumbnail, %d at a time, VIPS_CONCURRENCY=1: %.2f s, %.1f thumbnails/s"
              % (CONCURRENT, THREADS, theirs, CONCURRENT / theirs))
        print("throughput ours / vips: %.2f (goal >= 1.0)" % (theirs / ours))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
