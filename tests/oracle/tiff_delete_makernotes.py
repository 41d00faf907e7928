"""Deleting a page of a TIFF whose kept page has a maker note (see tiff_delete_makernotes.sh).
Argument: ieconv."""
import os
import shutil
import struct
import sys

from PIL import Image, ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera_exif import (MAKERS, MARK, Writer, cr2_file, cr2_raw, make_block, note_ifd, pack,  # noqa: E402
                         read_ifd, segments, tiff_with_exif)
from oracle_common import exiftool_tags, expect, failures, makernote_tags, run, scratch_folder, tiff_pages  # noqa: E402

IECONV = sys.argv[1]
CAMERAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cameras")
work = scratch_folder("tiff_delete_makernotes_")
os.chdir(work)


pages = tiff_pages("pil-le.tif", "pil-be.tif")

cases = []  # (name, the page kept with the note, its index after the deletion)


def delete(name, data, note_page, delete_page):
    open(name + ".tif", "wb").write(data)
    shutil.copyfile(name + ".tif", name + ".out.tif")
    r = run(IECONV, "-delete", str(delete_page), name + ".out.tif", check=False)
    expect(r.returncode == 0, f"{name}: ieconv -delete failed: {r.stderr.decode()[:200]}")
    cases.append((name, note_page, note_page - (delete_page < note_page)))


for maker in MAKERS:
    for order in ("le", "be"):
        for note_page, delete_page in ((0, 1), (1, 0), (2, 1)):
            data, _ = tiff_with_exif(open(f"pil-{order}.tif", "rb").read(), note_page, maker)
            delete(f"{maker}-{order}-p{note_page}-d{delete_page}", data, note_page, delete_page)
made_by_hand = len(cases)


# ---- Maker notes of three more layouts, whose offsets count from the EXIF header, from
# camera files and built by hand:
# - a "JVC " header in front of the directory;
# - Olympus' E-1 sub-directories (Equipment, CameraSettings, ...) stored as UNDEFINED blobs
#   behind the "OLYMP" 00 02 00 header; the CameraSettings hold the start of a preview
#   that lies in the note (a LONG counted from the EXIF header too);
# - Ricoh's 0x2001 blob: "[Ricoh Camera Info]" 00, then a big-endian directory.

def u32(e, b, at):
    return struct.unpack(e + "I", b[at:at + 4])[0]


def transplant(block, pages_data, note_page):
    """A three-page TIFF that starts with the EXIF block's bytes (so that every offset in it,
    the maker note's among them, stays right), followed by the pages of pages_data (a TIFF
    of the block's byte order) copied with their strips; the page note_page gets the block's
    EXIF and GPS directories and its Make and Model."""
    e = "<" if block[:2] == b"II" else ">"
    assert pages_data[:2] == block[:2]
    w = Writer(e)
    w.b = bytearray(block)
    ifd0, _ = read_ifd(block, u32(e, block, 4), e)
    carried = []
    for tag, typ, value in ifd0:
        if tag in (0x010F, 0x0110):
            carried.append((tag, typ, value))
        elif tag in (0x8769, 0x8825):
            carried.append((tag, 4, value[:4]))  # the directory stays where it is
    link, at, k = 4, u32(e, pages_data, 4), 0
    while at:
        entries, nxt = read_ifd(pages_data, at, e)
        d = {tag: (typ, value) for tag, typ, value in entries}
        fmt = {3: "H", 4: "I"}
        offs = struct.unpack(e + fmt[d[273][0]] * (len(d[273][1]) // (2 if d[273][0] == 3 else 4)), d[273][1])
        counts = struct.unpack(e + fmt[d[279][0]] * len(offs), d[279][1])
        moved = []
        for o, c in zip(offs, counts):
            moved.append(w.align())
            w.b += pages_data[o:o + c]
        entries = [x for x in entries if x[0] != 273] + [(273, 4, pack(e, 4, moved))]
        if k == note_page:
            entries += carried
        dir_at, _ = w.directory(entries)
        w.put32(link, dir_at)
        link, at, k = dir_at + 2 + 12 * len(entries), nxt, k + 1
    return bytes(w.b)


def camera_block(path):
    """The EXIF block (the bytes after "Exif" 00 00) of a camera JPEG."""
    data = open(path, "rb").read()
    return next(p[6:] for m, _, p in segments(data) if m == 0xE1 and p.startswith(b"Exif\0\0"))


def _jvc(at, e):
    return b"JVC " + note_ifd(e, [(0x0001, 3, pack(e, 3, [2])), (0x0002, 7, b"CPU1 2.00\0" + MARK),
                                  (0x0003, 3, pack(e, 3, [1]))], at, 4)


PREVIEW = b"\xff\xd8\xff\xdb" + bytes(range(40)) + b"\xff\xd9"


def _olympus_e1_blobs(at, e):
    """"OLYMP" 00 02 00, then the directory; its 0x2010 and 0x2020 values are UNDEFINED blobs
    that hold directories, every offset counted from the EXIF header (at is the note's
    place there). The CameraSettings' 0x0101 is the start of a preview lying in the note."""
    equipment = [(0x0000, 7, b"0100"), (0x0100, 2, b"E-1\0\0\0"), (0x0101, 2, MARK)]

    def blob(entries):
        def build(place):
            nested = note_ifd(e, entries(place), at, place)
            return nested, len(nested), place + at
        return build

    def settings(place):
        preview_at = place + 2 + 12 * 4 + 4  # right behind the directory
        return [(0x0000, 7, b"0100"), (0x0100, 4, pack(e, 4, [1])), (0x0101, 4, pack(e, 4, [preview_at + at])),
                (0x0102, 4, pack(e, 4, [len(PREVIEW)]))], PREVIEW

    def settings_blob(place):
        entries, tail = settings(place)
        nested = note_ifd(e, entries, at, place) + tail
        return nested, len(nested), place + at

    entries = [(0x0000, 7, b"0100"), (0x0200, 4, pack(e, 4, [0, 1, 2])), (0x0207, 2, b"D4040\0"),
               (0x2010, 7, blob(lambda place: equipment)), (0x2020, 7, settings_blob)]
    return b"OLYMP\0\x02\0" + note_ifd(e, entries, at, 8)


def _ricoh_subdir(at, e):
    """"Ricoh" 00 00 00, a big-endian directory whose 0x2001 blob is "[Ricoh Camera Info]" 00
    and a directory, offsets from the EXIF header."""
    be = ">"
    head = b"[Ricoh Camera Info]\0"

    def subdir(place):
        nested = note_ifd(be, [(0x0001, 3, pack(be, 3, [98, 90])), (0x0004, 2, b"2005:06:06\0"), (0x0005, 2, MARK)],
                          at, place + len(head))
        return head + nested, len(head) + len(nested), place + at

    entries = [(0x0001, 2, b"Rdc\0"), (0x0002, 2, b"Rev2219\0"), (0x0005, 7, bytes(range(16))), (0x2001, 7, subdir)]
    return b"Ricoh\0\0\0" + note_ifd(be, entries, at, 8)


MAKERS["jvc"] = ("JVC", "GR-DV500", _jvc, True)
MAKERS["olympus-e1-blobs"] = ("OLYMPUS OPTICAL CO.,LTD", "E-1", _olympus_e1_blobs, True)
MAKERS["ricoh-subdir"] = ("RICOH", "Caplio Pro G3", _ricoh_subdir, True)

blocks = {}
for sample in ("JVC", "OlympusE1", "Ricoh2"):
    path = os.path.join(CAMERAS, sample + ".jpg")
    expect(os.path.exists(path), f"no camera sample {path}")
    if os.path.exists(path):
        blocks[sample] = camera_block(path)
for maker in ("jvc", "olympus-e1-blobs", "ricoh-subdir"):
    for e in ("<", ">"):
        blocks[f"{maker}-{'le' if e == '<' else 'be'}"] = make_block(maker, e)[0]
for name, block in blocks.items():
    order = "le" if block[:2] == b"II" else "be"
    for note_page, delete_page in ((1, 0), (2, 0), (2, 1), (0, 2)):
        data = transplant(block, open(f"pil-{order}.tif", "rb").read(), note_page)
        delete(f"{name}-p{note_page}-d{delete_page}", data, note_page, delete_page)

found = makernote_tags([f"{n}.tif" for n, _, _ in cases] + [f"{n}.out.tif" for n, _, _ in cases])
for i, (name, page, kept_as) in enumerate(cases):
    (before, had), (after, has) = found.get(name + ".tif", ({}, set())), found.get(name + ".out.tif", ({}, set()))
    if i < made_by_hand:
        expect(any(MARK[:-1].decode() in v or v in ("7 4000000000 12", "1.5") for v in before.values()),
               f"{name}: exiftool does not read the fixture's maker note: {sorted(before.items())[:6]}")
    else:
        expect(len(before) >= 3, f"{name}: exiftool does not read the fixture's maker note: {sorted(before.items())}")
    # A preview's start is told as a place in the file; its bytes must not change.
    diff = [k for k in sorted(set(before) | set(after)) if before.get(k) != after.get(k) and
            not k.endswith(":PreviewImageStart")]
    expect(not diff, f"{name}: maker note differs: " + "; ".join(f"{k}: {before.get(k)!r} -> {after.get(k)!r}" for k in diff))
    for key in (k for k in before if k.endswith(":PreviewImageStart")):
        # exiftool tells the start as a place in the file: the bytes there are the same.
        group = key[:-len("Start")]
        length = int(before.get(group + "Length", "0"))
        previews = [open(f, "rb").read()[int(v):int(v) + length] if v else b""
                    for f, v in ((name + ".tif", before[key]), (name + ".out.tif", after.get(key)))]
        expect(length and previews[0] == previews[1], f"{name}: the note's preview changed ({key})")
    expect(not has - had, f"{name}: new warnings: {sorted(has - had)}")
    # The kept pages read as they were.
    with Image.open(name + ".out.tif") as im:
        expect(im.n_frames == 2, f"{name}: {im.n_frames} pages left")
        im.seek(kept_as)
        expect(not ImageChops.difference(im.convert("RGB"), pages[page]).getbbox(), f"{name}: page {page} changed")


# ---- A CR2 (built as Canon's raw files are laid out): header bytes 8-15 are "CR" 02 00 and
# the offset of the raw directory (IFD 3). IFD 0 holds a JPEG preview and the EXIF data with
# Canon's maker note (offsets from the file's header, its own offset at its end), IFD 1 the
# thumbnail, IFD 2 a small RGB image, IFD 3 the raw data. After a page is deleted the header
# names the raw directory where it now lies, so exiftool still reads a CR2 with the same
# values; with the raw directory itself deleted, the file no longer claims to be one.

open("canon-cr2.tif", "wb").write(cr2_file())
cr2_cases = []
for delete_page in (0, 1, 2, 3):
    name = f"cr2-d{delete_page}"
    shutil.copyfile("canon-cr2.tif", name + ".tif")
    r = run(IECONV, "-delete", str(delete_page), name + ".tif", check=False)
    expect(r.returncode == 0, f"{name}: ieconv -delete failed: {r.stderr.decode()[:200]}")
    cr2_cases.append((name, delete_page))
groups = ("-FileType", "-EXIF:all", "-MakerNotes:all")
found = exiftool_tags(["canon-cr2.tif"] + [n + ".tif" for n, _ in cr2_cases], *groups)
before, had = found.get("canon-cr2.tif", ({}, set()))
expect(before.get("File:FileType") == "CR2", f"canon-cr2.tif: exiftool does not read a CR2: {before.get('File:FileType')}")
expect(any(MARK[:-1].decode() in v for v in before.values()), "canon-cr2.tif: exiftool reads no maker note")
expect(cr2_raw("canon-cr2.tif")[1], "canon-cr2.tif: bytes 12-15 name no raw directory")
for name, delete_page in cr2_cases:
    after, has = found.get(name + ".tif", ({}, set()))
    marker, raw = cr2_raw(name + ".tif")
    if delete_page == 3:
        # The raw data went with its page: the header names none and claims no CR2.
        expect(open(name + ".tif", "rb").read(16)[8:] == bytes(8), f"{name}: header bytes 8-15 kept")
        expect(after.get("File:FileType") == "TIFF", f"{name}: read as {after.get('File:FileType')}")
        continue
    expect(marker == b"CR\x02\x00", f"{name}: header bytes 8-11 {marker!r}")
    expect(raw == cr2_raw("canon-cr2.tif")[1], f"{name}: bytes 12-15 do not name the raw directory")
    expect(after.get("File:FileType") == "CR2", f"{name}: read as {after.get('File:FileType')}")
    # The EXIF data and the maker note stay as they were while their page stays.
    if delete_page != 0:
        diff = [k for k in sorted(set(before) | set(after)) if before.get(k) != after.get(k) and
                not k.startswith(("IFD", "File:"))]
        expect(not diff, f"{name}: values differ: " +
               "; ".join(f"{k}: {before.get(k)!r} -> {after.get(k)!r}" for k in diff[:8]))
    expect(not has - had, f"{name}: new warnings: {sorted(has - had)}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print(f"tiff_delete_makernotes: {len(cases) + len(cr2_cases)} deletions ok")
