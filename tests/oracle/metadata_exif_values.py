# oracle test: ctest runs it in a temporary folder, given the build folder.
"""EXIF values through the image library's re-save, against exiftool. The camera JPEGs of
tests/oracle/cameras and JPEGs made with exiftool (rationals whose terms need all 32 unsigned
bits, negative signed rationals, a GPS directory without version or time stamp, a 0/0
destination, an empty map datum, an ISO of 0, no ExifVersion, a thumbnail directory with
its own orientation and resolution) are re-saved with `ieconv -exif` and written as TIFF
pages: `exiftool -a -u -n -G1 -EXIF:all` reads the same values as before (the EXIF, GPS and
interoperability directories of the TIFF page), rationals with the same terms, but for the
fields the writer adds where there were none (IFD 0 orientation and unit, EXIF and GPS
version, GPS time stamp) and a zero pixel size it leaves out. A JPEG without EXIF or JFIF
header comes back unchanged."""
import io
import os
import re
import shutil
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

IECONV = os.path.join(sys.argv[1], "tools", "ieconv")
EXIFTOOL = "/usr/bin/exiftool"
CAMERAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cameras")


def exif(path):
    """{group:tag: value} of `exiftool -a -u -n -G1 -EXIF:all` (numbers as numbers)."""
    out = run(EXIFTOOL, "-a", "-u", "-n", "-G1", "-s", "-EXIF:all", path).stdout.decode("latin-1")
    found = {}
    for line in out.splitlines():
        group, rest = line.split("]", 1)
        tag, value = rest.split(":", 1)
        found[group.strip("[ ") + ":" + tag.strip()] = value.strip()
    return found


def rational_terms(path):
    """The rational terms exiftool -v2 shows, as (tag name, terms) in file order."""
    out = run(EXIFTOOL, "-v2", path).stdout.decode("latin-1")
    return re.findall(r"^[ |]*\d+\)\s+(\w+) = .*\((-?\d+/-?\d+(?: -?\d+/-?\d+)*)\)$", out, re.M)


def exiftool(path, *args):
    run(EXIFTOOL, "-q", "-overwrite_original", *args, path)


def patch(path, old, new):
    """Replaces the one occurrence of old in the file by new (as long)."""
    data = open(path, "rb").read()
    assert len(old) == len(new) and data.count(old) == 1, (path, old)
    open(path, "wb").write(data.replace(old, new))


buf = io.BytesIO()
Image.new("RGB", (64, 48), (90, 140, 200)).save(buf, "JPEG", quality=90)
open("base.jpg", "wb").write(buf.getvalue())
buf = io.BytesIO()
Image.new("RGB", (32, 24), (200, 40, 40)).save(buf, "JPEG", quality=80)
open("thumb.jpg", "wb").write(buf.getvalue())

files = []
for name in sorted(os.listdir(CAMERAS)):
    if name.lower().endswith(".jpg"):
        shutil.copyfile(os.path.join(CAMERAS, name), "camera-" + name)
        files.append("camera-" + name)


def made(name, *passes):
    shutil.copyfile("base.jpg", name)
    for args in passes:
        exiftool(name, *args)
    files.append(name)
    return name


# Rationals whose terms need all 32 unsigned bits (a denominator, a numerator above 2^31),
# signed ones below zero, and ordinary camera values.
made("rationals.jpg", ["-ExposureIndex=3.61443e-10", "-SubjectDistance=4000000000", "-ExposureTime=1/8000",
                       "-FNumber=2.8", "-FocalLength=4.15", "-ExposureCompensation=-0.3333333",
                       "-BrightnessValue=-2.75", "-GPSAltitude=12345.678", "-GPSAltitudeRef=0",
                       "-DigitalZoomRatio=0"])
# GPS without a version or time stamp, a destination of 0/0 terms, an empty map datum, an
# ISO of 0 and no ExifVersion.
g = made("zeros.jpg", ["-GPSLatitude=48.85", "-GPSLatitudeRef=N", "-GPSDestLatitude=0 0 0", "-GPSDestLatitudeRef=N",
                       "-GPSMapDatum=WGS-84XY", "-ISO=0"],
         ["-GPSVersionID=", "-ExifVersion="])
patch(g, b"\0\0\0\0\0\0\0\x01" * 3, b"\0" * 24)
patch(g, b"WGS-84XY\0", b"\0" * 9)
# A thumbnail directory with its own orientation and 300 dpi under a 180 dpi picture.
made("ifd1.jpg", ["-ThumbnailImage<=thumb.jpg", "-IFD1:XResolution=300", "-IFD1:YResolution=300",
                  "-IFD1:ResolutionUnit#=2", "-IFD1:Orientation#=6", "-IFD0:XResolution=180",
                  "-IFD0:YResolution=180", "-IFD0:ResolutionUnit#=2"])

# What the writer itself adds where the file had none, or leaves out: IFD 0's orientation
# and inch unit, the EXIF version, the GPS version and time stamp; a zero pixel size.
ADDED = {"IFD0:Orientation": "1", "IFD0:ResolutionUnit": "2", "ExifIFD:ExifVersion": "0220",
         "GPS:GPSVersionID": "2 2 0 0", "GPS:GPSTimeStamp": "00:00:00"}
DROPPED_ZERO = {"ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight"}



def compare(src, out, before, after):
    for k in sorted(set(before) | set(after)):
        if k == "IFD1:ThumbnailOffset" or before.get(k) == after.get(k):
            continue
        if k not in before and after.get(k) == ADDED.get(k):
            continue
        if k == "IFD0:ResolutionUnit" and before.get(k) in ("1", "2"):
            continue
        if k in DROPPED_ZERO and before.get(k) == "0" and k not in after:
            continue
        expect(False, f"{src} -> {out}: {k}: {before.get(k)!r} -> {after.get(k)!r}")
    # Every rational comes back with the terms it had.
    names = {k.split(":")[1] for k in before}
    kept = rational_terms(out)
    for name, terms in rational_terms(src):
        if name not in names:
            continue
        expect((name, terms) in kept, f"{src} -> {out}: {name} ({terms}) comes back as "
               f"{[t for n, t in kept if n == name]}")
        if (name, terms) in kept:
            kept.remove((name, terms))


checked = 0
SUB = ("ExifIFD:", "GPS:", "InteropIFD:")
for src in files:
    # The EXIF block of a JPEG, and the EXIF and GPS directories of a TIFF page made from it.
    for out, args in ((src[:-4] + ".ie.jpg", ["-exif"]), (src[:-4] + ".tif", [])):
        r = run(IECONV, *args, src, out, check=False)
        expect(r.returncode == 0, f"{src} -> {out}: ieconv failed: {r.stderr.decode()[:200]}")
        if r.returncode:
            continue
        before, after = exif(src), exif(out)
        if out.endswith(".tif"):
            before = {k: v for k, v in before.items() if k.startswith(SUB)}
            after = {k: v for k, v in after.items() if k.startswith(SUB)}
        compare(src, out, before, after)
        checked += 1

# The fixtures hold what they are made for.
z = exif("zeros.jpg")
for path in ("zeros.jpg", "zeros.ie.jpg"):
    verbose = run(EXIFTOOL, "-v2", path).stdout.decode("latin-1")
    expect("GPSDestLatitude = undef undef undef (0/0 0/0 0/0)" in verbose, f"{path}: the 0/0 terms are gone")
expect(z.get("GPS:GPSMapDatum") == "" and "GPS:GPSVersionID" not in z and z.get("ExifIFD:ISO") == "0",
       f"zeros.jpg: {z}")
expect(exif("ifd1.jpg").get("IFD1:Orientation") == "6", "ifd1.jpg has no IFD1 orientation")

# A JPEG without EXIF (and without JFIF's APP0) is saved without an EXIF block.
shutil.copyfile("base.jpg", "plain.jpg")
exiftool("plain.jpg", "-all=")
r = run(IECONV, "-exif", "plain.jpg", "plain.ie.jpg", check=False)
expect(r.returncode == 0, f"plain.jpg: ieconv -exif failed: {r.stderr.decode()[:200]}")
if r.returncode == 0:
    expect(open("plain.ie.jpg", "rb").read() == open("plain.jpg", "rb").read(), "plain.jpg: the file changed")
    checked += 1

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print(f"metadata_exif_values: {checked} saves ok")
