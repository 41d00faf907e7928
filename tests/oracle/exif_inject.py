"""The EXIF block read and written again by ieconv -exif, against exiftool and PIL (see
exif_inject.sh)."""
import glob
import json
import os
import re
import shutil
import sys

import numpy as np
from PIL import Image, ImageOps

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures, run, scratch_folder  # noqa: E402

tool, corpus = sys.argv[1], sys.argv[2]
work = scratch_folder("exif_inject_")
os.chdir(work)
EXIFTOOL = "/usr/bin/exiftool"

# Tags that legitimately change: file facts, the byte order (blocks are written "II"),
# ComponentsConfiguration (0x9101, which no writer of ours produces), and the thumbnail's
# place and bytes (it is coded again).
IGNORED = {"SourceFile", "File:FileName", "File:Directory", "File:FileSize", "File:FileModifyDate",
           "File:FileAccessDate", "File:FileInodeChangeDate", "File:FilePermissions", "File:ExifByteOrder",
           "ExifIFD:ComponentsConfiguration", "IFD1:ThumbnailOffset", "IFD1:ThumbnailLength",
           "IFD1:ThumbnailImage", "ExifTool:Warning"}


# Written whatever the source holds (the defaults of the parameters).
PINNED = {"ExifIFD:ExifVersion": "0220", "IFD0:Orientation": 1, "IFD0:ResolutionUnit": 2, "IFD0:XResolution": 300,
          "IFD0:YResolution": 300, "GPS:GPSTimeStamp": "00:00:00", "InteropIFD:InteropVersion": "0100"}


def tags(f):
    out = run(EXIFTOOL, "-j", "-n", "-G1", "-a", f).stdout
    return {k: v for k, v in json.loads(out)[0].items() if k not in IGNORED and not k.startswith("System:")}


def warnings(f):
    out = run(EXIFTOOL, "-validate", "-warning", "-a", "-s3", f, check=False).stdout.decode(errors="replace")
    return {line.strip() for line in out.splitlines()
            if line.strip() and not re.match(r"^\d+ Warnings?( \(\d+ minor\))?$", line.strip()) and line.strip() != "OK"}


def scan_data(f):
    """The bytes from the image's start of scan on (segments are walked by their lengths:
    an embedded thumbnail has an SOS of its own)."""
    b = open(f, "rb").read()
    i = 2
    while i + 4 <= len(b) and b[i] == 0xFF and b[i + 1] != 0xDA:
        i += 2 + (b[i + 2] << 8 | b[i + 3])
    return b[i:]


yy, xx = np.indices((120, 160))
photo = np.stack([(xx * 255 // 159), (yy * 255 // 119), ((xx + yy) % 256)], -1).astype(np.uint8)
photo[10:40, 20:60] = (250, 30, 30)  # an asymmetric mark for the orientation checks
Image.fromarray(photo).save("base.jpg", quality=92)
Image.fromarray(photo).resize((40, 30)).save("thumb.jpg", quality=85)

COMMON = ["-Make=Canon", "-Model=EOS Test", "-Software=ieconv", "-Artist=A. Person", "-Copyright=(c) me",
          "-ImageDescription=A test picture", "-DateTimeOriginal=2019:07:04 13:05:09",
          "-CreateDate=2019:07:04 13:05:10", "-ModifyDate=2020:01:02 03:04:05", "-ExposureTime=0.004",
          "-FNumber=5.6", "-ISO=200", "-ExposureProgram#=2", "-MeteringMode#=5", "-Flash#=16",
          "-FocalLength=50", "-ColorSpace#=1", "-ExifImageWidth=160", "-ExifImageHeight=120",
          "-XResolution=300", "-YResolution=300", "-ResolutionUnit=inches", "-ExifVersion=0230",
          "-FlashpixVersion=0100", "-WhiteBalance#=0", "-ExposureMode#=0", "-SceneCaptureType#=0",
          "-DigitalZoomRatio=1", "-FocalLengthIn35mmFormat=75", "-UserComment=Ein Kommentar",
          "-SubSecTimeOriginal=42", "-ImageUniqueID=0123456789abcdef0123456789abcdef",
          "-Orientation#=1", "-ExposureCompensation=-0.7", "-BrightnessValue=-1.5"]
GPS = ["-GPSVersionID=2.3.0.0", "-GPSLatitude=48.8583", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945",
       "-GPSLongitudeRef=W", "-GPSAltitude=35", "-GPSAltitudeRef#=0", "-GPSTimeStamp=12:30:45",
       "-GPSDateStamp=2019:07:04", "-GPSMapDatum=WGS-84", "-GPSSatellites=7", "-GPSSpeedRef#=K", "-GPSSpeed=12",
       "-GPSImgDirectionRef#=T", "-GPSImgDirection=270.5"]
XP = ["-XPTitle=Titel \u00fc", "-XPComment=Hello", "-XPAuthor=Me", "-XPKeywords=a;b", "-XPSubject=S",
      "-Rating=3"]

variants = {
    "ii_plain": ["-ExifByteOrder=Little-endian"] + COMMON,
    "mm_plain": ["-ExifByteOrder=Big-endian"] + COMMON,
    "ii_gps": ["-ExifByteOrder=Little-endian"] + COMMON + GPS,
    "mm_gps": ["-ExifByteOrder=Big-endian"] + COMMON + GPS,
    "r03": COMMON + ["-InteropIndex=R03", "-InteropVersion=0100"],
    "thumb": COMMON + ["-ThumbnailImage<=thumb.jpg"],
    "xp": COMMON + XP,
}
files = []
for name, args in variants.items():
    f = name + ".jpg"
    shutil.copy("base.jpg", f)
    run(EXIFTOOL, "-q", "-overwrite_original", *args, f)
    files.append(f)
for f in sorted(glob.glob(os.path.join(corpus, "*.jpg"))):
    shutil.copy(f, os.path.basename(f))
    files.append(os.path.basename(f))

for f in files:
    out = "out_" + f
    r = run(tool, "-exif", f, out, check=False)
    expect(r.returncode == 0, f"{f}: ieconv -exif failed: {r.stderr.decode()[:200]}")
    if r.returncode:
        continue
    before, after = tags(f), tags(out)
    diff = {k: (before.get(k), after.get(k)) for k in set(before) | set(after) if before.get(k) != after.get(k)}
    # What the writer always writes: these tags with their defaults where the source had
    # none (or, for the unit, no unit), an empty XP text left out.
    for k, v in PINNED.items():
        if k in diff and diff[k][1] == v and (diff[k][0] is None or (k == "IFD0:ResolutionUnit" and diff[k][0] == 1)):
            del diff[k]
    for k in [k for k, (b, a) in diff.items() if k.startswith("IFD0:XP") and b == "" and a is None]:
        del diff[k]
    expect(not diff, f"{f}: tags differ: {sorted(diff.items())[:6]}")
    added = {w for w in warnings(out) - warnings(f) if "0x9101" not in w}
    if not any(k.startswith("ExifIFD:") for k in before):
        # A block that had no EXIF directory gets one (ExifVersion), without the tags a
        # camera's directory carries.
        added = {w for w in added if not w.startswith("Missing required JPEG ExifIFD tag")}
    expect(not added, f"{f}: new validation warnings: {sorted(added)[:4]}")
    expect(scan_data(f) == scan_data(out), f"{f}: the bytes from SOS on changed")

# The thumbnail as the library reads it equals exiftool's extracted thumbnail.
run(tool, "-read", "thumbnail", "thumb.jpg", "th.ppm")
ref = open("th_ref.jpg", "wb")
ref.write(run(EXIFTOOL, "-b", "-ThumbnailImage", "thumb.jpg").stdout)
ref.close()
a = np.asarray(Image.open("th.ppm")).astype(int)
b = np.asarray(Image.open("th_ref.jpg").convert("RGB")).astype(int)
expect(a.shape == b.shape and np.abs(a - b).max() <= 1, f"thumbnail: {a.shape} {b.shape}")
# ... also after the block was written again.
run(tool, "-read", "thumbnail", "out_thumb.jpg", "th2.ppm")
c = np.asarray(Image.open("th2.ppm")).astype(int)
expect(c.shape == b.shape and np.abs(c - b).mean() < 4, f"thumbnail written again: {c.shape}")

# Orientations 2-8 turn the picture as PIL's exif_transpose does.
for o in range(2, 9):
    f = f"orient{o}.jpg"
    shutil.copy("base.jpg", f)
    run(EXIFTOOL, "-q", "-overwrite_original", f"-Orientation#={o}", f)
    run(tool, "-read", "orient", f, f"o{o}.ppm")
    got = np.asarray(Image.open(f"o{o}.ppm")).astype(int)
    want = np.asarray(ImageOps.exif_transpose(Image.open(f)).convert("RGB")).astype(int)
    expect(got.shape == want.shape and np.abs(got - want).max() <= 1,
           f"orientation {o}: {got.shape} vs {want.shape}")

if failures:
    print(f"{len(failures)} failed checks")
    sys.exit(1)
print("ok")
