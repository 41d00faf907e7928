"""Oracle checks of `dnmeta exif-edit` (see metadata_exif_save.sh). Argument: dnmeta."""
import json
import os
import struct
import sys
import tempfile

import numpy

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

DNMETA = sys.argv[1]
CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"

EDITS = ["Software=Plenwick", "Orientation=6", "DateTime=2021:02:03 04:05:06",
         "DateTimeOriginal=2020:07:08 09:10:11", "Comments=Grüße aus Köln", "Flash=25", "ExifVersion=2.31",
         "GPSLatitude=51,30,15N", "GPSLongitude=10,20,30E", "XResolution=300", "YResolution=300",
         "ResolutionUnit=2", "Copyright=Someone", "ExposureTime=1/250", "FNumber=28/10", "GPSVersion=2.3"]
# exiftool -n names and values the edits must give.
EXPECTED = {"Software": "Plenwick", "Orientation": 6, "ModifyDate": "2021:02:03 04:05:06",
            "DateTimeOriginal": "2020:07:08 09:10:11", "UserComment": "Grüße aus Köln", "Flash": 25,
            "ExifVersion": "0231", "GPSLatitude": 51.5041666666667, "GPSLongitude": 10.3416666666667,
            "XResolution": 300, "YResolution": 300, "ResolutionUnit": 2, "Copyright": "Someone",
            "ExposureTime": 0.004, "FNumber": 2.8}
XMP_EXPECTED = {"XMP-tiff:Software": "Plenwick", "XMP-tiff:Orientation": 6, "XMP-exif:UserComment": "Grüße aus Köln",
                "XMP-dc:Rights": "Someone", "XMP-exif:ExposureTime": 0.004}


EXIF_GROUPS = {"IFD0", "ExifIFD", "GPS", "InteropIFD"}


def exiftool_json(path, *args):
    """(name -> value, the EXIF groups winning over XMP and composites; group:name -> value)."""
    grouped = json.loads(run("exiftool", "-j", "-n", "-a", "-G1", *args, path).stdout.decode("utf-8"))[0]
    flat = {}
    for key, v in grouped.items():
        group, _, name = key.partition(":")
        if group in EXIF_GROUPS:
            flat[name] = v
    for key, v in grouped.items():
        flat.setdefault(key.partition(":")[2] or key, v)
    return flat, grouped


def close(a, b):
    if isinstance(b, float) or isinstance(a, float):
        try:
            return abs(float(a) - float(b)) < 1e-6
        except (TypeError, ValueError):
            return False
    return str(a) == str(b)


def warnings(path):
    out = run("exiftool", "-validate", "-warning", "-a", path).stdout.decode("utf-8", errors="replace")
    return {l for l in out.splitlines() if l.startswith("Warning")}


def validate(path, name, source=None):
    """No warning beyond those the source already had."""
    bad = warnings(path) - (warnings(source) if source else set())
    expect(not bad, f"{name}: exiftool -validate: {sorted(bad)}")


def exiv2_clean(path, name):
    r = run("exiv2", "-pv", path, check=False)
    expect(r.returncode == 0 and not r.stderr, f"{name}: exiv2 -pv rc {r.returncode} stderr {r.stderr!r}")
    return r.stdout.decode("utf-8", errors="replace")


def edit(src, dst, *args):
    run(DNMETA, "exif-edit", src, dst, *args)


def check_edited(path, name, before, untouched, source):
    validate(path, name, source)
    flat, _ = exiftool_json(path)
    for k, v in EXPECTED.items():
        expect(close(flat.get(k), v), f"{name}: {k} {flat.get(k)!r}, expected {v!r}")
    for k in untouched:
        expect(close(flat.get(k), before.get(k)), f"{name}: untouched {k} {flat.get(k)!r} was {before.get(k)!r}")
    pv = exiv2_clean(path, name)
    for key, text in (("0x0131 Image        Software", "Plenwick"), ("0x0112 Image        Orientation", "6"),
                      ("0x9209 Photo        Flash", "25"), ("0x9000 Photo        ExifVersion", "48 50 51 49"),
                      ("0x0002 GPSInfo      GPSLatitude", "51/1 30/1 15/1"),
                      ("0x011a Image        XResolution", "300/1")):
        lines = [l for l in pv.splitlines() if l.startswith(key)]
        expect(lines and lines[0].rstrip().endswith(text), f"{name}: exiv2 {key}: {lines}")
    _, grouped = exiftool_json(path, "-XMP:all", "-struct")
    for k, v in XMP_EXPECTED.items():
        expect(close(grouped.get(k), v), f"{name}: {k} {grouped.get(k)!r}")
    flash = grouped.get("XMP-exif:Flash")
    expect(isinstance(flash, dict) and flash.get("Fired") is True and flash.get("Mode") == 3,
           f"{name}: XMP Flash {flash!r}")


def segments_after_app(data):
    """The bytes from the first segment that is not APPn."""
    i = 2
    while i + 4 <= len(data) and data[i] == 0xFF and 0xE0 <= data[i + 1] <= 0xEF:
        i += 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
    return data[i:]


def check_jpegs(tmp):
    base = os.path.join(tmp, "base.jpg")
    run(CONVERT, "-size", "640x480", "gradient:red-blue", "-quality", "90", base)
    thumb = os.path.join(tmp, "thumb.jpg")
    run(CONVERT, "-size", "160x120", "gradient:green-yellow", thumb)
    sources = []
    for order in ("II", "MM"):
        f = os.path.join(tmp, f"et-{order}.jpg")
        run("cp", base, f)
        run("exiftool", "-q", "-overwrite_original", f"-ExifByteOrder={order}", "-Make=Camera Maker",
            "-Model=Model One", "-ExifImageWidth=1", "-ExifImageHeight=1", "-ISO=200", "-LensModel=Lens 50mm",
            "-GPSAltitude=123", "-GPSAltitudeRef=0", "-ImageDescription=Untouched text", f"-ThumbnailImage<={thumb}", f)
        sources.append((f"exiftool-{order}", f))
    f = os.path.join(tmp, "exiv2.jpg")
    run("cp", base, f)
    run("exiv2", "-M", "set Exif.Image.Make Camera Maker", "-M", "set Exif.Image.Model Model One",
        "-M", "set Exif.Photo.ISOSpeedRatings 200", "-M", "set Exif.Photo.PixelXDimension 1",
        "-M", "set Exif.Photo.PixelYDimension 1", "-M", "set Exif.Image.ImageDescription Untouched text", f)
    sources.append(("exiv2", f))
    untouched = ["Make", "Model", "ISO", "ImageDescription"]
    for name, src in sources:
        before, _ = exiftool_json(src)
        out = os.path.join(tmp, f"out-{name}.jpg")
        edit(src, out, *EDITS, "--xmp", "AlwaysUpdate")
        check_edited(out, name, before, untouched + (["LensModel", "GPSAltitude"] if "II" in name or "MM" in name else []), src)
        a, b = open(src, "rb").read(), open(out, "rb").read()
        expect(segments_after_app(a) == segments_after_app(b), f"{name}: JPEG data after the APPn segments changed")
        wh = run(IDENTIFY, "-format", "%w %h", out).stdout.decode().split()
        flat, _ = exiftool_json(out)
        expect([str(flat.get("ExifImageWidth")), str(flat.get("ExifImageHeight"))] == wh,
               f"{name}: ExifImageWidth/Height {flat.get('ExifImageWidth')} {flat.get('ExifImageHeight')} vs {wh}")
        if name.startswith("exiftool"):
            t = os.path.join(tmp, f"t-{name}.jpg")
            with open(t, "wb") as fh:
                fh.write(run("exiftool", "-b", "-ThumbnailImage", out).stdout)
            with Image.open(t) as im:
                expect(im.size[0] <= 160 and im.size[1] <= 120, f"{name}: thumbnail {im.size}")
        # --rewrite under AlwaysUpdate mirrors untouched values too.
        rw = os.path.join(tmp, f"rw-{name}.jpg")
        edit(src, rw, "--rewrite", "--xmp", "AlwaysUpdate")
        validate(rw, name + " rewrite", src)
        exiv2_clean(rw, name + " rewrite")
        _, grouped = exiftool_json(rw, "-XMP:all")
        expect(grouped.get("XMP-tiff:Make") == "Camera Maker" and grouped.get("XMP-exif:ExifImageWidth") == 640,
               f"{name}: rewrite mirrors {grouped}")
    # A big thumbnail is made to fit.
    # Noise at quality 100: 62,255 bytes, above the limit yet inside one APP1 segment.
    big = os.path.join(tmp, "bigthumb.jpg")
    Image.fromarray(numpy.random.default_rng(7).integers(0, 256, (150, 200, 3), dtype=numpy.uint8)).save(
        big, "JPEG", quality=100)
    expect(os.path.getsize(big) > 61440, f"big thumbnail source {os.path.getsize(big)} bytes")
    f = os.path.join(tmp, "big.jpg")
    run("cp", base, f)
    run("exiftool", "-q", "-overwrite_original", "-Make=M", f"-ThumbnailImage<={big}", f)
    out = os.path.join(tmp, "big-out.jpg")
    edit(f, out, "Software=x")
    t = run("exiftool", "-b", "-ThumbnailImage", out).stdout
    expect(0 < len(t) <= 61440, f"big thumbnail: {len(t)} bytes")
    with open(os.path.join(tmp, "t.jpg"), "wb") as fh:
        fh.write(t)
    with Image.open(os.path.join(tmp, "t.jpg")) as im:
        expect(im.size == (160, 120), f"big thumbnail size {im.size}")
    validate(out, "big thumbnail", f)


def check_psd(tmp):
    psd = os.path.join(tmp, "image.psd")
    run(CONVERT, os.path.join(tmp, "base.jpg"), psd)
    run("exiftool", "-q", "-overwrite_original", "-Make=Psd Maker", "-IPTC:Keywords=kept", psd)
    before, _ = exiftool_json(psd)
    out = os.path.join(tmp, "out.psd")
    edit(psd, out, *EDITS, "--xmp", "AlwaysUpdate")
    validate(out, "psd", psd)
    flat, _ = exiftool_json(out)
    for k in ("Software", "Orientation", "ModifyDate", "Flash", "GPSLatitude"):
        expect(close(flat.get(k), EXPECTED[k]), f"psd: {k} {flat.get(k)!r}")
    expect(flat.get("Make") == "Psd Maker" and flat.get("Keywords") == before.get("Keywords"), f"psd: untouched {flat}")
    with Image.open(psd) as a, Image.open(out) as b:
        expect(a.size == b.size and a.tobytes() == b.tobytes(), "psd: pixels changed")


def check_tiff(tmp):
    tif = os.path.join(tmp, "pages.tif")
    a = Image.new("RGB", (64, 48), (200, 10, 10))
    b = Image.new("RGB", (32, 24), (10, 200, 10))
    a.save(tif, save_all=True, append_images=[b], compression="raw",
           tiffinfo={271: "Page Maker", 274: 1, 305: "PIL"}, rowsperstrip=8)
    run("exiftool", "-q", "-overwrite_original", "-IFD1:Make=Second Page", "-IFD1:Orientation#=3", tif)
    out = os.path.join(tmp, "out.tif")
    edit(tif, out, *EDITS)
    # A TIFF with no EXIF directory before gets one holding only what was set: TIFF's
    # list of required EXIF tags is the user's to fill.
    bad = {w for w in warnings(out) - warnings(tif) if "Missing required TIFF" not in w}
    expect(not bad, f"tiff: exiftool -validate: {sorted(bad)}")
    flat, grouped = exiftool_json(out)
    for k in ("Software", "Orientation", "ModifyDate", "DateTimeOriginal", "XResolution", "GPSLatitude"):
        expect(close(flat.get(k), EXPECTED[k]), f"tiff: {k} {flat.get(k)!r}")
    expect(grouped.get("IFD0:Make") == "Page Maker", f"tiff: IFD0 Make {grouped.get('IFD0:Make')!r}")
    expect(grouped.get("IFD1:Make") == "Second Page" and grouped.get("IFD1:Orientation") == 3,
           f"tiff: second page lost its tags: {grouped.get('IFD1:Make')!r} {grouped.get('IFD1:Orientation')!r}")
    with Image.open(tif) as src, Image.open(out) as dst:
        for page in range(2):
            src.seek(page)
            dst.seek(page)
            expect(src.tobytes() == dst.tobytes(), f"tiff: page {page} pixels changed")
    r = run("/usr/bin/tiffinfo", out, check=False)
    expect(r.returncode == 0, f"tiff: tiffinfo {r.stderr!r}")


def pack_values(bo, typ, values):
    if typ in (2, 7):
        return values
    fmt = {1: "B", 3: "H", 4: "I"}[typ]
    return struct.pack(bo + fmt * len(values), *values)


def ifd(bo, entries, dir_at):
    size = {1: 1, 2: 1, 3: 2, 4: 4, 7: 1}
    head = struct.pack(bo + "H", len(entries))
    data = b""
    data_at = dir_at + 2 + 12 * len(entries) + 4
    for tag, typ, values in entries:
        raw = pack_values(bo, typ, values)
        n = len(raw) // size[typ]
        if len(raw) > 4:
            head += struct.pack(bo + "HHII", tag, typ, n, data_at + len(data))
            data += raw + (b"\0" if len(raw) % 2 else b"")
        else:
            head += struct.pack(bo + "HHI", tag, typ, n) + raw.ljust(4, b"\0")
    return head + struct.pack(bo + "I", 0) + data


def note_block(bo, make, note_fn):
    make_b = make.encode() + b"\0"
    make_at = 8 + 2 + 24 + 4
    exif_at = make_at + len(make_b) + (len(make_b) & 1)
    note_at = exif_at + 2 + 12 + 4
    out = (b"II" if bo == "<" else b"MM") + struct.pack(bo + "HI", 42, 8) + struct.pack(bo + "H", 2)
    out += struct.pack(bo + "HHII", 0x010F, 2, len(make_b), make_at) + struct.pack(bo + "HHII", 0x8769, 4, 1, exif_at)
    out += struct.pack(bo + "I", 0) + make_b + (b"\0" if len(make_b) & 1 else b"")
    note = note_fn(note_at)
    out += struct.pack(bo + "H", 1) + struct.pack(bo + "HHII", 0x927C, 7, len(note), note_at) + struct.pack(bo + "I", 0)
    return out + note


NOTES = {
    "Canon": (">", "Canon", lambda at: ifd("<", [(0x0006, 2, b"Canon EOS 5D JPEG\0"), (0x0007, 2, b"Firmware 1.1.1\0"),
                                                   (0x000C, 4, [123456789])], at)),
    "Nikon": ("<", "NIKON CORPORATION", lambda at: b"Nikon\0\x02\x10\0\0MM\0\x2a\0\0\0\x08" + ifd(">", [
        (0x0002, 3, [0, 200]), (0x0004, 2, b"FINE  \0"), (0x0007, 2, b"AF-S  \0")], 8)),
}


def maker_values(path):
    out = run("exiftool", "-j", "-n", "-G1", "-a", "-MakerNotes:all", path).stdout.decode()
    d = json.loads(out)[0]
    return {k: v for k, v in d.items() if k != "SourceFile"}


def check_maker_notes(tmp):
    body = open(os.path.join(tmp, "base.jpg"), "rb").read()
    for name, (bo, make, fn) in NOTES.items():
        block = b"Exif\0\0" + note_block(bo, make, fn)
        src = os.path.join(tmp, f"note-{name}.jpg")
        with open(src, "wb") as fh:
            fh.write(body[:2] + b"\xff\xe1" + struct.pack(">H", len(block) + 2) + block + body[2:])
        out = os.path.join(tmp, f"note-{name}-out.jpg")
        edit(src, out, "Software=Plenwick", "DateTimeOriginal=2020:07:08 09:10:11", "Comments=long comment text")
        before, after = maker_values(src), maker_values(out)
        expect(before and before == after, f"{name}: maker note {before} -> {after}")
        w = run("exiftool", "-validate", "-warning", "-a", out).stdout.decode(errors="replace")
        expect("Possibly incorrect maker notes offsets" not in w, f"{name}: {w}")
        validate(out, f"maker note {name}", src)


def check_bad(tmp):
    png = os.path.join(tmp, "x.png")
    run(CONVERT, "-size", "8x8", "xc:red", png)
    r = run(DNMETA, "exif-edit", png, os.path.join(tmp, "y.png"), "Software=x", check=False)
    expect(r.returncode != 0 and b"Unsupported graphic format" in r.stderr, f"png: {r.returncode} {r.stderr!r}")
    # Targets cut short inside what the save reads: an error, and the target as it was.
    psd = open(os.path.join(tmp, "image.psd"), "rb").read()
    colour = struct.unpack(">I", psd[26:30])[0]
    res_at = 30 + colour
    res_len = struct.unpack(">I", psd[res_at:res_at + 4])[0]
    tif = open(os.path.join(tmp, "pages.tif"), "rb").read()
    for name, data in (("cut.psd", psd[:res_at + 4 + res_len // 2]), ("cut.tif", tif[:len(tif) // 3])):
        src, dst = os.path.join(tmp, name), os.path.join(tmp, "edited-" + name)
        with open(src, "wb") as fh:
            fh.write(data)
        run("cp", src, dst)
        r = run(DNMETA, "exif-edit", dst, dst, "Software=x", check=False)
        expect(r.returncode != 0 and r.stderr, f"{name}: rc {r.returncode}")
        expect(open(dst, "rb").read() == data, f"{name}: changed by a failed save")


# Values at the edges of their tags' types, with what exiftool -n reads back (group:name).
TYPE_EDGES = [
    ("FileSource=3", "ExifIFD:FileSource", 3),                          # UNDEFINED byte
    ("SceneType=1", "ExifIFD:SceneType", 1),
    ("ColorSpace=65535", "ExifIFD:ColorSpace", 65535),                  # SHORT
    ("Contrast=2", "ExifIFD:Contrast", 2),
    ("Flash=0", "ExifIFD:Flash", 0),                                    # a stored 0: did not fire
    ("MeteringMode=255", "ExifIFD:MeteringMode", 255),                  # "other"
    ("SensingMethod=8", "ExifIFD:SensingMethod", 8),
    ("FocalLengthIn35mmFilm=65535", "ExifIFD:FocalLengthIn35mmFormat", 65535),
    ("Orientation=8", "IFD0:Orientation", 8),
    ("UserRating=5", "IFD0:Rating", 5),
    ("OffsetSchema=-2147483648", "ExifIFD:OffsetSchema", -2147483648),    # SLONG
    ("ExposureTime=4294967295/1", "ExifIFD:ExposureTime", 4294967295),    # RATIONAL
    ("FNumber=2.8", "ExifIFD:FNumber", 2.8),
    ("ExposureBiasValue=-2147483648/2147483647", "ExifIFD:ExposureCompensation",
     -2147483648 / 2147483647),  # SRATIONAL
    ("BrightnessValue=-2.5", "ExifIFD:BrightnessValue", -2.5),
    ("ISOSpeedRatings=100,65535", "ExifIFD:ISO", "100 65535"),         # SHORT list
    ("SubjectLocation=32767,0", "ExifIFD:SubjectLocation", "32767 0"),
    ("GPSVersion=2.3.0.0", "GPS:GPSVersionID", "2 3 0 0"),             # BYTE list
    ("GPSLatitude=51,30,15.5S", "GPS:GPSLatitude", 51.5043055555556),  # RATIONAL list and a letter
    ("GPSAltitudeRef=b", "GPS:GPSAltitudeRef", 1),                     # BYTE from a letter
    ("GPSSpeedRef=N", "GPS:GPSSpeedRef", "N"),
    ("GPSStatus=V", "GPS:GPSStatus", "V"),
    ("DateTimeOriginal=2020:02:29 23:59:59", "ExifIFD:DateTimeOriginal", "2020:02:29 23:59:59"),
]

# Values their tags cannot hold, or with text behind them: refused (exit 2, one line that
# names the value), the target not written. Never stored wrapped into the type's range.
REFUSED = [
    "FileSource=300", "FileSource=-1", "SceneType=1x",                               # UNDEFINED byte
    "ColorSpace=70000", "ColorSpace=-1", "Contrast=65536", "Contrast=1e3", "FocalLengthIn35mmFilm=70000",
    "ResolutionUnit=2x", "Flash=-1", "Orientation=9", "UserRating=6", "ColorSpace=0x10",  # SHORT
    "ExifImageWidth=4294967296", "ExifImageWidth=-1", "ExifImageHeight=12abc",      # LONG
    "OffsetSchema=2147483648", "OffsetSchema=-2147483649", "OffsetSchema=5x",        # SLONG
    "ExposureTime=-1/2", "ExposureTime=4294967296/1", "ExposureTime=1/0", "FNumber=2.8x", "FNumber= 2.8",
    "FNumber=0x10", "FNumber=2.80001", "FNumber=-2.8", "XResolution=72/1/2",         # RATIONAL
    "ExposureBiasValue=2147483648/1", "ExposureBiasValue=-1/3x", "BrightnessValue=1/-2147483649",  # SRATIONAL
    "ISOSpeedRatings=100,70000", "ISOSpeedRatings=100,-5", "ISOSpeedRatings=100,,200",  # SHORT lists
    "SubjectLocation=1,2abc", "SubjectLocation=1", "SubjectLocation=1,2,3", "SubjectLocation=40000,1",
    "GPSVersion=2.3.0.0x", "GPSVersion=2.10", "ExifVersion=2.31x",                   # BYTE lists, versions
    "GPSLatitude=51,30,15X", "GPSLatitude=51,-30N", "GPSLongitude=10,20,30N", "GPSAltitude=-5",  # GPS
    "GPSAltitudeRef=Bx", "GPSSpeedRef=Q", "GPSStatus=Ax", "GPSMeasureMode=4",        # letters
    "DateTime=2020:01:02 03:04:05xyz", "DateTime=2020:13:01", "DateTimeOriginal=2020:02:30",  # dates
    # Numbers of the type that the tag does not define (EXIF 2.3): readers take them for no
    # value, and a rewrite would drop them.
    "Orientation=0", "ThumbnailOrientation=0", "ThumbnailOrientation=9", "ResolutionUnit=0", "ResolutionUnit=4",
    "ExposureProgram=9", "MeteringMode=7", "MeteringMode=254", "LightSource=5", "LightSource=254",
    "CustomRendered=2", "ExposureMode=3", "SceneCaptureType=4", "GainControl=5", "Contrast=3", "Contrast=65535",
    "Saturation=3", "Sharpness=3", "SensingMethod=0", "SensingMethod=6", "SubjectDistanceRange=4",
    "GPSDifferential=2", "ColorSpace=0", "ColorSpace=3", "FileSource=4", "SceneType=0", "SceneType=255",
    "Flash=2", "Flash=128", "Flash=65535",
]

# Stored zeros are values: written, and kept by a rewrite of every property and by another
# edit, in a file exiftool wrote them into as in one the tool wrote.
ZEROS = [("Flash=0", "ExifIFD:Flash"), ("FileSource=0", "ExifIFD:FileSource"),
         ("ExposureProgram=0", "ExifIFD:ExposureProgram"), ("Contrast=0", "ExifIFD:Contrast")]


def check_zeros(tmp):
    src = os.path.join(tmp, "zeros.jpg")
    Image.new("RGB", (16, 12), (90, 120, 150)).save(src, quality=80)
    by_tool = os.path.join(tmp, "zeros-tool.jpg")
    edit(src, by_tool, *[a for a, _ in ZEROS])
    by_exiftool = os.path.join(tmp, "zeros-exiftool.jpg")
    run("cp", src, by_exiftool)
    run("exiftool", "-q", "-overwrite_original", "-ExifIFD:Flash#=0", "-ExifIFD:FileSource#=0",
        "-ExifIFD:ExposureProgram#=0", "-ExifIFD:Contrast#=0", by_exiftool)
    for made in (by_tool, by_exiftool):
        for extra in (["--rewrite"], ["Copyright=x"], ["--rewrite", "--xmp", "AlwaysUpdate"]):
            out = made[:-4] + "-again.jpg"
            edit(made, out, *extra)
            _, grouped = exiftool_json(out)
            for assignment, key in ZEROS:
                expect(grouped.get(key) == 0, f"{os.path.basename(made)} {extra}: {key} {grouped.get(key)!r}, not 0")


def check_values(tmp):
    src = os.path.join(tmp, "values.jpg")
    Image.new("RGB", (16, 12), (90, 120, 150)).save(src, quality=80)
    out = os.path.join(tmp, "values-out.jpg")
    edit(src, out, *[e for e, _, _ in TYPE_EDGES])
    _, grouped = exiftool_json(out)
    for assignment, key, want in TYPE_EDGES:
        expect(close(grouped.get(key), want), f"{assignment}: exiftool reads {key} {grouped.get(key)!r}, not {want!r}")
    # LONG: in a TIFF (a JPEG's save takes the image size from its frame).
    tif, tif_out = os.path.join(tmp, "values.tif"), os.path.join(tmp, "values-out.tif")
    Image.new("RGB", (16, 12)).save(tif)
    edit(tif, tif_out, "ExifImageWidth=4294967295")
    _, grouped = exiftool_json(tif_out)
    expect(grouped.get("ExifIFD:ExifImageWidth") == 4294967295, f"LONG: ExifImageWidth {grouped.get('ExifIFD:ExifImageWidth')}")
    for assignment in REFUSED:
        target = os.path.join(tmp, "refused.jpg")
        if os.path.exists(target):
            os.remove(target)
        r = run(DNMETA, "exif-edit", src, target, assignment, check=False)
        lines = r.stderr.decode("utf-8", errors="replace").splitlines()
        expect(r.returncode == 2, f"{assignment}: exit {r.returncode}, not 2: {lines}")
        expect(len(lines) == 1 and lines[0].startswith(f"dnmeta: {assignment}: "),
               f"{assignment}: one line naming the value: {lines}")
        expect(not os.path.exists(target), f"{assignment}: the target is written")


def main():
    with tempfile.TemporaryDirectory(prefix="metadata_exif_save.") as tmp:
        check_values(tmp)
        check_zeros(tmp)
        check_jpegs(tmp)
        check_psd(tmp)
        check_tiff(tmp)
        check_maker_notes(tmp)
        check_bad(tmp)
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("metadata_exif_save: all checks passed")


main()
