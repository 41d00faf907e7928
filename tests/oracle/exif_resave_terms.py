# oracle test: ctest runs it in a temporary folder, given the build folder.
"""What an EXIF re-save keeps of IFD0's resolution and of an IFD1 without a thumbnail, on
every road that writes a JPEG's EXIF block again: the metadata library (`dnmeta exif-edit`,
`dnmeta copy` as the worker carries a source's metadata into its result, `dnmeta app1`) and
the image library (`ieconv -exif`, a load and save through the front end `ieconv -io`, of
JPEG and TIFF files).

IFD0's X/YResolution keep the terms and the unit they were read with (145/2, 1/2,
2147483648/1, 4294967295/1, 300/1; no unit, inches, centimetres) when nothing asked for
another resolution: without a JFIF segment, with
a JFIF that states only the aspect ratio, and with a JFIF density of 72 dpi (which the picture
takes, but which must not overwrite the EXIF value: a 300 dpi camera file stays 300/1). A save
asked for another resolution (`dnmeta copy --dpi 150`) writes that one. An IFD1 that holds
no thumbnail (exiftool writes one when told to set IFD1 tags; hand-built here too) comes
back with its tags. exiftool -v tells the terms it reads."""
import io
import os
import re
import sys
from pathlib import Path

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera_exif import Writer, jpeg_with_exif, pack, segments  # noqa: E402
from oracle_common import expect, failures, run  # noqa: E402

BUILD = Path(sys.argv[1])
DNMETA, IECONV = str(BUILD / "tools" / "dnmeta"), str(BUILD / "tools" / "ieconv")
TERMS = {"145-2": (145, 2), "1-2": (1, 2), "2p31": (2 ** 31, 1), "2p32-1": (2 ** 32 - 1, 1), "300": (300, 1),
         "0": (0, 1)}


def block(xr, e="<", ifd1=None, unit=2):
    """An EXIF block: IFD0 with Make, X/YResolution of the terms xr in the unit (1 none, 2
    inches, 3 centimetres; None: no unit tag); ifd1 (entries made with the packer) a directory behind it that
    names no picture."""
    w = Writer(e)
    p = lambda typ, v: pack(e, typ, v)  # noqa: E731
    entries = [(0x010F, 2, b"Maker\0"), (0x011A, 5, p(5, [xr])), (0x011B, 5, p(5, [xr]))]
    if unit is not None:
        entries.append((0x0128, 3, p(3, [unit])))
    at, _ = w.directory(entries)
    if ifd1:
        at1, _ = w.directory(ifd1(p))
        w.put32(at + 2 + 12 * len(entries), at1)
    return bytes(w.b)


def base(jfif):
    """A small JPEG by PIL: with a JFIF of 72 dpi, one of the aspect ratio only (PIL's
    default), or none."""
    buf = io.BytesIO()
    im = Image.new("RGB", (32, 24), (10, 200, 30))
    if jfif == "jfif72":
        im.save(buf, "JPEG", dpi=(72, 72))
    else:
        im.save(buf, "JPEG")
    data = buf.getvalue()
    if jfif == "nojfif":
        _, at, payload = next(s for s in segments(data) if s[0] == 0xE0)
        data = data[:at] + data[at + 4 + len(payload):]
    return data


def directories(path):
    """{directory: {tag name: value as exiftool -v prints it, terms included}} of IFD0 and
    IFD1 (the JFIF segment and sub-directories left out)."""
    out, cur = {}, None
    for line in run("/usr/bin/exiftool", "-v", path).stdout.decode("latin-1").splitlines():
        m = re.match(r"^\s*\+ \[(\w+) directory", line)
        if m:
            cur = out.setdefault(m.group(1), {}) if m.group(1) in ("IFD0", "IFD1") else None
            continue
        if re.match(r"^JPEG ", line):
            cur = None
            continue
        m = re.match(r"^\s*\|\s+\d+\)\s+(\w+) = (.*)$", line)
        if m and cur is not None:
            cur[m.group(1)] = m.group(2).strip()
    return out


cases = []  # (file, what IFD0/IFD1 must read as afterwards, the roads to take)
ALL = ("exif-edit", "copy", "app1", "ieconv-exif", "ieconv-io")
for name, xr in TERMS.items():
    for jfif in ("jfif72", "nojfif", "aspect"):
        path = f"{name}-{jfif}.jpg"
        open(path, "wb").write(jpeg_with_exif(base(jfif), block(xr)))
        # Past 2^31 - 1 the picture's own density (taken from the EXIF value without a
        # JFIF density) is capped; the EXIF value itself must still come back as read.
        cases.append((path, ALL))
# Without a unit (1) and in centimetres (3) the terms and the unit stay as read too: a
# ratio of 145/2 is not 72 dots per inch, and 300/1 per centimetre is not 762/1 per inch.
for unit in (1, 3):
    for name in ("145-2", "1-2", "300", "0"):
        for jfif in ("jfif72", "nojfif", "aspect"):
            path = f"u{unit}-{name}-{jfif}.jpg"
            open(path, "wb").write(jpeg_with_exif(base(jfif), block(TERMS[name], unit=unit)))
            cases.append((path, ALL))
with_ifd1 = "ifd1-hand.jpg"
open(with_ifd1, "wb").write(jpeg_with_exif(base("jfif72"), block((300, 1), ifd1=lambda p: [
    (0x011A, 5, p(5, [(96, 1)])), (0x011B, 5, p(5, [(96, 1)])), (0x0128, 3, p(3, [2]))])))
cases.append((with_ifd1, ALL))
by_exiftool = "ifd1-exiftool.jpg"
open(by_exiftool, "wb").write(jpeg_with_exif(base("aspect"), block((145, 2))))
run("/usr/bin/exiftool", "-q", "-overwrite_original", "-IFD1:XResolution=96", "-IFD1:YResolution=96",
    "-IFD1:ResolutionUnit=inches", by_exiftool)
cases.append((by_exiftool, ALL))
# An IFD1 naming a thumbnail of length 0: its offset and length come back.
zero_length = "thumb-zero-length.jpg"
open(zero_length, "wb").write(jpeg_with_exif(base("aspect"), block((145, 2), ifd1=lambda p: [
    (0x0103, 3, p(3, [6])), (0x0201, 4, p(4, [8])), (0x0202, 4, p(4, [0]))])))
cases.append((zero_length, ALL))
target = "target.jpg"
Image.new("RGB", (32, 24), (200, 10, 30)).save(target, "JPEG")


def save(road, src, out):
    if road == "exif-edit":
        return run(DNMETA, "exif-edit", src, out, "Copyright=Oracle", check=False)
    if road == "copy":
        open(out, "wb").write(open(target, "rb").read())
        return run(DNMETA, "copy", src, out, check=False)
    if road == "app1":
        return run(DNMETA, "app1", src, out, check=False)
    if road == "ieconv-exif":
        return run(IECONV, "-exif", src, out, check=False)
    return run(IECONV, "-io", src, out, check=False)


RES = ("XResolution", "YResolution", "ResolutionUnit")
for src, roads in cases:
    before = directories(src)
    expect(before.get("IFD0", {}).get("XResolution"), f"{src}: exiftool reads no IFD0 XResolution: {before}")
    if "ifd1" in src:
        expect(before.get("IFD1", {}).get("XResolution") == "96 (96/1)", f"{src}: no IFD1 as made: {before}")
    for road in roads:
        out = f"{src[:-4]}.{road}.jpg"
        r = save(road, src, out)
        if not expect(r.returncode == 0, f"{out}: {r.stderr.decode(errors='replace')[:200]}"):
            continue
        after = directories(out)
        for d in ("IFD0", "IFD1"):
            want = {k: v for k, v in before.get(d, {}).items() if k in RES}
            got = {k: v for k, v in after.get(d, {}).items() if k in RES}
            expect(got == want, f"{out}: {d} resolution {got} (was {want})")
        if src == zero_length:
            ifd1 = after.get("IFD1", {})
            expect(ifd1.get("ThumbnailLength") == "0" and "ThumbnailOffset" in ifd1,
                   f"{out}: IFD1 {ifd1}, not the thumbnail of length 0")

# TIFF files by ImageMagick (one of each with an EXIF directory added by exiftool) through
# the image library's TIFF writer, and those with EXIF data into a JPEG's EXIF block: IFD0's
# resolution keeps its terms and unit there too.
UNITS = {1: "Undefined", 2: "PixelsPerInch", 3: "PixelsPerCentimeter"}
for unit, density in ((1, "72.5"), (1, "0.5"), (2, "72.5"), (3, "300"), (3, "72.5"), (3, "0.5")):
    for exif in (False, True):
        src = f"tiff-u{unit}-{density}{'-exif' if exif else ''}.tif"
        run("/usr/bin/convert", "-size", "16x12", "xc:red", "-units", UNITS[unit], "-density", density, src)
        if exif:
            run("/usr/bin/exiftool", "-q", "-overwrite_original", "-ExifIFD:ExposureTime=1/100", src)
        before = directories(src).get("IFD0", {})
        want = {k: v for k, v in before.items() if k in RES}
        expect(want.get("ResolutionUnit") == str(unit), f"{src}: made as {before}")
        for out in [src[:-4] + ".io.tif"] + ([src[:-4] + ".io.jpg"] if exif else []):
            r = run(IECONV, "-io", src, out, check=False)
            if not expect(r.returncode == 0, f"{out}: {r.stderr.decode(errors='replace')[:200]}"):
                continue
            got = {k: v for k, v in directories(out).get("IFD0", {}).items() if k in RES}
            expect(got == want, f"{out}: IFD0 resolution {got} (was {want})")

# A resolution without its unit tag means inches: a rewrite of every property must not
# state "no unit" (1) for it.
no_unit = "no-unit.jpg"
open(no_unit, "wb").write(jpeg_with_exif(base("aspect"), block((145, 2), unit=None)))
for args in (["--rewrite"], ["Copyright=x"], ["ResolutionUnit="]):
    out = f"no-unit{args[0].replace('=', '-')}.jpg"
    # An empty unit removes the tag of a file that has one.
    r = run(DNMETA, "exif-edit", "u3-145-2-aspect.jpg" if args == ["ResolutionUnit="] else no_unit, out, *args,
            check=False)
    if expect(r.returncode == 0, f"{out}: {r.stderr.decode(errors='replace')[:200]}"):
        got = directories(out).get("IFD0", {})
        expect(got.get("ResolutionUnit") in (None, "2") and got.get("XResolution") == "72.5 (145/2)",
               f"{out}: IFD0 {got}, not 145/2 per inch")

# Asked for another resolution, the carried EXIF data says so.
out = "300-jfif72.copy-dpi.jpg"
open(out, "wb").write(open(target, "rb").read())
r = run(DNMETA, "copy", "300-jfif72.jpg", out, "--dpi", "150", check=False)
if expect(r.returncode == 0, f"{out}: {r.stderr.decode(errors='replace')[:200]}"):
    got = directories(out).get("IFD0", {})
    expect(got.get("XResolution") == "150 (150/1)" and got.get("YResolution") == "150 (150/1)",
           f"{out}: IFD0 {got}, asked for 150 dpi")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print(f"exif_resave_terms: {len(cases)} files ok")
