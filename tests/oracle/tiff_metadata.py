"""The TIFF reader's metadata (through ieconv's parameter listing) against exiftool -j -n:
EXIF, GPS, IPTC, XMP and ICC written by exiftool into little- and big-endian TIFFs."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run, scratch_folder  # noqa: E402

build = os.path.abspath(sys.argv[1])
ieconv = os.path.join(build, "tools", "ieconv")
icc = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "corpus", "ieicc", "adobe_rgb.icc")
work = scratch_folder()
exiftool = "/usr/bin/exiftool"

tags = [
    "-Make=Acme Optics", "-Model=Model 7", "-Software=Scanner 2.1", "-Artist=A. Person",
    "-Copyright=(c) 2026 Somebody", "-ImageDescription=A plasma scan", "-ModifyDate=2026:01:02 03:04:05",
    "-XResolution=150", "-YResolution=150", "-ResolutionUnit=inches",
    "-ExifIFD:DateTimeOriginal=2025:12:31 23:59:58", "-ExifIFD:ExposureTime=1/250", "-ExifIFD:FNumber=5.6",
    "-ExifIFD:ISO=400", "-ExifIFD:FocalLength=35", "-ExifIFD:UserComment=hello there",
    "-GPSLatitude=48.8583", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef=E",
    "-GPSAltitude=35.5", "-GPSAltitudeRef=0", "-GPSVersionID=2.3.0.0",
    "-IPTC:Caption-Abstract=An IPTC caption", "-IPTC:Keywords=plasma",
    "-XMP-dc:Title=An XMP title", f"-ICC_Profile<={icc}",
]


def params(path):
    r = run(ieconv, path, path + ".ppm")
    return dict(line.split("=", 1) for line in r.stdout.decode().splitlines() if "=" in line)


def close(a, b, eps=1e-4):
    try:
        return abs(float(a) - float(b)) <= eps * max(1.0, abs(float(b)))
    except (TypeError, ValueError):
        return False


for order, convert_opt in (("II", "lsb"), ("MM", "msb")):
    path = os.path.join(work, f"scan_{order}.tif")
    run("/usr/bin/convert", "-seed", "4", "-size", "64x48", "plasma:fractal", "-depth", "8",
        "-define", f"tiff:endian={convert_opt}", path)
    run(exiftool, "-q", "-overwrite_original", *tags, path)
    ex = json.loads(run(exiftool, "-j", "-n", "-G1", path).stdout)[0]
    flat = {k.split(":", 1)[1]: v for k, v in ex.items() if ":" in k}
    got = params(path)
    expect(got.get("ByteOrder") == order, f"{order}: byte order {got.get('ByteOrder')}")
    for ours, theirs in (("Make", "Make"), ("Model", "Model"), ("Software", "Software"), ("Artist", "Artist"),
                         ("Copyright", "Copyright"), ("ImageDescription", "ImageDescription"),
                         ("DateTime", "ModifyDate"), ("DateTimeOriginal", "DateTimeOriginal"),
                         ("IPTCCaption", "Caption-Abstract"), ("IPTCKeyword", "Keywords"),
                         ("UserComment", "UserComment")):
        expect(got.get(ours) == str(flat.get(theirs)), f"{order} {ours}: {got.get(ours)!r} vs {flat.get(theirs)!r}")
    for ours, theirs in (("ExposureTime", "ExposureTime"), ("FNumber", "FNumber"), ("ISO", "ISO"),
                         ("FocalLength", "FocalLength"), ("GPSLatitude", "GPSLatitude"),
                         ("GPSLongitude", "GPSLongitude"), ("GPSAltitude", "GPSAltitude"),
                         ("DpiX", "XResolution"), ("Width", "ImageWidth"), ("Height", "ImageHeight")):
        expect(close(got.get(ours), flat.get(theirs)), f"{order} {ours}: {got.get(ours)} vs {flat.get(theirs)}")
    expect(got.get("GPSVersionID") == "2.3", f"{order} GPSVersionID {got.get('GPSVersionID')}")
    expect(got.get("ExifVersion") == str(flat.get("ExifVersion")),
           f"{order} ExifVersion {got.get('ExifVersion')} vs {flat.get('ExifVersion')}")
    xmp = run(exiftool, "-b", "-XMP", path).stdout
    expect(int(got.get("XMPLength", -1)) == len(xmp), f"{order} XMP length {got.get('XMPLength')} vs {len(xmp)}")
    expect(int(got.get("ICCLength", -1)) == os.path.getsize(icc),
           f"{order} ICC length {got.get('ICCLength')} vs {os.path.getsize(icc)}")

if failures:
    sys.exit(f"tiff_metadata: {len(failures)} failures")
print("tiff_metadata: ok")
