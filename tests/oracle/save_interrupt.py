# oracle test: ctest runs it in a temporary folder, given the build folder.
"""A stop signal in the middle of an in-place save. ieconv writes a large picture over a file
with two names (a hard link), which is written in place.

- Inside the write, on purpose: the save's test pause (PWK_TEST_INPLACE_PAUSE=BYTES:NOTE)
  makes NOTE once part of the new bytes is in and waits for a stop signal; SIGTERM, SIGINT or
  SIGHUP then comes. The tool ends by that signal, and both names hold the old bytes, one
  file, with nothing left beside them.
- At a moment of chance: the signal comes as soon as the file has grown to its new size. On
  a busy machine the save may have finished by then; either way both names hold the old
  bytes or the whole new file, never a cut one."""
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
# Some 48 MB of pixels: the unpaused in-place write lasts long enough to be caught now and then.
y, x = np.indices((4000, 4000))
Image.fromarray(np.stack([(x % 256), (y % 256), ((x + y) % 256)], axis=2).astype(np.uint8)).save(SRC, compress_level=1)
OLD = bytes(range(256)) * 4096
# The whole new file, as a save to a fresh name writes it.
NEW_FILE = os.path.join(work, "new.ppm")
made = subprocess.run([IECONV, SRC, NEW_FILE], capture_output=True)
expect(made.returncode == 0, f"the reference save: exit {made.returncode} {made.stderr[-300:]!r}")
with open(NEW_FILE, "rb") as f:
    NEW = f.read()
expect(len(NEW) > 1 << 20 and NEW != OLD, f"the reference save holds the new picture ({len(NEW)} bytes)")


def default_signals():
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def attempt(sig, paused):
    """One save with sig sent inside the write (paused) or once the file has grown. Returns
    (exit, one file, bytes of each name, entries), or None when the unpaused save ended before
    the signal could be sent."""
    folder = os.path.join(work, "f")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "other"))
    target, twin = os.path.join(folder, "out.ppm"), os.path.join(folder, "other", "twin.ppm")
    note = os.path.join(work, "paused")
    if os.path.exists(note):
        os.remove(note)
    with open(target, "wb") as f:
        f.write(OLD)
    os.link(target, twin)
    env = dict(os.environ)
    env.pop("PWK_TEST_INPLACE_PAUSE", None)
    if paused:
        # A quarter MiB of the new bytes in: the file is cut, its old bytes aside.
        env["PWK_TEST_INPLACE_PAUSE"] = f"{256 << 10}:{note}"
    p = subprocess.Popen([IECONV, SRC, target], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         preexec_fn=default_signals, env=env)
    sent = False
    deadline = time.monotonic() + 300
    while p.poll() is None and time.monotonic() < deadline:
        if os.path.exists(note) if paused else os.stat(target).st_size != len(OLD):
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
    if not sent and not paused:
        return None
    expect(sent, f"{sig.name}, paused: the save paused inside the write (exit {rc}, {p.stderr.read()[-300:]!r})")
    p.stderr.close()
    a, b = os.stat(target), os.stat(twin)
    with open(target, "rb") as f:
        bytes_a = f.read()
    with open(twin, "rb") as f:
        bytes_b = f.read()
    return rc, (a.st_ino == b.st_ino and a.st_nlink == 2), bytes_a, bytes_b, sorted(os.listdir(folder))


def name(data):
    return "old" if data == OLD else "new" if data == NEW else f"cut ({len(data)} bytes)"


for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    rc, one_file, a, b, entries = attempt(sig, paused=True)
    # The tool client ends as the run ends: by the signal, or with the shell's code for it.
    expect(rc in (-sig, 128 + sig), f"{sig.name}, paused: the tool ended by the signal (exit {rc})")
    expect(one_file, f"{sig.name}, paused: still one file with two names")
    expect(a == OLD and b == OLD, f"{sig.name}, paused: both names hold the old bytes ({name(a)}, {name(b)})")
    expect(entries == ["other", "out.ppm"], f"{sig.name}, paused: nothing left beside the file: {entries}")

# At a moment of chance. A save that had finished before the signal was handled has the whole
# new file and may still end by the signal; old bytes mean the signal stopped it.
for sig in (signal.SIGTERM, signal.SIGINT):
    result = None
    for _ in range(3):
        result = attempt(sig, paused=False)
        if result is not None:
            break
    if result is None:
        print(f"note: {sig.name}: each unpaused save ended before the signal could be sent")
        continue
    rc, one_file, a, b, entries = result
    expect(one_file, f"{sig.name}: still one file with two names")
    expect(a == b and a in (OLD, NEW), f"{sig.name}: both names hold the old bytes or the whole new file "
                                       f"({name(a)}, {name(b)})")
    if a == OLD:
        expect(rc in (-sig, 128 + sig), f"{sig.name}: the old bytes, and the tool ended by the signal (exit {rc})")
    else:
        expect(rc in (0, -sig, 128 + sig), f"{sig.name}: the new file, and the tool ended well or by the signal (exit {rc})")
    expect(entries == ["other", "out.ppm"], f"{sig.name}: nothing left beside the file: {entries}")

shutil.rmtree(work, ignore_errors=True)
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
