"""Oracle checks of the XMP packet (see metadata_xmp.sh). Argument: the dnmeta executable."""
import json
import os
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run, scratch_folder  # noqa: E402

DNMETA = sys.argv[1]
CONVERT = "/usr/bin/convert"


def packet(path):
    return run("exiftool", "-xmp", "-b", path).stdout


def from_first_sos(path):
    data = open(path, "rb").read()
    i = 2
    while i + 4 <= len(data):
        marker = data[i + 1]
        if marker == 0xDA:
            return data[i:]
        i += 2 + int.from_bytes(data[i + 2:i + 4], "big")
    raise RuntimeError("no SOS in " + path)


def exif_json(path, *tags):
    return json.loads(run("exiftool", "-j", "-a", "-G1", "-struct", *tags, path).stdout)[0]


def warnings(path):
    info = json.loads(run("exiftool", "-j", "-validate", "-warning", "-a", path).stdout)[0]
    w = info.get("Warning", [])
    w = w if isinstance(w, list) else [w]
    return {x for x in w}


def tiff_warnings(path):
    # Every warning line: the JSON form keeps only one of several.
    out = run("exiftool", "-validate", "-warning", "-a", "-s", path).stdout.decode()
    return {line.split(":", 1)[1].strip() for line in out.splitlines() if line.startswith("Warning")}


def same_tiff_pixels(a, b):
    return run("tiffcmp", a, b, check=False).returncode == 0


tmp = scratch_folder("xmp-oracle-")
src = os.path.join(tmp, "src.jpg")
run(CONVERT, "-size", "64x48", "plasma:fractal", "-seed", "3", "-quality", "90", src)
run("exiftool", "-q", "-overwrite_original", "-Make=Oracle", "-Artist=Ann", "-XMP-dc:Title=Hello",
    "-XMP-dc:Subject=a", "-XMP-dc:Subject=b", "-XMP-exif:FlashFired=True", src)
ev2 = os.path.join(tmp, "exiv2.jpg")
run(CONVERT, "-size", "40x30", "gradient:red-blue", ev2)
run("exiv2", "-M", "set Exif.Image.Make Oracle2", "-M", "set Xmp.dc.title lang=x-default Exiv2 title",
    "-M", "set Xmp.dc.subject XmpBag k1", "-M", "set Xmp.xmp.Rating 2", ev2)
psd = os.path.join(tmp, "src.psd")
run(CONVERT, "-size", "20x10", "gradient:green-yellow", "-depth", "8", psd)
run("exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=PSD title", "-XMP-dc:Subject=p", psd)
# tiffcp keeps no tag 700, so the big-endian copies are made first and the packets added after.
tif = os.path.join(tmp, "src.tif")
tif_mm = os.path.join(tmp, "src-mm.tif")
run(CONVERT, "-size", "30x20", "plasma:fractal", "-seed", "5", "-depth", "8", "-compress", "none", tif)
run("tiffcp", "-B", tif, tif_mm)
for t in (tif, tif_mm):
    run("exiftool", "-q", "-overwrite_original", "-Make=OracleT", "-XMP-dc:Title=TIFF title", "-XMP-dc:Subject=t1",
        "-XMP-dc:Subject=t2", "-XMP-exif:FlashFired=False", t)
tif_ev2 = os.path.join(tmp, "exiv2.tif")
tif_ev2_mm = os.path.join(tmp, "exiv2-mm.tif")
run(CONVERT, "-size", "24x16", "gradient:red-blue", "-depth", "8", tif_ev2)
run("tiffcp", "-B", tif_ev2, tif_ev2_mm)
for t in (tif_ev2, tif_ev2_mm):
    run("exiv2", "-M", "set Xmp.dc.title lang=x-default Exiv2 TIFF", "-M", "set Xmp.dc.subject XmpBag e1", t)

# Unchanged packets pass through byte for byte, plus one blank where they ended in none.
for name, path in [("exiftool jpeg", src), ("exiv2 jpeg", ev2), ("exiftool psd", psd), ("exiftool tiff", tif),
                   ("exiftool big-endian tiff", tif_mm), ("exiv2 tiff", tif_ev2), ("exiv2 big-endian tiff", tif_ev2_mm)]:
    out = path + ".out" + os.path.splitext(path)[1]
    run(DNMETA, "xmp-write", path, out)
    before, after = packet(path), packet(out)
    expect(len(before) > 100, f"{name}: the source has a packet")
    expect(after == (before if before.endswith(b" ") else before + b" "), f"{name}: packet passes through")
    raw = run(DNMETA, "xmp", "--raw", path).stdout
    expect(raw == after, f"{name}: dnmeta xmp --raw gives the packet as written")
    if path.endswith(".jpg"):
        expect(from_first_sos(path) == from_first_sos(out), f"{name}: image data unchanged")
    elif path.endswith(".tif"):
        expect(same_tiff_pixels(path, out), f"{name}: tiffcmp finds the pixels unchanged")
    else:
        expect(np.array_equal(np.asarray(Image.open(path)), np.asarray(Image.open(out))), f"{name}: pixels unchanged")

tree = run(DNMETA, "xmp", src).stdout.decode()
expect('  dc:title alt\n    [x-default] simple "Hello"\n' in tree, "dnmeta xmp lists the title: " + tree)
expect('    exif:Fired simple "True"' in tree, "dnmeta xmp lists the flash structure")

# A generated packet: well-formed, read by exiftool and exiv2.
for name, path in [("jpeg", src), ("psd", psd), ("tiff", tif), ("big-endian tiff", tif_mm)]:
    out = path + ".gen" + os.path.splitext(path)[1]
    run(DNMETA, "xmp-write", path, out, "--set", 'dc:title=New & "quoted" <t>', "--bag", "dc:subject=k1,k 2,k3",
        "--set", "xmp:Rating=4")
    gen = os.path.join(tmp, name + ".xmp")
    open(gen, "wb").write(run(DNMETA, "xmp", "--raw", out).stdout)
    expect(run("xmllint", "--noout", gen, check=False).returncode == 0, f"{name}: xmllint accepts the packet")
    info = exif_json(out, "-XMP:all")
    expect(info.get("XMP-dc:Title") == 'New & "quoted" <t>', f"{name}: exiftool title {info.get('XMP-dc:Title')}")
    expect(info.get("XMP-dc:Subject") == ["k1", "k 2", "k3"], f"{name}: exiftool subject {info.get('XMP-dc:Subject')}")
    expect(info.get("XMP-xmp:Rating") == 4, f"{name}: exiftool rating")
    if name.endswith("tiff"):
        expect(info.get("XMP-exif:Flash") == {"Fired": False}, f"{name}: exiftool flash structure {info.get('XMP-exif:Flash')}")
        px = run("exiv2", "-px", out).stdout.decode()
        expect('lang="x-default" New & "quoted" <t>' in px, f"{name}: exiv2 reads the alt-lang title:\n" + px)
        expect("XmpBag      3  k1, k 2, k3" in px, f"{name}: exiv2 reads the bag")
        expect(same_tiff_pixels(path, out), f"{name}: tiffcmp finds the pixels unchanged")
        expect(exif_json(out, "-Make").get("IFD0:Make") == "OracleT", f"{name}: EXIF kept")
        added = tiff_warnings(out) - tiff_warnings(path)
        stray = {w for w in added if w != "Non-standard format (undef) for IFD0 0x02bc ApplicationNotes"}
        expect(not stray, f"{name}: exiftool -validate adds warnings: {stray}")
    elif name == "jpeg":
        expect(info.get("XMP-exif:Flash") == {"Fired": True}, f"exiftool flash structure {info.get('XMP-exif:Flash')}")
        px = run("exiv2", "-px", out).stdout.decode()
        expect('lang="x-default" New & "quoted" <t>' in px, "exiv2 reads the alt-lang title:\n" + px)
        expect("XmpBag      3  k1, k 2, k3" in px, "exiv2 reads the bag")
        expect("Xmp.exif.Flash/exif:Fired" in px and "True" in px, "exiv2 reads the flash structure")
        expect(from_first_sos(path) == from_first_sos(out), "generated: image data unchanged")
        expect(exif_json(out, "-Make").get("IFD0:Make") == "Oracle", "generated: EXIF kept")
        added = warnings(out) - warnings(path)
        expect(not added, f"exiftool -validate adds warnings: {added}")
    else:
        expect(np.array_equal(np.asarray(Image.open(path)), np.asarray(Image.open(out))), "psd: pixels unchanged")

# Removing the packet keeps EXIF and the image.
cleared = os.path.join(tmp, "cleared.jpg")
run(DNMETA, "xmp-write", src, cleared, "--clear")
expect(packet(cleared) == b"", "cleared: no XMP")
expect(exif_json(cleared, "-Make").get("IFD0:Make") == "Oracle", "cleared: EXIF kept")
expect(from_first_sos(src) == from_first_sos(cleared), "cleared: image data unchanged")

# Hostile or oversized packets fail and leave the file as it was.
hostile = os.path.join(tmp, "hostile.xmp")
open(hostile, "w").write('<!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]><?xpacket begin=""?>'
                         '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
                         '<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:format>&e;</dc:format>'
                         '</rdf:Description></rdf:RDF></x:xmpmeta>')
big = os.path.join(tmp, "big.txt")
target = os.path.join(tmp, "target.jpg")
for what, args in [("entity", ["--packet", hostile]), ("too big", ["--set", "dc:description=" + "x" * 70000])]:
    open(target, "wb").write(open(src, "rb").read())
    r = run(DNMETA, "xmp-write", target, target, *args, check=False)
    expect(r.returncode == 1, f"{what}: refused")
    expect(open(target, "rb").read() == open(src, "rb").read(), f"{what}: file unchanged")
    expect(b"root:" not in r.stdout + r.stderr, f"{what}: nothing of /etc/passwd shows")

if failures:
    sys.exit(f"{len(failures)} failure(s)")
print("metadata_xmp: all checks passed")
