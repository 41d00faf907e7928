"""Maker notes at a base other than the start of the block, loaded and saved again by the
metadata library (`dnmeta exif-edit`), against exiftool -MakerNotes:all (see
metadata_makernotes_base.sh). Arguments: dnmeta, and optionally a folder that receives the
small fixtures (the seeds of the EXIF fuzz target)."""
import os
import struct
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, makernote_tags as read_all, run, scratch_folder  # noqa: E402

DNMETA = sys.argv[1]
SEEDS = sys.argv[2] if len(sys.argv) > 2 else ""
EXIFTOOL = "/usr/bin/exiftool"

# One row per layout of the library's maker-note table: name, Make, Model, the note's
# header, "tiff" when an 8-byte TIFF header follows it, the note's byte order (None: the
# file's), and the origin of its value offsets ("exif": the EXIF TIFF header, "note": the
# note's first byte, "hdr": the note's own TIFF header).
LAYOUTS = [
    ("canon", "Canon", "Canon EOS 5D", b"", False, "<", "exif"),
    ("casio", "CASIO", "QV-3000", b"", False, None, "exif"),
    ("konica", "KONICA MINOLTA", "DiMAGE A2", b"", False, None, "exif"),
    ("nikon2", "NIKON", "E990", b"", False, None, "exif"),
    ("pentax", "PENTAX Corporation", "PENTAX K10D", b"AOC\0MM", False, ">", "exif"),
    ("sony", "SONY", "DSLR-A700", b"SONY DSC \0\0\0", False, "<", "exif"),
    ("nikon1", "NIKON", "E900", b"Nikon\0\x01\0", False, "<", "exif"),
    ("nikon3", "NIKON CORPORATION", "NIKON D70", b"Nikon\0\x02\x10\0\0", True, None, "hdr"),
    ("panasonic", "Panasonic", "DMC-FZ30", b"Panasonic\0\0\0", False, "<", "exif"),
    ("casio2", "CASIO COMPUTER CO.,LTD.", "EX-Z750", b"QVC\0\0\0", False, ">", "exif"),
    ("apple", "Apple", "iPhone 6", b"Apple iOS\0\0\x01MM", False, ">", "note"),
]


def note(sig, tiff_header, e, origin, note_at):
    """The note: 0x7001 SHORT in its entry; 0x7002 three LONGs, 0x7003 a 5-byte text and
    0x7004 six bytes out of line (the text leaves the next value at an odd place)."""
    b = bytearray(sig)
    hdr = 0
    if tiff_header:
        hdr = len(sig)
        b += (b"II*\0" if e == "<" else b"MM\0*") + struct.pack(e + "I", 8)
    values_at = len(b) + 2 + 12 * 4 + 4

    def pos(place):
        return {"hdr": place - hdr, "note": place, "exif": place + note_at}[origin]

    b += struct.pack(e + "H", 4)
    b += struct.pack(e + "HHI", 0x7001, 3, 1) + struct.pack(e + "HH", 4660, 0)
    b += struct.pack(e + "HHII", 0x7002, 4, 3, pos(values_at))
    b += struct.pack(e + "HHII", 0x7003, 2, 5, pos(values_at + 12))
    b += struct.pack(e + "HHII", 0x7004, 7, 6, pos(values_at + 18))
    b += b"\0\0\0\0" + struct.pack(e + "3I", 7, 4000000000, 12) + b"Camr\0" + b"\0" + bytes(range(1, 7))
    return bytes(b)


def tiff(make, model, e, mk, strip_len=0, note_at=None):
    """IFD0 (Make, Model, the EXIF pointer; with strip_len an 8-bit gray strip 64 pixels
    wide), the EXIF directory (exposure, version, maker note). The note lies right behind the
    EXIF values, or at note_at, or behind the strip."""
    make_b, model_b = make.encode() + b"\0", model.encode() + b"\0"
    short = lambda tag, v: struct.pack(e + "HHIHH", tag, 3, 1, v, 0)  # noqa: E731
    n0 = 12 if strip_len else 3
    make_at = 8 + 2 + n0 * 12 + 4
    model_at = make_at + len(make_b) + (len(make_b) & 1)
    exif_at = model_at + len(model_b) + (len(model_b) & 1)
    vals = exif_at + 2 + 3 * 12 + 4
    after = vals + 8
    if strip_len and note_at is None:
        strip_at, note_at = after, after + strip_len
    else:
        note_at = note_at or after
        strip_at = note_at + len(mk(note_at))
        strip_at += strip_at & 1
    mk_bytes = mk(note_at)
    entries = [struct.pack(e + "HHII", 271, 2, len(make_b), make_at),
               struct.pack(e + "HHII", 272, 2, len(model_b), model_at),
               struct.pack(e + "HHII", 34665, 4, 1, exif_at)]
    if strip_len:
        rows = strip_len // 64
        entries += [short(256, 64), short(257, rows), short(258, 8), short(259, 1), short(262, 1),
                    struct.pack(e + "HHII", 273, 4, 1, strip_at), short(277, 1), short(278, rows),
                    struct.pack(e + "HHII", 279, 4, 1, strip_len)]
    entries.sort(key=lambda x: struct.unpack(e + "H", x[:2])[0])
    out = bytearray((b"II*\0" if e == "<" else b"MM\0*") + struct.pack(e + "I", 8))
    out += struct.pack(e + "H", n0) + b"".join(entries) + b"\0\0\0\0"
    out += make_b + b"\0" * (len(make_b) & 1) + model_b + b"\0" * (len(model_b) & 1)
    out += struct.pack(e + "H", 3)
    out += struct.pack(e + "HHII", 0x829A, 5, 1, vals)
    out += struct.pack(e + "HHI", 0x9000, 7, 4) + b"0230"
    out += struct.pack(e + "HHII", 0x927C, 7, len(mk_bytes), note_at) + b"\0\0\0\0"
    out += struct.pack(e + "2I", 1, 250)
    parts = sorted([(note_at, mk_bytes)] + ([(strip_at, bytes((i * 7) & 255 for i in range(strip_len)))]
                                            if strip_len else []))
    for at, data in parts:
        out += b"\0" * (at - len(out)) + data
    return bytes(out)


def jpeg(block):
    seg = b"Exif\0\0" + block
    app2 = b"\xff\xe2" + struct.pack(">H", 40002) + b"ICC_PROFILE\0" + bytes(40000 - 12)
    body = open("base.jpg", "rb").read()
    return body[:2] + app2 + b"\xff\xe1" + struct.pack(">H", len(seg) + 2) + seg + body[2:]


def psd(block):
    data = open("base.psd", "rb").read()
    colour = struct.unpack(">I", data[26:30])[0]
    res_at = 30 + colour
    length = struct.unpack(">I", data[res_at:res_at + 4])[0]
    filler = b"8BIM" + struct.pack(">H", 0x0FA0) + b"\0\0" + struct.pack(">I", 3000) + bytes(3000)
    exif = b"8BIM" + struct.pack(">H", 0x0422) + b"\0\0" + struct.pack(">I", len(block)) + block
    exif += b"\0" * (len(block) & 1)
    res = filler + data[res_at + 4:res_at + 4 + length] + exif
    return data[:res_at] + struct.pack(">I", len(res)) + res + data[res_at + 4 + length:]


def main():
    work = scratch_folder("metadata_makernotes_base_")
    os.chdir(work)
    Image.new("RGB", (32, 24), (90, 140, 200)).save("base.jpg", quality=90)
    run("/usr/bin/convert", "-size", "16x16", "xc:red", "base.psd")
    cases = []
    for name, make, model, sig, tiff_header, order, origin in LAYOUTS:
        for fo in "<>":
            e = order or fo
            mk = lambda at, sig=sig, t=tiff_header, e=e, o=origin: note(sig, t, e, o, at)  # noqa: E731
            tag = f"{name}-{'le' if fo == '<' else 'be'}"
            files = {
                # The file is the TIFF: the note right behind the EXIF values, where the
                # rewritten directories want to go, or behind 70 KB of picture.
                "near.tif": tiff(make, model, fo, mk, strip_len=256),
                "far.tif": tiff(make, model, fo, mk, strip_len=70 * 1024),
                "app1.jpg": jpeg(tiff(make, model, fo, mk, note_at=1200)),
                "res.psd": psd(tiff(make, model, fo, mk, note_at=1200)),
            }
            for kind, data in files.items():
                src = f"{tag}-{kind}"
                open(src, "wb").write(data)
                cases.append((src, "out-" + src))
                if SEEDS and len(data) < 8192:
                    open(os.path.join(SEEDS, "makernote_base_" + src), "wb").write(data)
    for src, out in cases:
        r = run(DNMETA, "exif-edit", src, out, "Software=Plenwick", check=False)
        expect(r.returncode == 0, f"{src}: dnmeta exif-edit failed: {r.stderr.decode(errors='replace')[:200]}")
    found = read_all([f for c in cases for f in c if os.path.exists(f)])
    for src, out in cases:
        (before, had), (after, has) = found.get(src, ({}, set())), found.get(out, ({}, set()))
        expect({"0x7001", "0x7002", "0x7003", "0x7004"} <= {k[-6:].lower() for k in before},
               f"{src}: exiftool does not read the fixture's note: {before}")
        expect(after == before, f"{src}: maker note differs: before {sorted(before.items())} after {sorted(after.items())}")
        expect(not {w for w in has - had if "aker" in w}, f"{src}: new maker-note warnings: {sorted(has - had)}")
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print(f"metadata_makernotes_base: {len(cases)} files ok")


main()
