# oracle test: ctest runs it in a temporary folder, given the build folder.
"""Metadata saves of multi-page TIFFs whose camera EXIF (with its maker note) lies on a later
page: `dnmeta tiff-rewrite F F`, `exif-edit`, `xmp-write` and `iptc-write` rebuild the file,
and every note that moves must take its offsets along. exiftool must read the same maker-note
values afterwards and warn of nothing new (no "Possibly incorrect maker notes offsets").

The files: three-page TIFFs that PIL writes (tiffcp -B turns them big-endian), with a note of
each layout camera_exif.py builds on page 1, on page 2, or on pages 0 and 2 at once (the first
note is the one a save may keep in place; the other must still move right); and pages to which
exiftool copied the EXIF data of the three camera samples (a "JVC " note, Olympus E-1
sub-directories in UNDEFINED blobs, a Ricoh 0x2001 sub-directory), joined as page 1 or 2 of a
three-page file with the note at the place exiftool wrote it."""
import os
import shutil
import struct
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera_exif import MAKERS, Writer, read_ifd, tiff_with_exif  # noqa: E402
from oracle_common import expect, exiftool_tags, failures, run, tiff_pages  # noqa: E402

DNMETA = str(Path(sys.argv[1]) / "tools" / "dnmeta")
CAMERAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cameras")

# Each save with the value it sets (tiff-rewrite sets none and writes onto its source).
SAVES = {"tiff-rewrite": ([], None), "exif-edit": (["Copyright=Oracle"], ("IFD0:Copyright", "Oracle")),
         "xmp-write": (["--set", "dc:title=Oracle"], ("XMP-dc:Title", "Oracle")),
         "iptc-write": (["--set", "Keywords=oracle"], ("IPTC:Keywords", "oracle"))}
WRITTEN = {"IFD0:Copyright", "XMP-dc:Title", "IPTC:Keywords"}


pages = tiff_pages("pil-le.tif", "pil-be.tif")
tiff_pages("pil2-le.tif", None, 2)

cases = []  # (file name, the page of each note)

for maker in MAKERS:
    for order, note_pages in (("le", (1,)), ("be", (2,)), ("le", (0, 2))):
        data = open(f"pil-{order}.tif", "rb").read()
        for p in note_pages:
            data, _ = tiff_with_exif(data, p, maker)
        name = f"{maker}-{order}-p{''.join(map(str, note_pages))}"
        open(name + ".tif", "wb").write(data)
        cases.append(name)


def u32(e, b, at):
    return struct.unpack(e + "I", b[at:at + 4])[0]


def join_pages(single, multi, n):
    """A TIFF that starts with the bytes of single (a one-page TIFF: its directory, values and
    maker note stay where exiftool wrote them), followed by the pages of multi (same byte
    order) copied with their strips; the chain takes single's page as page n."""
    e = "<" if single[:2] == b"II" else ">"
    assert multi[:2] == single[:2]
    w = Writer(e)
    w.b = bytearray(single)
    order, at = [], u32(e, multi, 4)
    while at:
        entries, nxt = read_ifd(multi, at, e)
        d = {tag: (typ, value) for tag, typ, value in entries}
        fmt = {3: "H", 4: "I"}
        typ = d[273][0]
        offs = struct.unpack(e + fmt[typ] * (len(d[273][1]) // (2 if typ == 3 else 4)), d[273][1])
        counts = struct.unpack(e + fmt[d[279][0]] * len(offs), d[279][1])
        moved = []
        for o, c in zip(offs, counts):
            moved.append(w.align())
            w.b += multi[o:o + c]
        entries = [x for x in entries if x[0] != 273] + [(273, 4, struct.pack(e + "I" * len(moved), *moved))]
        order.append(w.directory(entries)[0])
        at = nxt
    order.insert(n, u32(e, single, 4))
    w.put32(4, order[0])
    for k, at in enumerate(order):
        count = struct.unpack(e + "H", w.b[at:at + 2])[0]
        w.put32(at + 2 + 12 * count, order[k + 1] if k + 1 < len(order) else 0)
    return bytes(w.b)


for sample in ("JVC", "OlympusE1", "Ricoh2"):
    path = os.path.join(CAMERAS, sample + ".jpg")
    if not expect(os.path.exists(path), f"no camera sample {path}"):
        continue
    single = f"{sample}-single.tif"
    pages[1].save(single)
    run("/usr/bin/exiftool", "-q", "-overwrite_original", "-TagsFromFile", path, "-all:all", single)
    for n in (1, 2):
        name = f"{sample}-exiftool-p{n}"
        open(name + ".tif", "wb").write(join_pages(open(single, "rb").read(), open("pil2-le.tif", "rb").read(), n))
        cases.append(name)

# Every file is rewritten as it is, and saved once more by one of the other saves in turn.
outs = []
for i, name in enumerate(cases):
    for save in ("tiff-rewrite", list(SAVES)[1 + i % 3]):
        args = SAVES[save][0]
        out = f"{name}.{save}.tif"
        if save == "tiff-rewrite":
            shutil.copyfile(name + ".tif", out)
            r = run(DNMETA, save, out, out, check=False)
        else:
            r = run(DNMETA, save, name + ".tif", out, *args, check=False)
        if expect(r.returncode == 0, f"{out}: {r.stderr.decode()[:200]}"):
            outs.append((name, save, out))

found = exiftool_tags([n + ".tif" for n in cases] + [o for _, _, o in outs], "-MakerNotes:all", "-IFD0:Copyright",
                      "-IPTC:Keywords", "-XMP-dc:Title")
for name, save, out in outs:
    (before, had), (after, has) = found.get(name + ".tif", ({}, set())), found.get(out, ({}, set()))
    expect(len(before) >= 3, f"{name}: exiftool does not read the fixture's maker note: {sorted(before.items())[:6]}")
    written = SAVES[save][1]
    if written:
        expect(after.get(written[0]) == written[1], f"{out}: {written[0]} {after.get(written[0])!r}")
    # A preview's start is told as a place in the file, which moves with the note.
    diff = [k for k in sorted(set(before) | set(after)) if before.get(k) != after.get(k) and k not in WRITTEN and
            not k.endswith(":PreviewImageStart")]
    expect(not diff, f"{out}: {len(before)} maker-note values before, {len(after)} after; differ: " +
           "; ".join(f"{k}: {before.get(k)!r} -> {after.get(k)!r}" for k in diff[:6]))
    expect(not has - had, f"{out}: new warnings: {sorted(has - had)}")
    for key in (k for k in before if k.endswith(":PreviewImageStart")):
        group = key[:-len("Start")]
        length = int(before.get(group + "Length", "0"))
        previews = [open(f, "rb").read()[int(v):int(v) + length] if v else b""
                    for f, v in ((name + ".tif", before[key]), (out, after.get(key)))]
        expect(previews[0] == previews[1], f"{out}: the note's preview changed ({key})")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print(f"tiff_rewrite_makernotes: {len(outs)} saves of {len(cases)} files ok")
