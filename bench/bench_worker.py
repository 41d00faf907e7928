"""What the worker benchmarks share: a plenwick-worker started on a scratch folder, and
stopped; the scaling recipe and the photo-like JPEGs they send it."""
import json
import os
import signal
import subprocess
import sys
import time


def start_worker(build, tmp, *args):
    """Starts the build's plenwick-worker with args, TMPDIR and XDG_RUNTIME_DIR at tmp;
    answers the process and its default port, or exits when it has not started in a minute."""
    env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=tmp)
    proc = subprocess.Popen([os.path.join(build, "plenwick-worker")] + list(args), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    port_file = os.path.join(tmp, "pwk_%d.json" % proc.pid)
    deadline = time.time() + 60
    while time.time() < deadline:
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            with open(port_file) as f:
                return proc, json.load(f)["default"]
        time.sleep(0.05)
    proc.kill()
    sys.exit("the worker did not start")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def pct(v):
    return {"unit": "pct", "values": [{"unit": "pct", "value": v, "ref": 0}]}


# "apply" of a photo scaled to a quarter and written as a JPEG of quality 90.
RECIPE = {"items": [{"id": "plenwickfilesource"},
                    {"id": "scaling", "transformationtype": "scale", "scalex": pct(0.25), "scaley": pct(0.25)},
                    {"id": "filesink", "targetformat": "image/jpeg",
                     "targetformatoptions": {"image/jpeg": {"quality": 0.9}}}]}


def photo(path, w, h, seed):
    """A photo-like JPEG: smooth colour fields with fine noise (made once, then kept)."""
    if os.path.exists(path):
        return path
    import numpy as np
    from PIL import Image
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    img = np.empty((h, w, 3), np.float32)
    img[..., 0] = 127 + 100 * np.sin(xx / 211.0) * np.cos(yy / 97.0)
    img[..., 1] = 127 + 100 * np.cos((xx + yy) / 331.0)
    img[..., 2] = 127 + 100 * np.sin(yy / 151.0)
    img += rng.normal(0, 12, img.shape).astype(np.float32)
    Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB").save(path, quality=92)
    return path
