# oracle test: ctest runs it in a temporary folder, given the build folder.
"""Saves of the tools onto what is no regular file. A FIFO gets the new file as a stream,
as cp writes into one: `cat` on its other end receives the whole picture (PIL or the file's
own tag checks it) and the FIFO stays a FIFO. A character device (a null device of our own,
where this process may make one) takes the bytes and stays a device. A socket is refused
with a line that says why and stays. Nothing is left beside the target or in the temporary
folder. Every run has a time limit: a tool that replaced the FIFO leaves `cat` waiting,
which is then stopped and counted as a failure.

An edit that must read the old content of its target (a page deleted or inserted, metadata
edited in place) is refused at once when the target is a FIFO or a device, with a line that
names it; opening a FIFO to read it would wait for a writer that never comes."""
import errno
import os
import shutil
import stat
import socket
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures  # noqa: E402

build = sys.argv[1]
IECONV = os.path.join(build, "tools", "ieconv")
VIEWTOOL = os.path.join(build, "tools", "viewtool")
work = tempfile.mkdtemp(prefix="save_special_")
SRC = os.path.join(work, "in.png")
Image.fromarray(np.random.RandomState(3).randint(0, 256, (120, 160, 3)).astype(np.uint8)).save(SRC)


def picture(path):
    try:
        with Image.open(path) as im:
            im.load()
            return im.size == (160, 120)
    except Exception:
        return False


def starts(tag):
    def check(path):
        with open(path, "rb") as f:
            return f.read(len(tag)) == tag
    return check


# name, command for a target, extension, check of what the reader got
CASES = [
    ("ieconv png", lambda t: [IECONV, SRC, t], "png", picture),
    ("ieconv jpg", lambda t: [IECONV, SRC, t], "jpg", picture),
    ("ieconv tif", lambda t: [IECONV, SRC, t], "tif", picture),
    ("ieconv -io png", lambda t: [IECONV, "-io", SRC, t], "png", picture),
    ("viewtool save-layers", lambda t: [VIEWTOOL, "steps", f"image 160 120; save-layers {t}"], "lyr",
     starts(b"IMAGINGLAYERS")),
]


def fresh(name):
    folder = os.path.join(work, name.replace(" ", "_"))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "target"))
    os.makedirs(os.path.join(folder, "tmp"))
    return folder


def run_tool(command, folder):
    env = dict(os.environ, TMPDIR=os.path.join(folder, "tmp"))
    try:
        return subprocess.run(command, capture_output=True, timeout=120, env=env)
    except subprocess.TimeoutExpired:
        return None


def left_over(folder, target):
    """What lies beside the target and in the temporary folder, besides the target."""
    return sorted(set(os.listdir(os.path.join(folder, "target"))) - {target}) + os.listdir(os.path.join(folder, "tmp"))


can_mknod = True
for name, command, ext, check in CASES:
    # A FIFO with cat reading on its other end.
    folder = fresh(name)
    target = "out." + ext
    fifo = os.path.join(folder, "target", target)
    got = os.path.join(folder, "got")
    os.mkfifo(fifo)
    with open(got, "wb") as sink:
        cat = subprocess.Popen(["/bin/cat", fifo], stdout=sink)
        r = run_tool(command(fifo), folder)
        try:
            cat.wait(timeout=20)
        except subprocess.TimeoutExpired:
            cat.kill()
            cat.wait()
    expect(r is not None, f"{name}, FIFO: the tool ended")
    if r is not None:
        expect(r.returncode == 0, f"{name}, FIFO: exit {r.returncode} {r.stderr.decode(errors='replace')[-300:]!r}")
    expect(stat.S_ISFIFO(os.lstat(fifo).st_mode), f"{name}, FIFO: still a FIFO")
    expect(cat.returncode == 0, f"{name}, FIFO: the reader got to the end ({cat.returncode})")
    expect(check(got), f"{name}, FIFO: the reader got the file ({os.path.getsize(got)} bytes)")
    expect(left_over(folder, target) == [], f"{name}, FIFO: nothing left: {left_over(folder, target)}")

    # A character device: a null device of our own.
    folder = fresh(name)
    device = os.path.join(folder, "target", target)
    try:
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        can_mknod = False
    if can_mknod:
        r = run_tool(command(device), folder)
        expect(r is not None and r.returncode == 0, f"{name}, device: written into")
        expect(stat.S_ISCHR(os.lstat(device).st_mode), f"{name}, device: still a device")
        expect(left_over(folder, target) == [], f"{name}, device: nothing left: {left_over(folder, target)}")

    # A socket: refused with a line that says why, and left as it is.
    folder = fresh(name)
    path = os.path.join(folder, "target", target)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    r = run_tool(command(path), folder)
    sock.close()
    expect(r is not None and r.returncode != 0, f"{name}, socket: refused")
    if r is not None:
        # viewtool prints a step's error in its step line, the others on stderr.
        err = (r.stdout + r.stderr).decode(errors="replace")
        expect(os.strerror(errno.ENXIO) in err, f"{name}, socket: the cause is named: {err[-300:]!r}")
    expect(stat.S_ISSOCK(os.lstat(path).st_mode), f"{name}, socket: still a socket")
    expect(left_over(folder, target) == [], f"{name}, socket: nothing left: {left_over(folder, target)}")

# Edits that read the old content of their target before they write it: a FIFO or a device
# has none (and opening a FIFO to read it waits for a writer, which never comes here). Each
# is refused at once with a line naming the target, which stays what it is.
DNMETA = os.path.join(build, "tools", "dnmeta")
JPG = os.path.join(work, "in.jpg")
Image.open(SRC).save(JPG, quality=90)
EDITS = [
    ("ieconv -delete", lambda t: [IECONV, "-delete", "0", t], "tif"),
    ("ieconv -insert", lambda t: [IECONV, "-insert", "0", SRC, t], "tif"),
    ("ieconv -index (a page into a DCX)", lambda t: [IECONV, "-index", "0", SRC, t], "dcx"),
    ("dnmeta exif-edit", lambda t: [DNMETA, "exif-edit", t, t, "ImageDescription=new"], "jpg"),
    ("dnmeta xmp-write", lambda t: [DNMETA, "xmp-write", t, t, "--set", "dc:title=new"], "jpg"),
    ("dnmeta iptc-write", lambda t: [DNMETA, "iptc-write", t, t, "--set", "City=new"], "jpg"),
    ("dnmeta app1", lambda t: [DNMETA, "app1", t, t, "--no-xmp"], "jpg"),
    ("dnmeta tiff-rewrite", lambda t: [DNMETA, "tiff-rewrite", t, t], "tif"),
    ("dnmeta copy", lambda t: [DNMETA, "copy", JPG, t], "jpg"),
    ("viewtool cut", lambda t: [VIEWTOOL, "steps", f"image 16 16; cut {t} 3"], "jpg"),
]


def run_edit(command, folder):
    """The edit's exit code and output; None when it was still waiting after the time limit."""
    env = dict(os.environ, TMPDIR=os.path.join(folder, "tmp"))
    try:
        r = subprocess.run(command, capture_output=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None
    return r.returncode, (r.stdout + r.stderr).decode(errors="replace")


for name, command, ext in EDITS:
    for kind in ("FIFO", "device"):
        folder = fresh(name + " " + kind)
        target = "edit." + ext
        path = os.path.join(folder, "target", target)
        if kind == "FIFO":
            os.mkfifo(path)
        elif not can_mknod:
            continue
        else:
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        r = run_edit(command(path), folder)
        if not expect(r is not None, f"{name}, {kind}: refused at once (it was still waiting after a minute)"):
            continue
        code, said = r
        expect(code != 0, f"{name}, {kind}: refused (exit {code})")
        expect(target in said and os.strerror(errno.ESPIPE) in said,
               f"{name}, {kind}: a line names the target and the cause: {said[-300:]!r}")
        expect((stat.S_ISFIFO if kind == "FIFO" else stat.S_ISCHR)(os.lstat(path).st_mode),
               f"{name}, {kind}: still a {kind}")
        expect(left_over(folder, target) == [], f"{name}, {kind}: nothing left: {left_over(folder, target)}")

if not can_mknod:
    print("no device nodes here: the device cases were left out")
shutil.rmtree(work, ignore_errors=True)
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
