"""Camera-like JPEGs re-saved by the image library and edited in place by the metadata
library, against exiftool (see metadata_camera_exif.sh). Arguments: ieconv, dnmeta."""
import io
import os
import shutil
import struct
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera_exif import MAKERS, MARK, jpeg_with_exif, make_block, segments  # noqa: E402
from oracle_common import exiftool_tags, expect, failures, run, scratch_folder  # noqa: E402

IECONV, DNMETA = sys.argv[1], sys.argv[2]
EXIFTOOL = "/usr/bin/exiftool"
work = scratch_folder("metadata_camera_exif_")
os.chdir(work)

GROUPS = ("IFD0", "ExifIFD", "InteropIFD", "GPS", "IFD1")


def read_tags(paths):
    """{path: ({group:tag: value}, warnings)} of every EXIF and maker-note tag, numbers as
    numbers, in one exiftool run."""
    return exiftool_tags(paths, "-EXIF:all", "-MakerNotes:all", "-SPIFF:all", "-File:ImageWidth")


def thumbnail(path):
    return run(EXIFTOOL, "-b", "-ThumbnailImage", path, check=False).stdout


buf = io.BytesIO()
Image.new("RGB", (64, 48), (90, 140, 200)).save(buf, "JPEG", quality=90)
BASE = buf.getvalue()
buf = io.BytesIO()
Image.new("RGB", (160, 120), (200, 40, 40)).save(buf, "JPEG", quality=80)
THUMB = buf.getvalue()

# SPIFF files lead with their header (APP8) instead of JFIF's APP0: 48 x 64, YCbCr.
SPIFF = b"SPIFF\0" + bytes([1, 0, 0, 3]) + struct.pack(">II", 48, 64) + bytes([3, 8, 5, 1]) + struct.pack(">II", 72, 72)
no_jfif = BASE[:2] + BASE[2 + 2 + struct.unpack(">H", BASE[4:6])[0]:]

# name: (maker, block options, JPEG builder)
FILES = {}
for maker in MAKERS:
    for e in "<>":
        order = "le" if e == "<" else "be"
        FILES[f"{maker}-{order}"] = (maker, e, {"thumbnail": THUMB}, None)
# A phone's latitude without its reference; user comments of each code.
FILES["noref-le"] = ("apple", "<", {"thumbnail": THUMB, "gps_ref": False}, None)
FILES["comment-ascii-be"] = ("sony", ">", {"thumbnail": THUMB, "user_comment": b"ASCII\0\0\0Holiday"}, None)
FILES["comment-zeros-le"] = ("canon", "<", {"thumbnail": THUMB, "user_comment": b"\0" * 40}, None)
FILES["comment-unicode-be"] = ("nikon3", ">", {"thumbnail": THUMB, "user_comment": b"UNICODE\0" + "Día".encode("utf-16-be")}, None)
# IFD1 whose JPEG is cut short, or no JPEG at all.
FILES["thumb-cut-be"] = ("nikon3", ">", {"thumbnail": THUMB[:len(THUMB) // 2]}, None)
FILES["thumb-garbage-le"] = ("olympus1", "<", {"thumbnail": bytes(range(256)) * 2}, None)
# A note behind a gap: where it stays, the block is laid out around it.
FILES["far-canon-le"] = ("canon", "<", {"thumbnail": THUMB, "note_gap": 3000}, None)
# A SPIFF header first, the EXIF segment behind it.
FILES["spiff-le"] = ("olympus1", "<", {"thumbnail": THUMB}, "spiff")

for name, (maker, e, opts, kind) in FILES.items():
    block, _ = make_block(maker, e, **opts)
    if kind == "spiff":
        data = jpeg_with_exif(no_jfif, block, first=[(0xE8, SPIFF)])
    else:
        data = jpeg_with_exif(BASE, block)
    open(name + ".jpg", "wb").write(data)

checks = []  # (name, source, result, the tags the edit sets)
for name in FILES:
    src = name + ".jpg"
    r = run(IECONV, "-exif", src, name + ".ie.jpg", check=False)
    expect(r.returncode == 0, f"{name}: ieconv -exif failed: {r.stderr.decode()[:200]}")
    if r.returncode == 0:
        checks.append((name + " ieconv", src, name + ".ie.jpg", {}))
    # In place: the file is both source and result.
    edited = name + ".dn.jpg"
    shutil.copyfile(src, edited)
    r = run(DNMETA, "exif-edit", edited, edited, "ImageDescription=Edited", check=False)
    expect(r.returncode == 0, f"{name}: dnmeta exif-edit failed: {r.stderr.decode()[:200]}")
    if r.returncode == 0:
        checks.append((name + " dnmeta", src, edited, {"IFD0:ImageDescription": "Edited"}))

found = read_tags(sorted({p for c in checks for p in c[1:3]}))
for tag, src, out, edits in checks:
    (before, had), (after, has) = found.get(src, ({}, set())), found.get(out, ({}, set()))
    # The fixture's note reads as built: values that lie out of line (its text, three LONGs
    # or a RATIONAL) come out right only from the right origin.
    note_values = [v for k, v in before.items() if k.split(":")[0] not in GROUPS + ("File", "SPIFF")]
    expect(any(MARK[:-1].decode() in v or v in ("7 4000000000 12", "1.5") for v in note_values),
           f"{tag}: exiftool does not read the fixture's maker note: {note_values}")
    expect(any(k.startswith("IFD1:") for k in before), f"{tag}: the fixture has no IFD1")
    want = dict(before)
    want.update(edits)
    # Where a layout puts the thumbnail is its own business.
    diff = sorted(k for k in set(want) | set(after) if want.get(k) != after.get(k) and k != "IFD1:ThumbnailOffset")
    expect(not diff, f"{tag}: values differ: " + "; ".join(f"{k}: {want.get(k)!r} -> {after.get(k)!r}" for k in diff[:12]))
    expect(thumbnail(src) == thumbnail(out), f"{tag}: the thumbnail's bytes changed")
    expect(not has - had, f"{tag}: new validation warnings: {sorted(has - had)}")
    if tag.endswith("dnmeta"):
        # Every segment stays where it was; only the EXIF segment's content changes.
        a, b = segments(open(src, "rb").read()), segments(open(out, "rb").read())
        expect([m for m, _, _ in a] == [m for m, _, _ in b], f"{tag}: segment order {[hex(m) for m, _, _ in a]} -> "
               f"{[hex(m) for m, _, _ in b]}")
        expect([p for m, _, p in a if m != 0xE1] == [p for m, _, p in b if m != 0xE1], f"{tag}: a segment changed")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print(f"metadata_camera_exif: {len(checks)} saves ok")
