"""Maker notes carried through the imaging library's EXIF block (read from a JPEG and written
again by ieconv -exif), against exiftool -MakerNotes:all (see metadata_makernotes.sh).
Argument: ieconv."""
import os
import struct
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures, makernote_tags as read_all, run, scratch_folder  # noqa: E402

tool = sys.argv[1]
work = scratch_folder("metadata_makernotes_")
os.chdir(work)
EXIFTOOL = "/usr/bin/exiftool"

# One row per layout: name, Make, signature, header kind ("none": the directory follows the
# signature, "tiff": an 8-byte TIFF header follows it, "ifdoffset": a 4-byte offset of the
# directory follows it), the note's byte order (None: the EXIF block's), and the origin of
# its offsets ("exif": the EXIF block's TIFF header, "note": the note's first byte, "hdr":
# the note's own TIFF header).
KNOWN = [
    ("sony-cam", "SONY", b"SONY CAM \0\0\0", "none", None, "exif"),
    ("sony-dsc", "SONY", b"SONY DSC \0\0\0", "none", None, "exif"),
    ("nikon3", "NIKON CORPORATION", b"Nikon\0\x02\x10\0\0", "tiff", None, "hdr"),
    ("casio2", "CASIO COMPUTER CO.,LTD.", b"QVC\0\0\0", "none", ">", "exif"),
    ("epson", "SEIKO EPSON CORP.", b"EPSON\0\x01\0", "none", None, "exif"),
    ("nikon1", "NIKON", b"Nikon\0\x01\0", "none", "<", "exif"),
    ("panasonic", "Panasonic", b"Panasonic\0\0\0", "none", None, "exif"),
    ("fujifilm", "FUJIFILM", b"FUJIFILM", "ifdoffset", "<", "note"),
    ("leica", "LEICA", b"LEICA\0\0\0", "none", None, "exif"),
    ("olympus1", "OLYMPUS OPTICAL CO.,LTD", b"OLYMP\0\x02\0", "none", None, "exif"),
]
# Layouts the library's maker-note table does not know: carried as the bytes they were,
# back at their offset in a JPEG, their offsets moved along where the header tells their
# origin (Sigma's count from the EXIF base) when they must move.
UNKNOWN = [
    ("olympus2", "OLYMPUS CORPORATION", b"OLYMPUS\0II\x03\0", "none", "<", "note"),
    ("pentax5", "PENTAX", b"PENTAX \0II", "none", "<", "note"),
    ("nikon3-0200", "NIKON CORPORATION", b"Nikon\0\x02\x00\0\0", "tiff", None, "hdr"),
    ("sigma", "SIGMA", b"SIGMA\0\0\0\x01\0", "none", None, "exif"),
]


def note(sig, kind, e, base, note_at):
    """The note: 0x7001 SHORT 4660 in the entry, 0x7002 three LONGs and 0x7003 a text out of
    line (5 bytes: the next value starts at an odd place in the note)."""
    b = bytearray(sig)
    hdr = 0
    if kind == "tiff":
        hdr = len(sig)
        b += (b"II*\0" if e == "<" else b"MM\0*") + struct.pack(e + "I", 8)
    elif kind == "ifdoffset":
        b += struct.pack("<I", len(sig) + 4)
    n = 4
    values_at = len(b) + 2 + 12 * n + 4

    def pos(place):
        return {"hdr": place - hdr, "note": place, "exif": place + note_at}[base]

    b += struct.pack(e + "H", n)
    b += struct.pack(e + "HHI", 0x7001, 3, 1) + struct.pack(e + "HH", 4660, 0)
    b += struct.pack(e + "HHII", 0x7002, 4, 3, pos(values_at))
    b += struct.pack(e + "HHII", 0x7003, 2, 5, pos(values_at + 12))
    b += struct.pack(e + "HHII", 0x7004, 7, 6, pos(values_at + 18))
    b += b"\0\0\0\0" + struct.pack(e + "3I", 7, 4000000000, 12) + b"Camr\0" + b"\0" + b"\x01\x02\x03\x04\x05\x06"
    return bytes(b)


def exif_block(make, e, note_at, mk, image=False):
    """A camera-like EXIF block: IFD0 (Make, Model, the EXIF pointer), the EXIF IFD (version,
    date, exposure, F-number, maker note); the note at note_at, zeros before it. With image,
    a TIFF file: IFD0 also describes an 8 x 4 gray strip that follows the note."""
    make_b, model_b = make.encode() + b"\0", b"Model 1\0"
    date_b = b"2021:05:06 07:08:09\0"
    ifd0 = 8
    n0 = 12 if image else 3
    make_at = ifd0 + 2 + n0 * 12 + 4
    model_at = make_at + len(make_b) + (len(make_b) & 1)
    exif_at = model_at + len(model_b)
    vals = exif_at + 2 + 5 * 12 + 4
    mk_bytes = mk(note_at)
    assert note_at >= vals + 20 + 16 and note_at % 2 == 0
    strip_at = note_at + len(mk_bytes) + (len(mk_bytes) & 1)
    entries = [struct.pack(e + "HHII", 271, 2, len(make_b), make_at),
               struct.pack(e + "HHII", 272, 2, len(model_b), model_at),
               struct.pack(e + "HHII", 34665, 4, 1, exif_at)]
    if image:
        short = lambda tag, v: struct.pack(e + "HHIHH", tag, 3, 1, v, 0)
        entries += [short(256, 8), short(257, 4), short(258, 8), short(259, 1), short(262, 1),
                    struct.pack(e + "HHII", 273, 4, 1, strip_at), short(277, 1), short(278, 4),
                    struct.pack(e + "HHII", 279, 4, 1, 32)]
    entries.sort(key=lambda b: struct.unpack(e + "H", b[:2])[0])
    out = bytearray((b"II*\0" if e == "<" else b"MM\0*") + struct.pack(e + "I", ifd0))
    out += struct.pack(e + "H", n0) + b"".join(entries) + b"\0\0\0\0"
    out += make_b + b"\0" * (len(make_b) & 1) + model_b
    out += struct.pack(e + "H", 5)
    out += struct.pack(e + "HHI", 0x829A, 5, 1) + struct.pack(e + "I", vals + 20)
    out += struct.pack(e + "HHI", 0x829D, 5, 1) + struct.pack(e + "I", vals + 28)
    out += struct.pack(e + "HHI", 0x9000, 7, 4) + b"0230"
    out += struct.pack(e + "HHII", 0x9003, 2, len(date_b), vals)
    out += struct.pack(e + "HHII", 0x927C, 7, len(mk_bytes), note_at) + b"\0\0\0\0"
    out += date_b + struct.pack(e + "2I", 1, 250) + struct.pack(e + "2I", 28, 10)
    out += b"\0" * (note_at - len(out)) + mk_bytes
    if image:
        out += b"\0" * (strip_at - len(out)) + bytes(range(0, 256, 8))
    return bytes(out)


def jpeg_with(block, path):
    seg = b"Exif\0\0" + block
    data = open("base.jpg", "rb").read()
    open(path, "wb").write(data[:2] + b"\xff\xe1" + struct.pack(">H", len(seg) + 2) + seg + data[2:])


Image.new("RGB", (32, 24), (90, 140, 200)).save("base.jpg", quality=90)

# Near: the note right behind the EXIF values (before the place the library's own layout
# reaches); far: behind a gap, where a note whose offsets count from the EXIF base stays.
cases = []
for rows, known in ((KNOWN, True), (UNKNOWN, False)):
    for name, make, sig, kind, order, base in rows:
        for file_order in ("<", ">"):
            for where, note_at in (("near", 320), ("far", 1200)):
                cases.append((name, make, sig, kind, order or file_order, base, file_order, where, note_at, known))


checks = []


def convert(tag, src, out, *args, format_changes=False):
    r = run(tool, *args, src, out, check=False)
    expect(r.returncode == 0, f"{tag}: ieconv {' '.join(args)} failed: {r.stderr.decode()[:200]}")
    if r.returncode == 0:
        checks.append((tag, src, out, format_changes))


for name, make, sig, kind, e, base, file_order, where, note_at, known in cases:
    tag = f"{name}-{'le' if file_order == '<' else 'be'}-{where}"
    mk = lambda at: note(sig, kind, e, base, at)  # noqa: E731
    # The EXIF block of a JPEG read and written again.
    jpeg_with(exif_block(make, file_order, note_at, mk), tag + ".jpg")
    convert(tag, tag + ".jpg", tag + ".out.jpg", "-exif")
    # A TIFF's EXIF read by the TIFF reader, written into a JPEG and into a TIFF (where the
    # picture comes first: a note whose offsets count from the EXIF base cannot stay).
    if where == "far":
        open(tag + ".tif", "wb").write(exif_block(make, file_order, note_at, mk, image=True))
        convert(tag + " tif>jpg", tag + ".tif", tag + ".tif.jpg", "-io", format_changes=True)
        convert(tag + " tif>tif", tag + ".tif", tag + ".out.tif", "-io")

found = read_all(sorted({f for c in checks for f in c[1:3]}))
for tag, src, out, format_changes in checks:
    (before, had), (after, has) = found.get(src, ({}, set())), found.get(out, ({}, set()))
    expect({"0x7001", "0x7002", "0x7003", "0x7004"} <= {k[-6:].lower() for k in before},
           f"{tag}: exiftool does not read the fixture's note: {before}")
    expect(after == before, f"{tag}: maker note differs: before {sorted(before.items())} after {sorted(after.items())}")
    added = has - had
    if format_changes:  # a JPEG asks for tags a TIFF does not: only the maker note's count
        added = {w for w in added if "aker" in w}
    expect(not added, f"{tag}: new validation warnings: {sorted(added)}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("metadata_makernotes: ok")
