# oracle test: ctest runs it in a temporary folder, given the build folder.
"""Files the tools and scripts write, on every road, when the write cannot finish: a table of
roads (sdftool, fxapply's pictures and trees, dragdrop, viewtool's cut, the picture-drawing
scripts) by failures
(the full device /dev/full, the file size limit with SIGXFSZ ignored and at its default, a
folder the user may not write). Each failure exits non-zero with one line that names the cause, leaves the old
file byte for byte (and nothing beside it); each road that can finish writes a whole file
(PIL or the file's size checks it).

Then the results named after their source: fxapply's results into the photo's own folder
(spelt ".", "./", "dir//", "dir/../dir", or holding a link to the photo) never take the
photo's name (the worker's counter serves), in JPEG and PNG, and the gallery's fixed names
neither; dragdrop's drop of an item onto the very file it is dragged from keeps its bytes.

Last, viewtool steps that cannot do what they say fail with one line and touch nothing: a
cut of a file that is not there, a negative count, a picture or layer too large to hold, a
layer the view does not have."""
import errno
import os
import resource
import shutil
import signal
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures  # noqa: E402

build = sys.argv[1]
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(build, "tools")
SDFTOOL, FXAPPLY = os.path.join(TOOLS, "sdftool"), os.path.join(TOOLS, "fxapply")
VIEWTOOL, DRAGDROP = os.path.join(TOOLS, "viewtool"), os.path.join(TOOLS, "dragdrop")
PYTHON = "/usr/bin/python3"
work = os.getcwd()

rng = np.random.RandomState(5)
SHAPE = os.path.join(work, "shape.bmp")
shape = Image.new("RGBA", (120, 90), (0, 0, 0, 0))
shape.paste((200, 30, 30, 255), (30, 20, 90, 70))
shape.save(SHAPE)
PHOTO = os.path.join(work, "photo.png")
Image.fromarray(rng.randint(0, 256, (90, 120, 3)).astype(np.uint8)).save(PHOTO)
TREE = os.path.join(REPO, "fuzz", "corpus", "bitmapfx_tree", "fx12_all")
# The old file a failed write must leave: larger than the file size limit below, so that a
# write in place would be cut by it.
OLD = rng.randint(0, 256, 20000).astype(np.uint8).tobytes()
LIMIT = 1024


def picture(size):
    def check(path):
        with Image.open(path) as im:
            im.load()
            return im.size == size
    return check


def sized(n):
    return lambda path: os.path.getsize(path) == n


def starts(tag):
    def check(path):
        with open(path, "rb") as f:
            return f.read(len(tag)) == tag
    return check


# name, command for a target, extension, check of a whole result
ROADS = [
    # The distance field of the 120 x 90 shape: its cells with the padding (one a side).
    ("sdftool field", lambda t: [SDFTOOL, "field", "both", SHAPE, t], "f32", sized(122 * 92 * 4)),
    ("sdftool shade", lambda t: [SDFTOOL, "shade", "outerglow", SHAPE, t, "FF00FF00", "4", "200"], "bmp",
     picture((120, 90))),
    ("sdftool glow", lambda t: [SDFTOOL, "glow", "outer", "3", "px", SHAPE, t], "bmp", picture((126, 96))),
    ("sdftool contour", lambda t: [SDFTOOL, "contour", "inner", "2", "px", SHAPE, t], "bmp", picture((122, 92))),
    ("fxapply --bake", lambda t: [FXAPPLY, "--bake", SHAPE, t], "bmp", picture((120, 90))),
    ("fxapply --compose", lambda t: [FXAPPLY, "--compose", "1", SHAPE, SHAPE, "5", "5", t], "bmp",
     picture((125, 95))),
    ("fxapply --blend", lambda t: [FXAPPLY, "--blend", "3", SHAPE, SHAPE, "255", t], "bmp", picture((120, 90))),
    # A stored effect tree loaded and saved again (its 1110 bytes past the file size limit).
    ("fxapply --resave", lambda t: [FXAPPLY, "--resave", TREE, t], "BitmapFX", starts(b"DINF")),
    ("dragdrop encode", lambda t: [DRAGDROP, "encode", "lines", t] + ["line %d" % i for i in range(2000)], "bin",
     starts(b"line 0")),
    ("draw-default-source.py", lambda t: [PYTHON, os.path.join(REPO, "scripts", "draw-default-source.py"), t], "png",
     picture((480, 320))),
    ("make_preset_object.py", lambda t: [PYTHON, os.path.join(REPO, "scripts", "make_preset_object.py"), t], "png",
     picture((120, 90))),
]


def limited():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))


def limited_default():
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))


def fresh(name):
    folder = os.path.join(work, name.replace(" ", "_").replace(".", "_"))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def read(path):
    with open(path, "rb") as f:
        return f.read()


def said(r):
    """The lines the run wrote on stderr (leak reports of the sanitizers aside)."""
    return [line for line in r.stderr.decode(errors="replace").splitlines() if line.strip() and "==" not in line]


def one_line(name, what, r, cause):
    lines = said(r)
    expect(r.returncode != 0, f"{name}, {what}: exit {r.returncode}")
    expect(len(lines) == 1 and cause in lines[0], f"{name}, {what}: one line naming '{cause}': {lines}")


# Root passes every permission check: the read-only folder is tried in a user namespace of
# its own with no id mapped, where its capabilities reach no file (else the case is left out).
if os.geteuid() != 0:
    LOCKED_WRAP = []
elif subprocess.run(["unshare", "-U", "true"], capture_output=True).returncode == 0:
    LOCKED_WRAP = ["unshare", "-U"]
else:
    LOCKED_WRAP = None
    print("skip: needs userns: the read-only folder: root cannot give up its privileges here (unshare -U)")

for name, command, ext, good in ROADS:
    folder = fresh(name)
    # The road works: a whole file, nothing beside it.
    target = os.path.join(folder, "out." + ext)
    with open(target, "wb") as f:
        f.write(OLD)
    r = subprocess.run(command(target), capture_output=True)
    expect(r.returncode == 0, f"{name}: exit {r.returncode} {r.stderr[-300:]!r}")
    try:
        expect(good(target), f"{name}: the file is whole")
    except Exception as e:  # noqa: BLE001
        expect(False, f"{name}: the file is whole ({e})")
    expect(os.listdir(folder) == ["out." + ext], f"{name}: nothing beside it: {os.listdir(folder)}")

    # The full device: said, exit non-zero.
    r = subprocess.run(command("/dev/full"), capture_output=True)
    one_line(name, "/dev/full", r, os.strerror(errno.ENOSPC))

    # The file size limit: the old file keeps its bytes, nothing is left beside it.
    with open(target, "wb") as f:
        f.write(OLD)
    r = subprocess.run(command(target), capture_output=True, preexec_fn=limited)
    one_line(name, "file size limit", r, os.strerror(errno.EFBIG))
    expect(read(target) == OLD, f"{name}, file size limit: the old file keeps its bytes")
    expect(os.listdir(folder) == ["out." + ext], f"{name}, file size limit: nothing beside it: {os.listdir(folder)}")

    # The same limit with the signal at its default, as a shell's "ulimit -f" leaves it: the
    # tool does not die half-way (its temporary file left beside the old one) but says why.
    r = subprocess.run(command(target), capture_output=True, preexec_fn=limited_default)
    one_line(name, "file size limit, signal at its default", r, os.strerror(errno.EFBIG))
    expect(read(target) == OLD and os.listdir(folder) == ["out." + ext],
           f"{name}, file size limit, signal at its default: the old file alone: {os.listdir(folder)}")

    # A new file in a folder the user may not write: said, nothing made.
    if LOCKED_WRAP is not None:
        locked = os.path.join(folder, "locked")
        os.makedirs(locked)
        os.chmod(locked, 0o555)
        r = subprocess.run(LOCKED_WRAP + command(os.path.join(locked, "new." + ext)), capture_output=True)
        os.chmod(locked, 0o755)
        one_line(name, "read-only folder", r, os.strerror(errno.EACCES))
        expect(os.listdir(locked) == [], f"{name}, read-only folder: nothing made: {os.listdir(locked)}")

# ---- fxapply's results into a folder: the recipe road and the gallery. A failed result is
# said with its cause; an earlier result it would have replaced keeps its bytes.
RECIPE_PNG = os.path.join(work, "png.json")
with open(RECIPE_PNG, "w") as f:
    f.write('[{"id":"filesink","targetformat":"png"}]')
RECIPE_JPG = os.path.join(work, "jpg.json")
with open(RECIPE_JPG, "w") as f:
    f.write("[]")
folder = fresh("fxapply recipe")
earlier = os.path.join(folder, "photo.png")
with open(earlier, "wb") as f:
    f.write(OLD)
r = subprocess.run([FXAPPLY, RECIPE_PNG, PHOTO, folder], capture_output=True, preexec_fn=limited)
one_line("fxapply recipe", "file size limit", r, os.strerror(errno.EFBIG))
expect(read(earlier) == OLD and os.listdir(folder) == ["photo.png"],
       f"fxapply recipe, file size limit: the earlier result keeps its bytes, nothing beside: {os.listdir(folder)}")
if LOCKED_WRAP is not None:
    for recipe in (RECIPE_PNG, RECIPE_JPG):
        locked = fresh("fxapply locked")
        os.chmod(locked, 0o555)
        r = subprocess.run(LOCKED_WRAP + [FXAPPLY, recipe, PHOTO, locked], capture_output=True)
        os.chmod(locked, 0o755)
        one_line("fxapply recipe " + os.path.basename(recipe), "read-only folder", r, os.strerror(errno.EACCES))
        expect(os.listdir(locked) == [], f"fxapply recipe, read-only folder: nothing made: {os.listdir(locked)}")

# ---- A result never takes its source's name, however the folder is spelt.
photo_dir = fresh("own folder")
JPG = os.path.join(photo_dir, "photo.jpg")
PNG = os.path.join(photo_dir, "photo.png")
Image.open(PHOTO).save(JPG, quality=92)
shutil.copyfile(PHOTO, PNG)
originals = {p: read(p) for p in (JPG, PNG)}
rel = os.path.relpath(photo_dir, work)
spellings = [(photo_dir, photo_dir), (".", photo_dir), ("./", photo_dir), (photo_dir + "//", photo_dir),
             (photo_dir + "/../" + os.path.basename(photo_dir), photo_dir), (rel + "/", work)]
for recipe, photo in ((RECIPE_JPG, JPG), (RECIPE_PNG, PNG)):
    for spelt, cwd in spellings:
        before = set(os.listdir(photo_dir))
        r = subprocess.run([FXAPPLY, recipe, os.path.basename(photo) if cwd == photo_dir else photo, spelt],
                           capture_output=True, cwd=cwd)
        what = f"fxapply {os.path.basename(recipe)} on {os.path.basename(photo)} into '{spelt}'"
        expect(r.returncode == 0, f"{what}: exit {r.returncode} {r.stderr[-300:]!r}")
        expect(all(read(p) == b for p, b in originals.items()), f"{what}: the photos keep their bytes")
        new = set(os.listdir(photo_dir)) - before
        printed = [os.path.basename(x) for x in r.stdout.decode(errors="replace").split()]
        stem, ext = os.path.splitext(os.path.basename(photo))
        expect(len(new) == 1 and printed == sorted(new) and printed[0].startswith(stem) and printed[0] != stem + ext
               and printed[0].endswith(ext), f"{what}: a result of its own, with the counter: {sorted(new)} {printed}")
        for n in new:
            expect(picture((120, 90))(os.path.join(photo_dir, n)), f"{what}: the result is whole")
# A folder holding a link to the photo, and a second name of it: neither is written through.
link_dir = fresh("link folder")
os.symlink(PNG, os.path.join(link_dir, "photo.png"))
twin_dir = fresh("twin folder")
os.link(PNG, os.path.join(twin_dir, "photo.png"))
for d in (link_dir, twin_dir):
    r = subprocess.run([FXAPPLY, RECIPE_PNG, PNG, d], capture_output=True)
    expect(r.returncode == 0 and read(PNG) == originals[PNG] and "photo0000.png" in os.listdir(d),
           f"fxapply into a folder holding the photo under another name ({os.path.basename(d)}): "
           f"{r.returncode} {sorted(os.listdir(d))}")
# The gallery's names: a photo named contact-sheet.png in the output folder stays.
gallery = fresh("gallery")
recipes = fresh("gallery recipes")
with open(os.path.join(recipes, "plain.json"), "w") as f:
    f.write("[]")
sheet = os.path.join(gallery, "contact-sheet.png")
shutil.copyfile(PHOTO, sheet)
r = subprocess.run([FXAPPLY, "gallery", sheet, gallery, "--recipes", recipes], capture_output=True)
expect(r.returncode == 0 and read(sheet) == read(PHOTO) and
       sorted(os.listdir(gallery)) == ["contact-sheet.png", "contact-sheet0000.png", "plain.png", "plain.preview.png"],
       f"fxapply gallery of contact-sheet.png: the photo stays: {r.returncode} {sorted(os.listdir(gallery))} "
       f"{r.stderr[-300:]!r}")

# ---- dragdrop: an item dropped onto the very file it is dragged from keeps its bytes, and a
# drop the file size limit stops leaves the file there as it was.
drop_dir = fresh("drop")
item = os.path.join(drop_dir, "item.bin")
payload = rng.randint(0, 256, 300000).astype(np.uint8).tobytes()
with open(item, "wb") as f:
    f.write(payload)
r = subprocess.run([DRAGDROP, "drop", "item.bin=" + item, "--into", drop_dir], capture_output=True)
expect(r.returncode == 0 and read(item) == payload and os.listdir(drop_dir) == ["item.bin"],
       f"dragdrop drop onto its own source: {r.returncode} {len(read(item))} {os.listdir(drop_dir)} "
       f"{r.stderr[-300:]!r}")
source = os.path.join(work, "drop_source.bin")
with open(source, "wb") as f:
    f.write(payload)
with open(item, "wb") as f:
    f.write(OLD)
r = subprocess.run([DRAGDROP, "drop", "item.bin=" + source, "--into", drop_dir], capture_output=True,
                   preexec_fn=limited)
expect(r.returncode != 0 and read(item) == OLD and os.listdir(drop_dir) == ["item.bin"]
       and os.strerror(errno.EFBIG) in r.stderr.decode(errors="replace"),
       f"dragdrop drop, file size limit: the old file stays: {r.returncode} {os.listdir(drop_dir)} {r.stderr[-300:]!r}")

# ---- viewtool steps that cannot do what they say.
steps_dir = fresh("steps")
F = os.path.join(steps_dir, "f.bin")
MISSING = os.path.join(steps_dir, "missing.bin")
for script, code, words in [
    (f"cut {MISSING} 5", 1, ["cut", os.strerror(errno.ENOENT)]),
    (f"cut {F} -5", 2, ["-5", "0 to"]),
    (f"cut {steps_dir} 5", 1, [os.strerror(errno.EISDIR)]),
    ("image 100000 100000", 1, ["100000x100000", "cannot be held"]),
    ("image 30 20; image 100000 100000", 1, ["cannot be held", "image 30x20"]),
    ("image 30 20; layer 100000 100000 0 0", 1, ["cannot be held", "layers 1 current 0"]),
    ("image -5 4", 2, ["-5"]),
    ("image 30 20; current 99", 1, ["no layer 99", "1 layer"]),
    ("image 30 20; layer 5 5 1 1; current -1", 1, ["no layer -1", "2 layers, 0 to 1", "current 1"]),
    ("image 30 20; remove 7", 1, ["no layer 7", "layers 1 current 0"]),
]:
    with open(F, "wb") as f:
        f.write(OLD)
    r = subprocess.run([VIEWTOOL, "steps", script], capture_output=True)
    out = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
    failed = [line for line in out.splitlines() if "error" in line or line.startswith("viewtool:")]
    expect(r.returncode == code and len(failed) == 1 and all(w in failed[0] for w in words),
           f"viewtool steps '{script}': exit {r.returncode} (want {code}), one line with {words}: {out[-600:]!r}")
    expect(read(F) == OLD and sorted(os.listdir(steps_dir)) == ["f.bin"],
           f"viewtool steps '{script}': nothing touched: {sorted(os.listdir(steps_dir))}")
# A FIFO is no file to cut: refused at once, not waited on for a writer.
fifo = os.path.join(work, "cut.fifo")
os.mkfifo(fifo)
try:
    r = subprocess.run([VIEWTOOL, "steps", f"cut {fifo} 5"], capture_output=True, timeout=120)
    out = r.stdout.decode(errors="replace")
    expect(r.returncode == 1 and fifo in out and os.strerror(errno.ESPIPE) in out,
           f"viewtool cut of a FIFO: {r.returncode} {r.stdout[-300:]!r}")
except subprocess.TimeoutExpired:
    expect(False, "viewtool cut of a FIFO waits for a writer")
# A cut that can be done is, and one past the file's end leaves it as it is.
r = subprocess.run([VIEWTOOL, "steps", f"cut {F} 100; cut {F} 5000"], capture_output=True)
expect(r.returncode == 0 and read(F) == OLD[:100], f"viewtool cut: {r.returncode} {len(read(F))}")
with open(F, "wb") as f:
    f.write(OLD)
r = subprocess.run([VIEWTOOL, "steps", f"cut {F} 10000"], capture_output=True, preexec_fn=limited)
expect(r.returncode == 1 and read(F) == OLD and os.strerror(errno.EFBIG) in r.stdout.decode(errors="replace"),
       f"viewtool cut, file size limit: the old bytes stay: {r.returncode} {r.stdout[-300:]!r}")

# What a tool prints reaches its standard output, or the tool says it did not and exits 1: a
# full device, and a file past the size limit (the signal at its default, as "ulimit -f"
# leaves it). Each command prints more than that limit; to a pipe it works.
PRINTED_LIMIT = 16


def printed_limited():
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (PRINTED_LIMIT, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))



JPG = os.path.join(work, "photo.jpg")
Image.open(PHOTO).save(JPG, quality=90, exif=Image.Exif())
RECIPE = os.path.join(work, "printed.json")
with open(RECIPE, "w") as f:
    f.write('[{"id": "colorcorrection", "red": 25, "green": 5, "blue": -20}]')
PRINTERS = [
    ("ieconv info", [os.path.join(TOOLS, "ieconv"), "info", PHOTO]),
    ("dnmeta exif", [os.path.join(TOOLS, "dnmeta"), "exif", JPG]),
    ("viewtool steps", [VIEWTOOL, "steps", "; ".join(["image 40 30"] * 60)]),
    ("fxapply --recipe-rewrite", [FXAPPLY, "--recipe-rewrite", RECIPE]),
    ("vfs-cat", [os.path.join(TOOLS, "vfs-cat"), PHOTO]),
    ("rastertool --help", [os.path.join(TOOLS, "rastertool"), "--help"]),
    ("sdftool --help", [SDFTOOL, "--help"]),
]
for name, command in PRINTERS:
    r = subprocess.run(command, capture_output=True)
    expect(r.returncode == 0 and len(r.stdout) > PRINTED_LIMIT,
           f"{name}: prints {len(r.stdout)} bytes, exit {r.returncode}: {r.stderr[-300:]!r}")
    with open("/dev/full", "wb") as full:
        r = subprocess.run(command, stdout=full, stderr=subprocess.PIPE)
    one_line(name, "standard output on /dev/full", r, "standard output: " + os.strerror(errno.ENOSPC))
    out = os.path.join(work, "printed.txt")
    with open(out, "wb") as f:
        r = subprocess.run(command, stdout=f, stderr=subprocess.PIPE, preexec_fn=printed_limited)
    one_line(name, "standard output past the file size limit", r, "standard output: " + os.strerror(errno.EFBIG))

if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
