"""Oracle checks of `dnmeta exif` (see metadata_exif.sh). Argument: the dnmeta executable."""
import json
import os
import struct
import sys
import tempfile
from fractions import Fraction

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

DNMETA = sys.argv[1]
CONVERT = "/usr/bin/convert"

SECTION_OF_GROUP = {"Image": "General", "Photo": "Details", "Iop": "Interop", "GPSInfo": "GPS", "Thumbnail": "Thumbnail"}
TYPE_NAMES = {"Byte": 1, "Ascii": 2, "Short": 3, "Long": 4, "Rational": 5, "SByte": 6, "Undefined": 7,
              "SShort": 8, "SLong": 9, "SRational": 10, "Float": 11, "Double": 12}


def ours(path, *extra):
    return json.loads(run(DNMETA, "exif", path, "--json", *extra).stdout.decode("utf-8"))


def our_tags(data):
    return {(sec, t["id"]): t for sec, body in data["sections"].items() for t in body["tags"]}


def exiv2_tags(path):
    """(section, id) -> (type, count, value) of `exiv2 -pv`."""
    out = run("exiv2", "-pv", path, check=False).stdout.decode("utf-8", errors="replace")
    result = {}
    for line in out.splitlines():
        parts = line.split(None, 5)
        if len(parts) < 5 or not parts[0].startswith("0x") or parts[1] not in SECTION_OF_GROUP:
            continue
        value = parts[5] if len(parts) > 5 else ""
        result[(SECTION_OF_GROUP[parts[1]], int(parts[0], 16))] = (TYPE_NAMES.get(parts[3]), int(parts[4]), value)
    return result


def numbers(text, sep):
    return [Fraction(x) for x in text.replace(sep, " ").split()] if text.strip() else []


def value_matches(tag, section, exiv_value):
    """Our text against exiv2's value, by type."""
    t, text = tag["type"], tag["text"]
    if t == 2:
        return text.rstrip() == exiv_value.rstrip()
    if t == 7:
        parts = exiv_value.split()
        if not all(p.isdigit() for p in parts):
            return True  # exiv2 shows an interpretation (UserComment): the bytes are checked against exiftool
        return bytes.fromhex(text) == bytes(int(p) for p in parts)
    if t == 1 and section == "General" and 0x9C9B <= tag["id"] <= 0x9C9F:
        raw = bytes(int(p) for p in exiv_value.split())
        return text == raw.decode("utf-16-le").split("\0")[0]
    if t in (11, 12):
        return [float(x) for x in text.split(",")] == [float(x) for x in exiv_value.split()]
    return numbers(text, ",") == numbers(exiv_value, " ")


def check_against_exiv2(path, name, data):
    mine = our_tags(data)
    theirs = exiv2_tags(path)
    expect(theirs, f"{name}: exiv2 lists no tags")
    expect(set(theirs) == set(mine) - {(s, i) for (s, i) in mine if s == "MakerNote"},
           f"{name}: tag sets differ: only exiv2 {sorted(set(theirs) - set(mine))[:6]}, only ours "
           f"{sorted(set(mine) - set(theirs))[:6]}")
    for key, (typ, count, value) in theirs.items():
        tag = mine.get(key)
        if not tag:
            continue
        expect(tag["type"] == typ and tag["count"] == count,
               f"{name}: {key} type/count {tag['type']}/{tag['count']} vs exiv2 {typ}/{count}")
        expect(value_matches(tag, key[0], value), f"{name}: {key} value {tag['text']!r} vs exiv2 {value!r}")
    for sec, body in data["sections"].items():
        expect(not body["loadErrors"], f"{name}: load errors in {sec}: {body['loadErrors']}")


def exiftool_tags(path, *args):
    out = run("exiftool", "-j", "-a", "-G1", "-n", "-D", "-u", *args, path).stdout.decode("utf-8")
    return json.loads(out)[0]


EXIFTOOL_GROUP = {"IFD0": "General", "ExifIFD": "Details", "InteropIFD": "Interop", "GPS": "GPS", "IFD1": "Thumbnail"}


def check_texts_against_exiftool(path, name, data):
    """ASCII texts, XP tags, UserComment bytes and the sub-second date-times."""
    et = exiftool_tags(path)
    mine = our_tags(data)
    compared = 0
    for key, entry in et.items():
        group, _, tagname = key.partition(":")
        if group not in EXIFTOOL_GROUP or not isinstance(entry, dict) or not isinstance(entry.get("id"), int):
            continue
        tag = mine.get((EXIFTOOL_GROUP[group], entry["id"]))
        expect(tag is not None, f"{name}: exiftool's {key} missing")
        if tag is None:
            continue
        val = str(entry["val"])
        if tag["type"] == 2:
            expect(tag["text"].rstrip() == val.rstrip(), f"{name}: {key} {tag['text']!r} vs exiftool {val!r}")
            compared += 1
        elif tag["type"] == 1 and 0x9C9B <= tag["id"] <= 0x9C9F:
            expect(tag["text"] == val, f"{name}: {key} {tag['text']!r} vs exiftool {val!r}")
            compared += 1
        elif tagname == "UserComment":
            raw = bytes.fromhex(tag["text"])
            expect(raw[8:].decode("latin-1").rstrip("\0 ") == val.rstrip(), f"{name}: UserComment {raw!r} vs {val!r}")
            compared += 1
    expect(compared > 0, f"{name}: no text compared with exiftool")
    for comp, ours_name in (("SubSecDateTimeOriginal", "DateTimeOriginal"), ("SubSecCreateDate", "DateTimeDigitized"),
                            ("SubSecModifyDate", "DateTime")):
        entry = et.get("Composite:" + comp)
        if not entry:
            continue
        val = str(entry["val"])[:len("yyyy:mm:dd hh:nn:ss.zzz")]
        mine_date = data["dates"].get(ours_name, "")
        # exiftool keeps the sub-second digits as written: compare them as a fraction of a second.
        expect(mine_date[:19] == val[:19] and abs(float("0" + mine_date[19:]) - float("0" + val[19:])) < 0.001,
               f"{name}: {comp} {mine_date!r} vs exiftool {val!r}")


def check_thumbnail(path, name, tmp):
    theirs = run("exiftool", "-b", "-ThumbnailImage", path).stdout
    out = os.path.join(tmp, name + ".thumb.jpg")
    data = ours(path, "--thumbnail", out)
    with open(out, "rb") as f:
        expect(f.read() == theirs, f"{name}: thumbnail differs from exiftool's")
    w, h = Image.open(out).size
    expect(data["thumbnail"] == {"width": w, "height": h, "size": len(theirs)}, f"{name}: thumbnail size {data['thumbnail']}")


def exiftool_jpegs(tmp):
    base = os.path.join(tmp, "base.jpg")
    run(CONVERT, "-size", "64x48", "gradient:red-blue", base)
    thumb = os.path.join(tmp, "t.jpg")
    run(CONVERT, base, "-resize", "32x24", thumb)
    files = []
    for order in ("II", "MM"):
        f = os.path.join(tmp, f"exiftool-{order}.jpg")
        with open(base, "rb") as src, open(f, "wb") as dst:
            dst.write(src.read())
        run("exiftool", "-q", "-overwrite_original", f"-ExifByteOrder={order}", "-Make=Camera Maker",
            "-Model=Model 7", "-Artist=Zoë Artist", "-Copyright=(c) someone", "-XPTitle=Titel mit Ümlaut",
            "-XPKeywords=one;two", "-XPComment=comment", "-DateTimeOriginal=2024:05:01 10:20:30",
            "-SubSecTimeOriginal=05", "-CreateDate=2023:12:31 23:59:59", "-SubSecTimeDigitized=1234",
            "-ModifyDate=2022:02:02 02:02:02", "-SubSecTime=5", "-ExposureTime=1/125", "-FNumber=5.6",
            "-ISO=200", "-ExposureCompensation=-0.7", "-FocalLength=35", "-Orientation#=6",
            "-GPSLatitude=48.123456", "-GPSLatitudeRef=N", "-GPSLongitude=9.5", "-GPSLongitudeRef=W",
            "-GPSAltitude=480.5", "-GPSAltitudeRef#=0", "-GPSTimeStamp=10:20:30", "-GPSDateStamp=2024:05:01",
            "-GPSMapDatum=WGS-84", "-InteropIndex=R98", "-UserComment=hello comment", "-ImageUniqueID=0123456789abcdef",
            f"-ThumbnailImage<={thumb}", f)
        files.append((f"exiftool-{order}", f))
    return files


def exiv2_jpeg(tmp):
    f = os.path.join(tmp, "exiv2.jpg")
    run(CONVERT, "-size", "40x30", "xc:green", f)
    run("exiv2", "-M", "set Exif.Image.Make Exiv2 Maker", "-M", "set Exif.Image.Model Model X",
        "-M", "set Exif.Image.DateTime 2021:03:04 05:06:07", "-M", "set Exif.Photo.SubSecTime 250",
        "-M", "set Exif.Photo.DateTimeOriginal 2021:03:04 05:06:08", "-M", "set Exif.Photo.ExposureTime 1/60",
        "-M", "set Exif.Photo.FNumber 28/10", "-M", "set Exif.Photo.ExposureBiasValue -2/3",
        "-M", "set Exif.Photo.UserComment charset=Ascii written by exiv2",
        "-M", "set Exif.GPSInfo.GPSLatitudeRef S", "-M", "set Exif.GPSInfo.GPSLatitude 33/1 51/1 3000/100",
        "-M", "set Exif.GPSInfo.GPSVersionID 2 2 0 0", "-M", "set Exif.Iop.InteroperabilityIndex R03",
        "-M", "set Exif.Image.XPSubject 0 0", "-M", "set Exif.Image.Orientation 3", f)
    return ("exiv2", f)


def pil_jpeg(tmp):
    f = os.path.join(tmp, "pil.jpg")
    im = Image.new("RGB", (48, 32), (10, 200, 30))
    exif = Image.Exif()
    exif[0x010F] = "PIL Maker"
    exif[0x0110] = "PIL Model"
    exif[0x0132] = "2020:06:07 08:09:10"
    exif[0x0112] = 8
    exif[0x011A] = 300.0
    details = exif.get_ifd(0x8769)
    details[0x9003] = "2020:06:07 08:09:11"
    details[0x9291] = "9"
    details[0x920A] = 50.0
    details[0xA002] = 48
    gps = exif.get_ifd(0x8825)
    gps[1] = "N"
    gps[2] = (12.0, 34.0, 56.5)
    gps[5] = 1
    gps[6] = 10.25
    im.save(f, exif=exif.tobytes())
    return ("pil", f)


# ---- maker notes built here ----

TYPE_SIZE = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 8: 2, 9: 4, 10: 8}


def pack_values(bo, typ, values):
    if typ in (2, 7):
        return values
    fmt = {1: "B", 3: "H", 4: "I", 5: "I", 8: "h", 9: "i", 10: "i"}[typ]
    flat = [x for v in values for x in (v if isinstance(v, tuple) else (v,))]
    return struct.pack(bo + fmt * len(flat), *flat)


def ifd(bo, entries, dir_at, origin):
    """A directory at dir_at whose out-of-line values follow it; value offsets count from origin."""
    count = len(entries)
    head = struct.pack(bo + "H", count)
    data = b""
    data_at = dir_at + 2 + 12 * count + 4
    for tag, typ, values in entries:
        raw = pack_values(bo, typ, values)
        n = len(raw) // TYPE_SIZE[typ]
        if len(raw) > 4:
            head += struct.pack(bo + "HHII", tag, typ, n, data_at + len(data) - origin)
            data += raw + (b"\0" if len(raw) % 2 else b"")
        else:
            head += struct.pack(bo + "HHI", tag, typ, n) + raw.ljust(4, b"\0")
    return head + struct.pack(bo + "I", 0) + data


def exif_with_note(bo, make, model, note_at_fn):
    """IFD0 (Make, Model, ExifOffset), the EXIF directory with the MakerNote, the note."""
    mark = b"II" if bo == "<" else b"MM"
    make_b, model_b = make.encode() + b"\0", model.encode() + b"\0"
    ifd0_entries = 3
    ifd0_size = 2 + 12 * ifd0_entries + 4
    make_at = 8 + ifd0_size
    model_at = make_at + len(make_b) + (len(make_b) & 1)
    exif_at = model_at + len(model_b) + (len(model_b) & 1)
    note_at = exif_at + 2 + 12 + 4
    note = note_at_fn(note_at)
    out = mark + struct.pack(bo + "HI", 42, 8)
    out += struct.pack(bo + "H", ifd0_entries)
    out += struct.pack(bo + "HHII", 0x010F, 2, len(make_b), make_at)
    out += struct.pack(bo + "HHII", 0x0110, 2, len(model_b), model_at)
    out += struct.pack(bo + "HHII", 0x8769, 4, 1, exif_at)
    out += struct.pack(bo + "I", 0)
    out += make_b + (b"\0" if len(make_b) & 1 else b"") + model_b + (b"\0" if len(model_b) & 1 else b"")
    assert len(out) == exif_at
    out += struct.pack(bo + "H", 1) + struct.pack(bo + "HHII", 0x927C, 7, len(note), note_at) + struct.pack(bo + "I", 0)
    return out + note


MAKER_NOTES = {
    # name: (EXIF byte order, make, model, builder(note offset), expected class)
    "Canon": (">", "Canon", "Canon EOS 5D", lambda at: ifd("<", [
        (0x0006, 2, b"Canon EOS 5D JPEG\0"), (0x0007, 2, b"Firmware 1.1.1\0"), (0x0009, 2, b"Owner Name\0"),
        (0x000C, 4, [123456789])], at, 0), "TCanonMakerNote"),
    "Nikon3": ("<", "NIKON CORPORATION", "NIKON D90", lambda at: b"Nikon\0\x02\x10\0\0MM\0\x2a\0\0\0\x08" + ifd(">", [
        (0x0002, 3, [0, 200]), (0x0004, 2, b"FINE  \0"), (0x0005, 2, b"AUTO        \0"),
        (0x0007, 2, b"AF-S  \0"), (0x001D, 2, b"1234567\0")], 8, 0), "TNikonType3MakerNote"),
    "Panasonic": ("<", "Panasonic", "DMC-FZ8", lambda at: b"Panasonic\0\0\0" + ifd("<", [
        (0x0001, 3, [2]), (0x0003, 3, [1]), (0x0007, 3, [1]), (0x001A, 3, [2]), (0x0051, 2, b"LUMIX G VARIO 14-42\0")], at + 12, 0),
        "TPanasonicMakerNote"),
    "Pentax": (">", "PENTAX Corporation", "PENTAX K10D", lambda at: b"AOC\0MM" + ifd(">", [
        (0x0001, 3, [0]), (0x0008, 3, [2]), (0x000D, 3, [0]), (0x0014, 3, [100])], at + 6, 0), "TPentaxMakerNote"),
    "Sony": ("<", "SONY", "DSLR-A700", lambda at: b"SONY DSC \0\0\0" + ifd("<", [
        (0x0102, 4, [2]), (0xB020, 2, b"Standard\0"), (0xB025, 4, [1])], at + 12, 0), "TSonyMakerNote"),
    "Apple": (">", "Apple", "iPhone 12", lambda at: b"Apple iOS\0\0\x01MM" + ifd(">", [
        (0x0001, 9, [11]), (0x000A, 9, [3]), (0x000B, 2, b"0123456789ABCDEF0123456789ABCDEF\0"),
        (0x000C, 10, [(1, 2), (-3, 4)])], 14, 0), "TAppleMakerNote"),
}

MAKER_GROUPS = {"Canon", "Nikon", "Panasonic", "Pentax", "Sony", "Apple"}


def maker_note_jpeg(tmp, name, camera):
    bo, make, model, build, _ = camera
    block = b"Exif\0\0" + exif_with_note(bo, make, model, build)
    body = open(os.path.join(tmp, "base.jpg"), "rb").read()
    seg = b"\xff\xe1" + struct.pack(">H", len(block) + 2) + block
    f = os.path.join(tmp, f"note-{name}.jpg")
    with open(f, "wb") as out:
        out.write(body[:2] + seg + body[2:])
    return f


def exiftool_value_matches(tag, val):
    text = tag["text"]
    if tag["type"] == 2:
        return text.rstrip() == str(val).rstrip()
    if isinstance(val, (int, float)):
        return numbers(text, ",") == [Fraction(str(val))]
    parts = str(val).split()
    try:
        return [float(x) for x in numbers(text, ",")] == [float(x) for x in parts]
    except ValueError:
        return False


def check_maker_note(tmp, name, camera):
    f = maker_note_jpeg(tmp, name, camera)
    data = ours(f)
    expect(data["makerNote"] == camera[4], f"{name}: maker-note class {data['makerNote']}")
    mine = {t["id"]: t for t in data["sections"]["MakerNote"]["tags"]}
    et = exiftool_tags(f)
    theirs = {}
    for key, entry in et.items():
        group = key.partition(":")[0]
        if group in MAKER_GROUPS and isinstance(entry, dict) and isinstance(entry.get("id"), int):
            theirs[entry["id"]] = (key, entry["val"])
    expect(theirs, f"{name}: exiftool reads no maker-note tags")
    expect(set(theirs) <= set(mine), f"{name}: exiftool's maker-note IDs {sorted(set(theirs) - set(mine))} not ours")
    for tid, (key, val) in theirs.items():
        if tid in mine:
            expect(exiftool_value_matches(mine[tid], val), f"{name}: {key} {mine[tid]['text']!r} vs exiftool {val!r}")


def check_graphic_kinds(tmp):
    """A TIFF keeps only its descriptive tags; a PSD's EXIF resource reads like a JPEG's."""
    tif = os.path.join(tmp, "image.tif")
    run(CONVERT, os.path.join(tmp, "base.jpg"), "-compress", "none", tif)
    run("exiftool", "-q", "-overwrite_original", "-Make=Tiff Maker", "-Artist=Someone", "-Rating=3",
        "-DateTimeOriginal=2019:01:01 00:00:01", tif)
    data = ours(tif)
    general = {t["id"] for t in data["sections"]["General"]["tags"]}
    expect({0x010F, 0x013B, 0x8769} <= general, f"tif: descriptive tags missing: {sorted(general)}")
    expect(not general & {0x0100, 0x0101, 0x0111, 0x0117, 0x4746}, f"tif: image structure tags kept: {sorted(general)}")
    expect(data["dates"].get("DateTimeOriginal", "").startswith("2019:01:01 00:00:01"), "tif: EXIF directory not read")
    psd = os.path.join(tmp, "image.psd")
    run(CONVERT, os.path.join(tmp, "base.jpg"), psd)
    run("exiftool", "-q", "-overwrite_original", "-Make=Psd Maker", "-Model=PSD", psd)
    data = ours(psd)
    expect(data["supported"] and our_tags(data).get(("General", 0x010F), {}).get("text") == "Psd Maker",
           f"psd: Make not read: {data['sections']['General']}")


def main():
    with tempfile.TemporaryDirectory(prefix="metadata_exif.") as tmp:
        files = exiftool_jpegs(tmp) + [exiv2_jpeg(tmp), pil_jpeg(tmp)]
        for name, path in files:
            data = ours(path)
            check_against_exiv2(path, name, data)
            check_texts_against_exiftool(path, name, data)
        for name, path in files[:2]:
            check_thumbnail(path, name, tmp)
            data = ours(path)
            expect(data["dates"].get("DateTimeOriginal") == "2024:05:01 10:20:30.050", f"{name}: sub-seconds {data['dates']}")
            expect(data["dates"].get("DateTimeDigitized") == "2023:12:31 23:59:59.123", f"{name}: sub-seconds {data['dates']}")
            expect(data["dates"].get("DateTime") == "2022:02:02 02:02:02.500", f"{name}: sub-seconds {data['dates']}")
        for name, camera in MAKER_NOTES.items():
            check_maker_note(tmp, name, camera)
        check_graphic_kinds(tmp)
        # The text listing names what exiv2 and exiftool name.
        text = run(DNMETA, "exif", files[0][1]).stdout.decode("utf-8")
        expect("0x010F ASCII 13 Camera Maker" in text and "thumbnail 32x24" in text, f"text listing:\n{text}")
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("metadata_exif: all checks passed")


main()
