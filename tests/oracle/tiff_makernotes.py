"""Maker notes of each known layout, read by ieconv -tags -makernote, against exiftool (see
tiff_makernotes.sh)."""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures, run, scratch_folder  # noqa: E402

build = os.path.abspath(sys.argv[1])
ieconv = os.path.join(build, "tools", "ieconv")
work = scratch_folder("tiff_makernotes_")
os.chdir(work)

# One row per layout: make, signature, header kind (none, tiff, ifdoffset), byte order of
# the note (None: the file's), offsets base ("abs" file positions, "note" from the note's
# start, "hdr" from the note's own TIFF header).
ROWS = [
    ("SONY", b"SONY DSC \0\0\0", "none", None, "abs"),
    ("NIKON CORPORATION", b"Nikon\0\x02\x10\0\0", "tiff", "<", "hdr"),
    ("NIKON CORPORATION", b"Nikon\0\x02\x10\0\0", "tiff", ">", "hdr"),
    ("CASIO", b"QVC\0\0\0", "none", ">", "abs"),
    ("Panasonic", b"Panasonic\0\0\0", "none", None, "abs"),
    ("FUJIFILM", b"FUJIFILM", "ifdoffset", "<", "note"),
]


def note(sig, kind, e, base, note_pos):
    """The note's bytes: tags 0x7001 SHORT 4660, 0x7002 LONG x3 out of line, 0x7003 ASCII."""
    b = bytearray(sig)
    hdr = 0
    if kind == "tiff":
        hdr = len(sig)
        b += (b"II*\0" if e == "<" else b"MM\0*") + struct.pack(e + "I", 8)
    elif kind == "ifdoffset":
        b += struct.pack("<I", len(sig) + 4)
    ifd = len(b)
    n = 3
    values_at = ifd + 2 + 12 * n + 4
    longs = struct.pack(e + "3I", 7, 4000000000, 12)
    text = b"Hello\0"

    def pos(place):
        return place - hdr if base == "hdr" else place if base == "note" else place + note_pos

    b += struct.pack(e + "H", n)
    b += struct.pack(e + "HHI", 0x7001, 3, 1) + struct.pack(e + "HH", 4660, 0)
    b += struct.pack(e + "HHII", 0x7002, 4, 3, pos(values_at))
    b += struct.pack(e + "HHII", 0x7003, 2, 6, pos(values_at + 12))
    b += b"\0\0\0\0" + longs + text
    return bytes(b)


def tiff(make, mk, e):
    """A little TIFF: IFD0 (Make, EXIF pointer), the EXIF IFD with the maker note."""
    make_b = make.encode() + b"\0"
    # Layout: header 8, IFD0 at 8 (2 entries), make text, EXIF IFD, note.
    ifd0 = 8
    make_at = ifd0 + 2 + 24 + 4
    exif_at = make_at + len(make_b) + (len(make_b) & 1)
    note_at = exif_at + 2 + 12 + 4
    data = mk(note_at)
    out = bytearray((b"II*\0" if e == "<" else b"MM\0*") + struct.pack(e + "I", ifd0))
    out += struct.pack(e + "H", 2)
    out += struct.pack(e + "HHII", 271, 2, len(make_b), make_at)
    out += struct.pack(e + "HHII", 34665, 4, 1, exif_at)
    out += b"\0\0\0\0" + make_b + b"\0" * (len(make_b) & 1)
    out += struct.pack(e + "H", 1) + struct.pack(e + "HHII", 37500, 7, len(data), note_at) + b"\0\0\0\0"
    out += data
    return bytes(out)


def exiftool_tags(path):
    r = run("/usr/bin/exiftool", "-a", "-u", "-n", "-H", "-MakerNotes:all", path).stdout.decode()
    tags = {}
    for line in r.splitlines():
        m = re.match(r"\s*0x([0-9a-f]{4}) .*?: (.*)$", line)
        if m:
            tags[int(m.group(1), 16)] = m.group(2).strip()
    return tags


def our_tags(path):
    r = run(ieconv, "-tags", path, "-makernote").stdout.decode("latin-1")
    tags = {}
    for line in r.splitlines():
        m = re.match(r"^(\d+) \(0x[0-9a-f]+\) \w+ \(\d+\) \d+<(.*)>$", line)
        if m:
            v = m.group(2)
            tags[int(m.group(1))] = v[:-2] if v.endswith("\\0") else v
    return tags


for i, (make, sig, kind, order, base) in enumerate(ROWS):
    for file_order in ("<", ">"):
        e = order or file_order
        path = f"note{i}_{'le' if file_order == '<' else 'be'}.tif"
        open(path, "wb").write(tiff(make, lambda at: note(sig, kind, e, base, at), file_order))
        theirs, ours = exiftool_tags(path), our_tags(path)
        for tag in (0x7001, 0x7002, 0x7003):
            expect(tag in theirs, f"{path}: exiftool does not list 0x{tag:04x}: {theirs}")
            expect(ours.get(tag) == theirs.get(tag), f"{path} 0x{tag:04x}: ours {ours.get(tag)!r} exiftool {theirs.get(tag)!r}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("tiff_makernotes: ok")
