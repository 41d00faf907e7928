# oracle test: ctest runs it in a temporary folder, given the build folder.
"""Files cut short are refused by every dnmeta road that reads TIFF directories for
metadata, naming the place of the damage, and nothing is written; their whole neighbours
still pass.

TIFFs with an ICC profile, made by ImageMagick (strips first, then the directory, then the
profile), by tiffcp (three strips, SHORT byte counts) and rewritten by exiftool (the
directory first, the profile, the strip last, ending exactly at the end of the file), are
cut inside the profile, inside a strip, inside the directory and before it: `dnmeta exif`
(plain and --json) prints what it read and ends with 1 and the damage, `exif-edit`,
`xmp-write`, `iptc-write` and `tiff-rewrite` end with 1 before writing. The offsets of the
cuts come from the files themselves (read here with struct). A JPEG cut inside its EXIF
segment is named by the edits too (not a bare read error), and by `ieconv -exif`, which
takes a TIFF for no JPEG."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

DNMETA = os.path.join(sys.argv[1], "tools", "dnmeta")
IECONV = os.path.join(sys.argv[1], "tools", "ieconv")
ICC = "/usr/share/color/icc/ghostscript/srgb.icc"


def layout(data):
    """(directory offset, entry count, {tag: (type, count, value offset or None)}) of IFD0."""
    e = "<" if data[:2] == b"II" else ">"
    at = struct.unpack(e + "I", data[4:8])[0]
    n = struct.unpack(e + "H", data[at:at + 2])[0]
    tags = {}
    for i in range(n):
        tag, typ, count = struct.unpack(e + "HHI", data[at + 2 + 12 * i:at + 10 + 12 * i])
        size = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1}.get(typ, 0) * count
        raw = data[at + 10 + 12 * i:at + 14 + 12 * i]
        tags[tag] = (typ, count, struct.unpack(e + "I", raw)[0] if size > 4 else None, raw, e)
    return at, n, tags


def values(data, entry):
    typ, count, off, raw, e = entry
    fmt = {3: "H", 4: "I"}[typ]
    size = struct.calcsize(fmt) * count
    buf = raw[:size] if off is None else data[off:off + size]
    return struct.unpack(e + fmt * count, buf)


def cut_points(data):
    """{name: (cut length, words the complaint names)} for a file."""
    at, n, tags = layout(data)
    icc_at, icc_len = tags[34675][2], tags[34675][1]
    strip = values(data, tags[273])[-1], values(data, tags[279])[-1]
    return {
        "in-profile": (icc_at + icc_len // 2, ["the value of tag 34675"]),
        "profile-last-byte": (icc_at + icc_len - 1, ["the value of tag 34675"]),
        "in-directory": (at + 2 + 12 * (n // 2), ["inside directory 0", f"of {n} entries"]),
        "before-directory": (at, ["before directory 0"]),
        "in-strip": (strip[0] + strip[1] // 2, ["strip"]),
    }


run("/usr/bin/convert", "-size", "16x12", "xc:red", "-profile", ICC, "-compress", "none", "magick.tif")
run("/usr/bin/tiffcp", "-c", "none", "-r", "4", "magick.tif", "tiffcp.tif")
run("cp", "magick.tif", "exiftool.tif")
run("/usr/bin/exiftool", "-q", "-overwrite_original", "-Artist=Oracle", "exiftool.tif")
whole = {name: open(name, "rb").read() for name in ("magick.tif", "tiffcp.tif", "exiftool.tif")}
data = whole["exiftool.tif"]
_, _, t = layout(data)
expect(values(data, t[273])[-1] + values(data, t[279])[-1] == len(data),
       "exiftool.tif: its strip does not end at the end of the file")
open("packet.xmp", "w").write('<x:xmpmeta xmlns:x="adobe:ns:meta/"/>')
open("block.bin", "wb").write(b"oracle")


def commands(src):
    """(name, arguments, output file) of every road."""
    return [
        ("exif", ["exif", src], None),
        ("exif-json", ["exif", "--json", src], None),
        ("exif-edit", ["exif-edit", src, "out-" + src, "Copyright=Oracle"], "out-" + src),
        ("xmp-write", ["xmp-write", src, "out-" + src, "--set", "dc:title=Oracle"], "out-" + src),
        ("iptc-write", ["iptc-write", src, "out-" + src, "--set", "City=Oracle"], "out-" + src),
        ("tiff-rewrite", ["tiff-rewrite", src, "out-" + src, "--add", "65000=block.bin"], "out-" + src),
    ]


for name, data in whole.items():
    # The whole file passes every road, and an edit keeps the profile.
    for road, args, out in commands(name):
        r = run(DNMETA, *args, check=False)
        expect(r.returncode == 0, f"{name} {road}: exit {r.returncode}: {r.stderr.decode(errors='replace')[:300]}")
        if out and r.returncode == 0:
            info = run("/usr/bin/exiftool", "-s", "-ICC_Profile:ProfileDescription", out).stdout.decode()
            expect("ProfileDescription" in info, f"{name} {road}: the profile is gone: {info!r}")
            os.remove(out)
    for cut, (length, words) in cut_points(data).items():
        src = f"{name[:-4]}-{cut}.tif"
        open(src, "wb").write(data[:length])
        for road, args, out in commands(src):
            r = run(DNMETA, *args, check=False)
            err = r.stderr.decode(errors="replace")
            what = f"{src} {road}"
            expect(r.returncode == 1, f"{what}: exit {r.returncode}, stderr {err[:300]!r}")
            for w in [src, "damaged", f"the file ends at byte {length}"] + words:
                expect(w in err, f"{what}: {w!r} not in {err[:300]!r}")
            expect(len(err.strip().splitlines()) == 1, f"{what}: not one line: {err!r}")
            if out:
                expect(not os.path.exists(out), f"{what}: wrote {out}")

# A JPEG cut inside its EXIF segment: the edits name the damage as the readings do.
run("/usr/bin/convert", "-size", "32x24", "xc:blue", "photo.jpg")
run("/usr/bin/exiftool", "-q", "-overwrite_original", "-Copyright=a copyright long enough to cut", "photo.jpg")
jpeg = open("photo.jpg", "rb").read()
app1 = jpeg.index(b"\xff\xe1")
open("cut.jpg", "wb").write(jpeg[:app1 + 30])
for args in (["exif-edit", "cut.jpg", "o.jpg", "Copyright=x"], ["xmp-write", "cut.jpg", "o.jpg"],
             ["iptc-write", "cut.jpg", "o.jpg"], ["app1", "cut.jpg", "o.jpg", "--xmp", "packet.xmp"]):
    r = run(DNMETA, *args, check=False)
    err = r.stderr.decode(errors="replace")
    expect(r.returncode == 1 and "inside its APP1 segment" in err and "cut.jpg" in err,
           f"{args}: exit {r.returncode}, {err[:300]!r}")
    expect(not os.path.exists("o.jpg"), f"{args}: wrote o.jpg")

# ieconv -exif reads a JPEG's EXIF block: a cut one is named as dnmeta names it, and a TIFF
# (whole or cut) is no JPEG to it.
r = run(IECONV, "-exif", "cut.jpg", "o.jpg", check=False)
err = r.stderr.decode(errors="replace")
expect(r.returncode == 1 and "cut.jpg: damaged: the file ends at byte" in err and "inside its APP1 segment" in err,
       f"ieconv -exif cut.jpg: exit {r.returncode}, {err[:300]!r}")
for name in ("magick.tif", "magick-in-profile.tif"):
    r = run(IECONV, "-exif", name, "o.jpg", check=False)
    err = r.stderr.decode(errors="replace")
    expect(r.returncode == 1 and "not a JPEG" in err, f"ieconv -exif {name}: exit {r.returncode}, {err[:300]!r}")
expect(not os.path.exists("o.jpg"), "ieconv -exif wrote o.jpg")
r = run(IECONV, "-exif", "photo.jpg", "whole.jpg", check=False)
expect(r.returncode == 0, f"ieconv -exif photo.jpg: exit {r.returncode}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("metadata_tiff_cut: ok")
