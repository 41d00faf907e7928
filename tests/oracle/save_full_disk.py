"""Saves of the tools on a full disk. Each save writes beside its target and replaces it only
when complete: a save that cannot finish leaves the old file byte for byte, leaves nothing
beside it, exits non-zero and names the cause; a save that can finish keeps a symbolic link
a link and a 0600 file 0600 (PIL or the file's own tag checks the new file).

Two ways to fill the disk: the file size limit (RLIMIT_FSIZE with SIGXFSZ ignored: every
write past the limit fails with EFBIG), which works on every machine, and a small private
tmpfs filled up first (ENOSPC), in a user and mount namespace of its own (unshare -Urm),
where this machine allows one."""
import errno
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures  # noqa: E402

build = sys.argv[1]
IECONV = os.path.join(build, "tools", "ieconv")
VIEWTOOL = os.path.join(build, "tools", "viewtool")
RASTERTOOL = os.path.join(build, "tools", "rastertool")
DNMETA = os.path.join(build, "tools", "dnmeta")
work = tempfile.mkdtemp(prefix="save_full_disk_")
SRC = os.path.join(work, "in.png")
Image.fromarray(np.random.RandomState(7).randint(0, 256, (120, 160, 3)).astype(np.uint8)).save(SRC)
TIF = os.path.join(work, "in.tif")
Image.open(SRC).save(TIF)
OLD = b"the user's old file, which a failed save must leave as it is\n" * 3


def picture(size=(160, 120)):
    def check(path):
        with Image.open(path) as im:
            im.load()
            return im.size == size
    return check


def starts(tag):
    def check(path):
        with open(path, "rb") as f:
            return f.read(len(tag)) == tag
    return check


# name, command for a target, extension, check of a good result, whether the cause is named
CASES = [
    ("viewtool save-layers", lambda t: [VIEWTOOL, "steps", f"image 160 120; save-layers {t}"], "lyr",
     starts(b"IMAGINGLAYERS"), True),
    ("viewtool save-state", lambda t: [VIEWTOOL, "steps", f"image 160 120; save-state {t}"], "ivs",
     starts(b"IMAGINGVIEWSTATE"), True),
    ("viewtool paint", lambda t: [VIEWTOOL, "steps", f"image 160 120; paint {t}"], "png", starts(b"\x89PNG"), True),
    ("ieconv png", lambda t: [IECONV, SRC, t], "png", picture(), True),
    ("ieconv jpg", lambda t: [IECONV, SRC, t], "jpg", picture(), True),
    ("ieconv ppm", lambda t: [IECONV, SRC, t], "ppm", picture(), True),
    ("ieconv bmp", lambda t: [IECONV, SRC, t], "bmp", picture(), True),
    ("ieconv pam", lambda t: [IECONV, SRC, t], "pam", starts(b"P7\nWIDTH 160\nHEIGHT 120"), True),
    ("ieconv tga", lambda t: [IECONV, SRC, t], "tga", picture(), True),
    ("ieconv tif", lambda t: [IECONV, SRC, t], "tif", picture(), True),
    ("ieconv ps", lambda t: [IECONV, SRC, SRC, t], "ps", starts(b"%!PS"), True),
    ("ieconv -op png", lambda t: [IECONV, "-op", "Blur 1", SRC, t], "png", picture(), True),
    ("dnmeta tiff-rewrite", lambda t: [DNMETA, "tiff-rewrite", TIF, t], "tif", picture(), True),
    # The front end and the worker's savers report a failed save without its cause.
    ("ieconv -io png", lambda t: [IECONV, "-io", SRC, t], "png", picture(), False),
    ("rastertool convert png", lambda t: [RASTERTOOL, "convert", SRC, t], "png", picture(), False),
]


def limited(limit):
    def pre():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    return pre


def prepare(folder, ext):
    """A folder holding real/old.EXT (0600, the old bytes) and a link to it; the link."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "real"))
    real = os.path.join(folder, "real", "old." + ext)
    with open(real, "wb") as f:
        f.write(OLD)
    os.chmod(real, 0o600)
    link = os.path.join(folder, "link." + ext)
    os.symlink(os.path.join("real", "old." + ext), link)
    return real, link


def unchanged(name, real, what):
    with open(real, "rb") as f:
        expect(f.read() == OLD, f"{name}, {what}: the old file keeps its bytes")
    left = sorted(os.listdir(os.path.dirname(real)))
    expect(left == [os.path.basename(real)], f"{name}, {what}: nothing beside the file, found {left}")


for name, command, ext, good, names_cause in CASES:
    folder = os.path.join(work, name.replace(" ", "_"))
    # A save that can finish replaces the file the link names; link and mode stay.
    real, link = prepare(folder, ext)
    r = subprocess.run(command(link), capture_output=True)
    expect(r.returncode == 0, f"{name}: exit {r.returncode} {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
    expect(os.path.islink(link), f"{name}: the link stays a link")
    expect(os.stat(real).st_mode & 0o7777 == 0o600, f"{name}: the file stays 0600")
    try:
        expect(good(real), f"{name}: the new file is whole")
    except Exception as e:  # noqa: BLE001
        expect(False, f"{name}: the new file is whole ({e})")
    expect(sorted(os.listdir(os.path.dirname(real))) == [os.path.basename(real)], f"{name}: nothing left beside it")

    # Every write past 4096 bytes fails (EFBIG).
    real, link = prepare(folder, ext)
    r = subprocess.run(command(link), capture_output=True, preexec_fn=limited(4096))
    said = (r.stdout + r.stderr).decode(errors="replace")
    expect(r.returncode != 0, f"{name}, file size limit: exit {r.returncode}")
    unchanged(name, real, "file size limit")
    if names_cause:
        expect(os.strerror(errno.EFBIG) in said, f"{name}, file size limit: the cause is named: {said[-400:]!r}")


# A small private tmpfs, filled before the save (ENOSPC).
probe = subprocess.run(["unshare", "-Urm", "true"], capture_output=True)
if probe.returncode != 0:
    print("skip: the full tmpfs: unshare -Urm is not allowed here "
          f"({probe.stderr.decode(errors='replace').strip()}); the file size limit above stood in for it")
else:
    INNER = r'''
d="$1"; old="$2"; target="$3"; shift 3
mount -t tmpfs -o size=256k none "$d" || exit 90
cp "$old" "$d/$target"
dd if=/dev/zero of="$d/fill" bs=4096 2>/dev/null
out="$("$@" 2>&1)"; rc=$?
echo "RC $rc"
cmp -s "$old" "$d/$target" && echo SAME
echo "ENTRIES $(ls -A "$d" | tr '\n' ' ')"
echo "$out"
'''
    with open(os.path.join(work, "old.bin"), "wb") as f:
        f.write(OLD)
    for name, command, ext, good, names_cause in CASES:
        d = os.path.join(work, "tmpfs_" + name.replace(" ", "_"))
        os.makedirs(d)
        target = "t." + ext
        r = subprocess.run(["unshare", "-Urm", "sh", "-c", INNER, "sh", d, os.path.join(work, "old.bin"), target,
                            *command(os.path.join(d, target))], capture_output=True)
        out = r.stdout.decode(errors="replace")
        lines = out.splitlines()
        expect(r.returncode == 0 and lines and lines[0].startswith("RC "), f"{name}, full tmpfs: ran: {out[-300:]!r}")
        if not lines or not lines[0].startswith("RC "):
            continue
        expect(lines[0] != "RC 0", f"{name}, full tmpfs: exit non-zero")
        expect("SAME" in lines, f"{name}, full tmpfs: the old file keeps its bytes")
        entries = next((l for l in lines if l.startswith("ENTRIES ")), "").split()[1:]
        expect(sorted(entries) == sorted(["fill", target]), f"{name}, full tmpfs: nothing beside the file: {entries}")
        if names_cause:
            expect(os.strerror(errno.ENOSPC) in out, f"{name}, full tmpfs: the cause is named: {out[-400:]!r}")

shutil.rmtree(work, ignore_errors=True)
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
