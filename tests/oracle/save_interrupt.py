# oracle test: ctest runs it in a temporary folder, given the build folder.
"""A stop signal in the middle of an in-place save. ieconv writes a large picture over a file
with two names (a hard link), which is written in place; SIGTERM, SIGINT or SIGHUP comes as
soon as the file has grown to its new size, that is while the new bytes go into it. The tool
then ends by that signal, and both names hold the old bytes, one file, with nothing left
beside them."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures  # noqa: E402

build = sys.argv[1]
IECONV = os.path.join(build, "tools", "ieconv")
work = tempfile.mkdtemp(prefix="save_interrupt_")
SRC = os.path.join(work, "big.png")
# Some 48 MB of pixels: the in-place write lasts long enough to be caught.
y, x = np.indices((4000, 4000))
Image.fromarray(np.stack([(x % 256), (y % 256), ((x + y) % 256)], axis=2).astype(np.uint8)).save(SRC, compress_level=1)
OLD = bytes(range(256)) * 4096


def default_signals():
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def attempt(sig):
    """One save stopped by sig; None when the save ended before the signal could come."""
    folder = os.path.join(work, "f")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "other"))
    target, twin = os.path.join(folder, "out.ppm"), os.path.join(folder, "other", "twin.ppm")
    with open(target, "wb") as f:
        f.write(OLD)
    os.link(target, twin)
    p = subprocess.Popen([IECONV, SRC, target], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         preexec_fn=default_signals)
    sent = False
    deadline = time.monotonic() + 300
    while p.poll() is None and time.monotonic() < deadline:
        # The file grew to its new size: its old bytes are aside, the new ones going in.
        if os.stat(target).st_size != len(OLD):
            p.send_signal(sig)
            sent = True
            break
        time.sleep(0.0002)
    try:
        rc = p.wait(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = p.wait()
        expect(False, f"{sig.name}: the tool ended")
    if not sent:
        return None
    a, b = os.stat(target), os.stat(twin)
    with open(target, "rb") as f:
        same_a = f.read() == OLD
    with open(twin, "rb") as f:
        same_b = f.read() == OLD
    return rc, (a.st_ino == b.st_ino and a.st_nlink == 2), same_a, same_b, sorted(os.listdir(folder))


for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    result = None
    for _ in range(3):
        result = attempt(sig)
        if result is not None:
            break
    if not expect(result is not None, f"{sig.name}: the signal came while the file was written"):
        continue
    rc, one_file, same_a, same_b, entries = result
    # The tool client ends as the run ends: by the signal, or with the shell's code for it.
    expect(rc in (-sig, 128 + sig), f"{sig.name}: the tool ended by the signal (exit {rc})")
    expect(one_file, f"{sig.name}: still one file with two names")
    expect(same_a and same_b, f"{sig.name}: both names hold the old bytes ({same_a}, {same_b})")
    expect(entries == ["other", "out.ppm"], f"{sig.name}: nothing left beside the file: {entries}")

shutil.rmtree(work, ignore_errors=True)
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
