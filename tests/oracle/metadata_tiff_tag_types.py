# oracle test: ctest runs it in a temporary folder, given the build folder.
"""The types the metadata library gives the XMP (700) and IPTC (33723) tags it writes into TIFFs
(`dnmeta xmp-write`, `dnmeta iptc-write`), in files of PIL, tiffcp -B and exiftool of both byte
orders: XMP as BYTE, IPTC in the type the file had for it (LONG, UNDEFINED or BYTE) and LONG
when new; exiftool -validate warns of no non-standard format, libtiff's tiffinfo takes both
tags, and both read back the values, the IPTC bytes in their order in big-endian files too."""
import os
import shutil
import struct
import sys
from pathlib import Path

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, exiftool_tags, failures, run  # noqa: E402

DNMETA = str(Path(sys.argv[1]) / "tools" / "dnmeta")
EXIFTOOL = "/usr/bin/exiftool"


def entries(path):
    """{tag: (type, count)} of the first directory."""
    b = open(path, "rb").read()
    e = "<" if b[:2] == b"II" else ">"
    at = struct.unpack(e + "I", b[4:8])[0]
    n = struct.unpack(e + "H", b[at:at + 2])[0]
    found = {}
    for i in range(n):
        tag, typ, count = struct.unpack(e + "HHI", b[at + 2 + 12 * i:at + 10 + 12 * i])
        found[tag] = (typ, count)
    return found


def retype(src, dst, tag, typ):
    """src with the entry of tag in the first directory given the byte type typ (its count
    in bytes): the value's bytes stay where they are."""
    b = bytearray(open(src, "rb").read())
    e = "<" if b[:2] == b"II" else ">"
    at = struct.unpack(e + "I", b[4:8])[0]
    for i in range(struct.unpack(e + "H", b[at:at + 2])[0]):
        pos = at + 2 + 12 * i
        t, old, count = struct.unpack(e + "HHI", b[pos:pos + 8])
        if t == tag:
            b[pos + 2:pos + 8] = struct.pack(e + "HI", typ, count * {1: 1, 7: 1, 4: 4}[old])
    open(dst, "wb").write(bytes(b))


im = Image.new("RGB", (12, 8))
im.putdata([(x * 20, y * 30, (x + y) * 9) for y in range(8) for x in range(12)])
im.save("pil-le.tif")
run("/usr/bin/tiffcp", "-B", "pil-le.tif", "pil-be.tif")
for order in ("le", "be"):
    shutil.copyfile(f"pil-{order}.tif", f"exiftool-{order}.tif")
    run(EXIFTOOL, "-q", "-overwrite_original", "-IPTC:Keywords=before", "-IPTC:City=Lyon", "-XMP-dc:Title=Before",
        f"exiftool-{order}.tif")
    expect(entries(f"exiftool-{order}.tif").get(33723, (0,))[0] == 4, f"exiftool-{order}.tif: IPTC not LONG")
    # Other writers' types for the IPTC tag.
    retype(f"exiftool-{order}.tif", f"iptc-undefined-{order}.tif", 33723, 7)
    retype(f"exiftool-{order}.tif", f"iptc-byte-{order}.tif", 33723, 1)

FIXTURES = [f"{kind}-{order}.tif" for kind in ("pil", "exiftool", "iptc-undefined", "iptc-byte") for order in ("le", "be")]
WRITES = {"iptc-write": ["--set", "Keywords=oracle"], "xmp-write": ["--set", "dc:title=Oracle"]}
outs = []
for src in FIXTURES:
    for write, args in WRITES.items():
        out = f"{src[:-4]}.{write}.tif"
        r = run(DNMETA, write, src, out, *args, check=False)
        expect(r.returncode == 0, f"{out}: {r.stderr.decode()[:200]}")
        outs.append((src, write, out))

found = exiftool_tags(FIXTURES + [o for _, _, o in outs], "-IPTC:Keywords", "-IPTC:City", "-XMP-dc:Title")
for src, write, out in outs:
    if not os.path.exists(out):
        continue
    (before, had), (after, has) = found.get(src, ({}, set())), found.get(out, ({}, set()))
    old, new = entries(src), entries(out)
    # Types: XMP as BYTE; IPTC as the file had it, LONG when new.
    if 700 in new:
        expect(new[700][0] == 1, f"{out}: XMP tag of type {new[700][0]}")
    expect(33723 in new or 33723 not in old, f"{out}: the IPTC tag went")
    if 33723 in new:
        expect(new[33723][0] == old.get(33723, (4,))[0], f"{out}: IPTC tag of type {new[33723][0]}, "
               f"the file had {old.get(33723, ('none',))[0]}")
    # Values: the one written, and the other block's as they were.
    if write == "iptc-write":
        expect(after.get("IPTC:Keywords") == "oracle", f"{out}: keywords {after.get('IPTC:Keywords')!r}")
        expect(after.get("IPTC:City") == before.get("IPTC:City"), f"{out}: city {after.get('IPTC:City')!r}")
        expect(after.get("XMP-dc:Title") == before.get("XMP-dc:Title"), f"{out}: title {after.get('XMP-dc:Title')!r}")
    else:
        expect(after.get("XMP-dc:Title") == "Oracle", f"{out}: title {after.get('XMP-dc:Title')!r}")
        for k in ("IPTC:Keywords", "IPTC:City"):
            expect(after.get(k) == before.get(k), f"{out}: {k} {before.get(k)!r} -> {after.get(k)!r}")
    nonstandard = [w for w in has - had if "Non-standard format" in w]
    expect(not nonstandard, f"{out}: exiftool -validate: {nonstandard}")
    if src.startswith(("pil", "exiftool")):
        expect(not [w for w in has if "Non-standard format" in w], f"{out}: exiftool -validate: {sorted(has)}")
    # libtiff takes both tags (it ignores one of a type it does not expect, with a warning).
    info = run("/usr/bin/tiffinfo", out, check=False)
    text, errors = info.stdout.decode("latin-1"), info.stderr.decode("latin-1")
    expect(info.returncode == 0 and "wrong data type" not in errors.lower(), f"{out}: tiffinfo: {errors[:300]}")
    if write == "xmp-write":
        expect("XMLPacket" in text and "Oracle" in text, f"{out}: tiffinfo shows no XMP with the title")
    if 33723 in new and new[33723][0] == 4:
        expect("RichTIFFIPTC" in text, f"{out}: tiffinfo shows no IPTC")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print(f"metadata_tiff_tag_types: {len(outs)} saves ok")
