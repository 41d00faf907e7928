"""What the worker benchmarks share: a plenwick-worker started on a scratch folder, and
stopped."""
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
