#!/usr/bin/python3
"""Recipe pictures of the thumbnail worker against vips, in one run.

Usage: bench/thumb_bench.py [BUILD, default build/release] [RUNS, default 5]

The release worker runs in -mode thumbnail; each case times request to reply (best and
median of RUNS after one warm-up) beside a vips command doing the same work on the same
file, with VIPS_CONCURRENCY set to our image pool's size (one thread per processor the
process may use), and prints the ratio ours / vips. Goal: within 1.5x.

Cases (one function each; add a case by writing a function and listing it in CASES):
- fxthumbnail: the strip of a recipe that is only the file source of a 6000 x 4000 JPEG,
  one box of 256 x 256, against `vips resize` to fit 256 x 256, PNG at compression 0.
- fxthumbnail/vipsthumb: the same request beside `vipsthumbnail -s 256` (which shrinks the
  JPEG while decoding it), PNG at compression 0. Goal: at most 0.5x. The worker decodes the
  photo at full size (the strip's pixels depend on every one of them) on several threads,
  but only while at least half the processors are free: on a busy machine it decodes alone
  and this line shows that time. Measure it on an idle machine.
- dbthumb: a recipe file that scales that JPEG to 25 %, against `vips resize 0.25`, PNG at
  compression 0.
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import zmq

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(REPO, "build", "release")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
GOAL = 1.5
GOAL_VIPSTHUMBNAIL = 0.5  # against vipsthumbnail: at most half its time
POOL = len(os.sched_getaffinity(0))


def ensure_build():
    if not os.path.exists(os.path.join(BUILD, "plenwick-worker")):
        subprocess.run(["cmake", "-S", REPO, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DPWK_TESTS=OFF", "-DPWK_BENCH=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", BUILD, "--target", "plenwick-worker", "pwk_data"], check=True,
                       stdout=subprocess.DEVNULL)


def photo(data):
    """The 6000 x 4000 JPEG all cases share, made once."""
    path = os.path.join(data, "photo.jpg")
    if not os.path.exists(path):
        subprocess.run(["/usr/bin/convert", "-size", "6000x4000", "plasma:fractal", "-seed", "7", "-quality", "92",
                        path], check=True)
    return path


class Worker:
    def __init__(self, scratch):
        tmp = os.path.join(scratch, "tmp")
        os.makedirs(tmp)
        env = dict(os.environ, TMPDIR=tmp, XDG_CONFIG_HOME=os.path.join(scratch, "config"))
        self.proc = subprocess.Popen([os.path.join(BUILD, "plenwick-worker"), "-mode", "thumbnail"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        port_file = os.path.join(tmp, "pwk_%d.json" % self.proc.pid)
        end = time.time() + 30
        port = None
        while port is None and time.time() < end:
            if os.path.exists(port_file) and open(port_file).read():
                port = json.load(open(port_file))["default"]
            else:
                time.sleep(0.02)
        if port is None:
            raise SystemExit("the worker did not start")
        self.ctx = zmq.Context()
        self.sock = self.ctx.socket(zmq.DEALER)
        self.sock.setsockopt(zmq.LINGER, 0)
        self.sock.connect("tcp://127.0.0.1:%d" % port)
        self.next = 0

    def request(self, payload):
        """Seconds from sending the request to its reply, and the reply's frames."""
        self.next += 1
        rid = str(self.next).encode()
        body = json.dumps(payload).encode()
        start = time.perf_counter()
        self.sock.send_multipart([rid, body])
        if not self.sock.poll(120000):
            raise SystemExit("no reply to %s" % payload["task"])
        frames = self.sock.recv_multipart()
        return time.perf_counter() - start, frames

    def stop(self):
        self.sock.close()
        self.ctx.term()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def timed(fn):
    """Best and median seconds of RUNS calls after one warm-up."""
    fn()
    times = [fn() for _ in range(RUNS)]
    return min(times), statistics.median(times)


def load():
    """The machine's load averages and its threads runnable now, as /proc/loadavg gives them."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:4])


def run_command(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def expect_png(frames, what, size):
    """The reply is a PNG of the given size (read from its header)."""
    if len(frames) < 3 or frames[1] != b"image/png" or not frames[2].startswith(b"\x89PNG"):
        raise SystemExit("%s: no PNG reply (%r)" % (what, frames[1:2]))
    got = (int.from_bytes(frames[2][16:20], "big"), int.from_bytes(frames[2][20:24], "big"))
    if got != size:
        raise SystemExit("%s: a PNG of %r, not %r" % (what, got, size))


# ---- Cases: each returns (name, ours (best, median), vips (best, median)) ---------------------

def fxthumbnail_256(worker, data, jpeg):
    """Our side of both fxthumbnail cases: one 256x256 "fxthumbnail" request, timed."""
    req = {"task": "fxthumbnail", "width": 256, "height": 256, "uri": data,
           "recipe": [{"id": "plenwickfilesource", "filename": jpeg}]}

    def ours():
        seconds, frames = worker.request(req)
        expect_png(frames, "fxthumbnail", (256, 256))
        return seconds

    return ours


def case_fxthumbnail(worker, data, jpeg):
    ours = fxthumbnail_256(worker, data, jpeg)
    out = os.path.join(data, "vips_fx.png")
    scale = 256.0 / 6000.0
    return ("fxthumbnail 256x256", timed(ours),
            timed(lambda: run_command(["vips", "resize", jpeg, out + "[compression=0]", "%.8f" % scale])))


def case_fxthumbnail_vipsthumbnail(worker, data, jpeg):
    """The same request beside vipsthumbnail, which shrinks the JPEG while decoding it."""
    ours = fxthumbnail_256(worker, data, jpeg)
    out = os.path.join(data, "vipsthumbnail_fx.png")
    return ("fxthumbnail/vipsthumb", timed(ours),
            timed(lambda: run_command(["vipsthumbnail", jpeg, "-s", "256", "-o", out + "[compression=0]"])),
            GOAL_VIPSTHUMBNAIL)


def case_dbthumb(worker, data, jpeg):
    recipe = os.path.join(data, "quarter.pwk")
    quarter = {"unit": "pct", "values": [{"unit": "pct", "value": 0.25, "ref": 0}]}
    with open(recipe, "w") as f:
        json.dump({"items": [{"id": "plenwickfilesource", "filename": jpeg},
                             {"id": "scaling", "transformationtype": "scale", "scalex": quarter, "scaley": quarter}]},
                  f)
    req = {"task": "dbthumb", "recipe": recipe, "width": 1, "height": 1}

    def ours():
        seconds, frames = worker.request(req)
        expect_png(frames, "dbthumb", (1500, 1000))
        return seconds

    out = os.path.join(data, "vips_db.png")
    return ("dbthumb 25 %", timed(ours), timed(lambda: run_command(["vips", "resize", jpeg, out + "[compression=0]", "0.25"])))


CASES = [case_fxthumbnail, case_fxthumbnail_vipsthumbnail, case_dbthumb]


def main():
    ensure_build()
    data = os.path.join(BUILD, "bench-data", "thumb")
    os.makedirs(data, exist_ok=True)
    jpeg = photo(data)
    os.environ["VIPS_CONCURRENCY"] = str(POOL)
    scratch = tempfile.mkdtemp(prefix="pwk-thumb-bench-")
    worker = Worker(scratch)
    failed = False
    try:
        print("thumb_bench: %d runs each, pool %d threads (VIPS_CONCURRENCY=%d); load %s" % (RUNS, POOL, POOL, load()))
        for case in CASES:
            name, (ours_best, ours_median), (vips_best, vips_median), *rest = case(worker, data, jpeg)
            goal = rest[0] if rest else GOAL
            ratio = ours_best / vips_best
            failed = failed or ratio > goal
            print("%-22s ours best %7.1f ms median %7.1f ms | vips best %7.1f ms median %7.1f ms | ratio %.2fx (goal %.1fx)%s"
                  % (name, ours_best * 1000, ours_median * 1000, vips_best * 1000, vips_median * 1000, ratio, goal,
                     "" if ratio <= goal else "  MISSED"))
        print("thumb_bench: load %s at the end (load averages, runnable/all threads)" % load())
    finally:
        worker.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
