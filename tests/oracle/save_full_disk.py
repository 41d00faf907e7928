"""Saves of the tools on a full disk. Each save writes beside its target and replaces it only
when complete: a save that cannot finish leaves the old file byte for byte, leaves nothing
beside it, exits non-zero and names the cause; a save that can finish keeps a symbolic link
a link and a 0600 file 0600 (PIL, exiftool or the file's own tag checks the new file).

A file with two names (a hard link) stays one file under both: a save that finishes gives
both names the new content, one that cannot leaves both with the old bytes. A file the user
may write in a folder they may not write is saved in place (run without root's privileges,
in a user namespace of its own, where this process is root).

Two ways to fill the disk: the file size limit (RLIMIT_FSIZE with SIGXFSZ ignored: every
write past the limit fails with EFBIG), which works on every machine, and a small private
tmpfs filled up first (ENOSPC), in a user and mount namespace of its own (unshare -Urm),
where this machine allows one."""
import errno
import json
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
TIF2 = os.path.join(work, "two_pages.tif")
Image.open(SRC).save(TIF2, save_all=True, append_images=[Image.open(SRC).rotate(90, expand=True)])
# JPEGs larger than the file size limit below: one with an EXIF description, one without.
JPG = os.path.join(work, "exif.jpg")
exif = Image.Exif()
exif[0x010E] = "old"
Image.open(SRC).save(JPG, quality=95, exif=exif)
PLAIN_JPG = os.path.join(work, "plain.jpg")
Image.open(SRC).save(PLAIN_JPG, quality=95)
# A JPEG below the file size limit, and edits that take it above: dnmeta's edits into
# another file must not put a copy of the source in the target's place before the edit.
SMALL_JPG = os.path.join(work, "small.jpg")
Image.open(SRC).resize((16, 12)).save(SMALL_JPG, quality=50, exif=exif)
LONG = "long text " * 600
PACKET = os.path.join(work, "packet.xmp")
with open(PACKET, "w") as f:
    f.write('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="%s"/>'
            '</rdf:RDF></x:xmpmeta>' % LONG)
OLD = b"the user's old file, which a failed save must leave as it is\n" * 3
OLD_FILE = os.path.join(work, "old.bin")
with open(OLD_FILE, "wb") as f:
    f.write(OLD)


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


def pages(n):
    def check(path):
        with Image.open(path) as im:
            return getattr(im, "n_frames", 1) == n
    return check


def tag(name, value):
    """exiftool reads the tag with that value."""
    def check(path):
        r = subprocess.run(["/usr/bin/exiftool", "-s", "-s", "-s", "-" + name, path], capture_output=True)
        return r.stdout.decode(errors="replace").strip() == value
    return check


# name, command for a target, extension, check of a good result, whether the cause is named,
# the old file (a file to edit, or bytes a new file replaces)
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
    # The image library's front end (its writers report a failure by a flag) and the
    # worker's savers, in each of their formats.
    ("ieconv -io png", lambda t: [IECONV, "-io", SRC, t], "png", picture(), True),
    ("ieconv -io jpg", lambda t: [IECONV, "-io", SRC, t], "jpg", picture(), True),
    ("ieconv -io tif", lambda t: [IECONV, "-io", SRC, t], "tif", picture(), True),
    ("ieconv preview", lambda t: [IECONV, "preview", SRC, t], "png", starts(b"\x89PNG"), True),
    ("rastertool convert png", lambda t: [RASTERTOOL, "convert", SRC, t], "png", picture(), True),
    ("rastertool convert jpg", lambda t: [RASTERTOOL, "convert", SRC, t], "jpg", picture(), True),
    ("rastertool convert bmp", lambda t: [RASTERTOOL, "convert", SRC, t], "bmp", picture(), True),
    # Edits of an existing file.
    ("ieconv -insert", lambda t: [IECONV, "-insert", "1", SRC, t], "tif", pages(2), True, TIF),
    ("ieconv -delete", lambda t: [IECONV, "-delete", "0", t], "tif", pages(1), True, TIF2),
    ("ieconv -exif", lambda t: [IECONV, "-exif", JPG, t], "jpg", tag("ImageDescription", "old"), True),
    # dnmeta's edits, of the file itself (IN = OUT) and into another file (IN OUT).
    ("dnmeta exif-edit", lambda t: [DNMETA, "exif-edit", t, t, "ImageDescription=new"], "jpg",
     tag("ImageDescription", "new"), True, JPG),
    ("dnmeta xmp-write", lambda t: [DNMETA, "xmp-write", t, t, "--set", "dc:title=new"], "jpg", tag("Title", "new"),
     True, JPG),
    ("dnmeta iptc-write", lambda t: [DNMETA, "iptc-write", t, t, "--set", "City=new"], "jpg", tag("City", "new"),
     True, JPG),
    ("dnmeta app1", lambda t: [DNMETA, "app1", t, t, "--xmp", PACKET], "jpg", tag("Format", LONG.strip()), True, JPG),
    ("dnmeta exif-edit IN OUT", lambda t: [DNMETA, "exif-edit", SMALL_JPG, t, "ImageDescription=" + LONG], "jpg",
     tag("ImageDescription", LONG.strip()), True),
    ("dnmeta xmp-write IN OUT", lambda t: [DNMETA, "xmp-write", SMALL_JPG, t, "--set", "dc:title=" + LONG], "jpg",
     tag("Title", LONG.strip()), True),
    ("dnmeta iptc-write IN OUT", lambda t: [DNMETA, "iptc-write", SMALL_JPG, t, "--set", "CaptionOrAbstract=" + LONG],
     "jpg", tag("Caption-Abstract", LONG.strip()), True),
    ("dnmeta app1 IN OUT", lambda t: [DNMETA, "app1", SMALL_JPG, t, "--xmp", PACKET], "jpg", tag("Format", LONG.strip()),
     True),
    ("dnmeta copy", lambda t: [DNMETA, "copy", JPG, t], "jpg", tag("ImageDescription", "old"), True, PLAIN_JPG),
]
CASES = [c if len(c) == 6 else (*c, OLD_FILE) for c in CASES]


def limited(limit):
    def pre():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    return pre


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def prepare(folder, ext, old):
    """A folder holding real/old.EXT (0600, the old bytes) and a link to it; the link."""
    os.makedirs(os.path.join(fresh(folder), "real"))
    real = os.path.join(folder, "real", "old." + ext)
    shutil.copyfile(old, real)
    os.chmod(real, 0o600)
    link = os.path.join(folder, "link." + ext)
    os.symlink(os.path.join("real", "old." + ext), link)
    return real, link


def prepare_twins(folder, ext, old):
    """A folder holding a.EXT (0600, the old bytes) and b.EXT, a second name of the same file."""
    a, b = os.path.join(fresh(folder), "a." + ext), os.path.join(folder, "b." + ext)
    shutil.copyfile(old, a)
    os.chmod(a, 0o600)
    os.link(a, b)
    return a, b


def unchanged(name, real, what, old, others=()):
    expect(read(real) == read(old), f"{name}, {what}: the old file keeps its bytes")
    left = sorted(os.listdir(os.path.dirname(real)))
    want = sorted([os.path.basename(real), *others])
    expect(left == want, f"{name}, {what}: nothing beside the file, found {left}")


def one_file(name, a, b, what):
    sa, sb = os.stat(a), os.stat(b)
    expect((sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino) and sa.st_nlink == 2,
           f"{name}, {what}: both names stay one file (inodes {sa.st_ino}, {sb.st_ino}, links {sa.st_nlink})")


def whole(name, good, path, what):
    try:
        expect(good(path), f"{name}, {what}: the new file is whole")
    except Exception as e:  # noqa: BLE001
        expect(False, f"{name}, {what}: the new file is whole ({e})")


for name, command, ext, good, names_cause, old in CASES:
    folder = os.path.join(work, name.replace(" ", "_"))
    # A save that can finish replaces the file the link names; link and mode stay.
    real, link = prepare(folder, ext, old)
    r = subprocess.run(command(link), capture_output=True)
    expect(r.returncode == 0, f"{name}: exit {r.returncode} {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
    expect(os.path.islink(link), f"{name}: the link stays a link")
    expect(os.stat(real).st_mode & 0o7777 == 0o600, f"{name}: the file stays 0600")
    whole(name, good, real, "through a link")
    expect(sorted(os.listdir(os.path.dirname(real))) == [os.path.basename(real)], f"{name}: nothing left beside it")

    # Every write past 4096 bytes fails (EFBIG).
    real, link = prepare(folder, ext, old)
    r = subprocess.run(command(link), capture_output=True, preexec_fn=limited(4096))
    said = (r.stdout + r.stderr).decode(errors="replace")
    expect(r.returncode != 0, f"{name}, file size limit: exit {r.returncode}")
    unchanged(name, real, "file size limit", old)
    if names_cause:
        expect(os.strerror(errno.EFBIG) in said, f"{name}, file size limit: the cause is named: {said[-400:]!r}")

    # A file with two names: a save through one gives both the new content, and they stay
    # one file with its mode.
    a, b = prepare_twins(folder, ext, old)
    r = subprocess.run(command(a), capture_output=True)
    expect(r.returncode == 0, f"{name}, two names: exit {r.returncode} {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
    one_file(name, a, b, "two names")
    expect(os.stat(a).st_mode & 0o7777 == 0o600, f"{name}, two names: the file stays 0600")
    whole(name, good, a, "two names")
    expect(sorted(os.listdir(folder)) == sorted([os.path.basename(a), os.path.basename(b)]),
           f"{name}, two names: nothing left beside it: {sorted(os.listdir(folder))}")

    # ... and when the file size limit stops the save, both keep the old bytes.
    a, b = prepare_twins(folder, ext, old)
    r = subprocess.run(command(a), capture_output=True, preexec_fn=limited(4096))
    said = (r.stdout + r.stderr).decode(errors="replace")
    expect(r.returncode != 0, f"{name}, two names, file size limit: exit {r.returncode}")
    one_file(name, a, b, "two names, file size limit")
    unchanged(name, a, "two names, file size limit", old, [os.path.basename(b)])
    expect(read(b) == read(old), f"{name}, two names, file size limit: the second name keeps the old bytes")
    if names_cause:
        expect(os.strerror(errno.EFBIG) in said,
               f"{name}, two names, file size limit: the cause is named: {said[-400:]!r}")


# A file the user may write, in a folder they may not: saved in place, its temporary file in
# the temporary folder, which it leaves empty. Root bypasses permissions: it runs the tools
# in a user namespace of its own with no id mapped, where its capabilities reach no file.
if os.geteuid() == 0 and subprocess.run(["unshare", "-U", "true"], capture_output=True).returncode != 0:
    print("skip: needs userns: a writable file in a read-only folder: root cannot give up its privileges here (unshare -U)")
else:
    wrap = ["unshare", "-U"] if os.geteuid() == 0 else []
    for name, command, ext, good, names_cause, old in CASES:
        folder = fresh(os.path.join(work, "locked_" + name.replace(" ", "_")))
        locked, temp = os.path.join(folder, "locked"), os.path.join(folder, "temp")
        os.makedirs(locked)
        os.makedirs(temp)
        target = os.path.join(locked, "p." + ext)
        shutil.copyfile(old, target)
        os.chmod(target, 0o644)
        inode = os.stat(target).st_ino
        os.chmod(locked, 0o555)
        r = subprocess.run(wrap + command(target), capture_output=True, env=dict(os.environ, TMPDIR=temp))
        os.chmod(locked, 0o755)
        expect(r.returncode == 0,
               f"{name}, read-only folder: exit {r.returncode} {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
        whole(name, good, target, "read-only folder")
        expect(os.stat(target).st_ino == inode and os.stat(target).st_mode & 0o7777 == 0o644,
               f"{name}, read-only folder: the same file, still 0644")
        expect(os.listdir(locked) == ["p." + ext] and os.listdir(temp) == [],
               f"{name}, read-only folder: nothing left behind: {os.listdir(locked)} {os.listdir(temp)}")


# A small private tmpfs, filled before the save (ENOSPC). Every case runs in one user and
# mount namespace, each on a tmpfs of its own; in the CI build under a tool-server wrapper of
# the namespace's own, since the test's servers cannot serve a run in other namespaces.
probe = subprocess.run(["unshare", "-Urm", "true"], capture_output=True)
if probe.returncode != 0:
    print("skip: needs mountns: the full tmpfs: unshare -Urm is not allowed here "
          f"({probe.stderr.decode(errors='replace').strip()}); the file size limit above stood in for it")
else:
    INNER = r'''
d="$1"; old="$2"; target="$3"; twin="$4"; shift 4
mount -t tmpfs -o size=256k none "$d" || exit 90
cp "$old" "$d/$target"
[ -n "$twin" ] && ln "$d/$target" "$d/$twin"
dd if=/dev/zero of="$d/fill" bs=4096 2>/dev/null
out="$("$@" 2>&1)"; rc=$?
echo "RC $rc"
cmp -s "$old" "$d/$target" && echo SAME
[ -n "$twin" ] && cmp -s "$old" "$d/$twin" && [ "$d/$target" -ef "$d/$twin" ] && echo TWIN
echo "ENTRIES $(ls -A "$d" | tr '\n' ' ')"
echo "$out"
'''
    # In the namespace: each case's INNER run, its exit status and output, as JSON lines.
    DRIVER = r'''
import json, subprocess, sys
for case in json.loads(sys.argv[2]):
    r = subprocess.run(["sh", "-c", sys.argv[1], "sh", *case], capture_output=True)
    print(json.dumps([r.returncode, r.stdout.decode(errors="replace")]), flush=True)
'''
    runs = []
    for name, command, ext, good, names_cause, old in CASES:
        for twin in ("", "twin." + ext):
            d = os.path.join(work, "tmpfs_" + name.replace(" ", "_") + ("_twin" if twin else ""))
            os.makedirs(d)
            target = "t." + ext
            runs.append((name, names_cause, twin, target, [d, old, target, twin, *command(os.path.join(d, target))]))
    wrapper = os.path.join(build, "tests", "pwk-tool-client")
    served = [wrapper] if os.environ.get("PWK_TOOL_SERVERS") and os.access(wrapper, os.X_OK) else []
    r = subprocess.run(["unshare", "-Urm", *served, "/usr/bin/python3", "-c", DRIVER, INNER,
                        json.dumps([run[4] for run in runs])], capture_output=True)
    results = [json.loads(line) for line in r.stdout.decode(errors="replace").splitlines()]
    expect(r.returncode == 0 and len(results) == len(runs),
           f"full tmpfs: every case ran in the namespace: exit {r.returncode}, {len(results)} of {len(runs)} "
           f"{r.stderr.decode(errors='replace')[-300:]!r}")
    for (name, names_cause, twin, target, _), (code, out) in zip(runs, results):
        what = "full tmpfs" + (", two names" if twin else "")
        lines = out.splitlines()
        expect(code == 0 and lines and lines[0].startswith("RC "), f"{name}, {what}: ran: {out[-300:]!r}")
        if not lines or not lines[0].startswith("RC "):
            continue
        expect(lines[0] != "RC 0", f"{name}, {what}: exit non-zero")
        expect("SAME" in lines, f"{name}, {what}: the old file keeps its bytes")
        if twin:
            expect("TWIN" in lines, f"{name}, {what}: the second name is the same file with the old bytes")
        entries = next((l for l in lines if l.startswith("ENTRIES ")), "").split()[1:]
        want = sorted(["fill", target] + ([twin] if twin else []))
        expect(sorted(entries) == want, f"{name}, {what}: nothing beside the file: {entries}")
        if names_cause:
            expect(os.strerror(errno.ENOSPC) in out, f"{name}, {what}: the cause is named: {out[-400:]!r}")

shutil.rmtree(work, ignore_errors=True)
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
