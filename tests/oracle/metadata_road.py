"""Oracle checks of the picture-metadata road (see metadata_road.sh).
Arguments: the dnmeta and dnf-dump executables."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

DNMETA, DNFDUMP, FXAPPLY = sys.argv[1], sys.argv[2], sys.argv[3]
CONVERT = "/usr/bin/convert"

tmp = tempfile.mkdtemp(prefix="road-oracle-")


def j(name):
    return os.path.join(tmp, name)


def tags(path, *groups):
    """exiftool's tags of the given groups (-G1 names), without the file-system ones."""
    info = json.loads(run("exiftool", "-j", "-a", "-G1", "-n", path).stdout)[0]
    return {k: v for k, v in info.items() if k.split(":")[0] in groups}


def xmp_iptc(path):
    info = json.loads(run("exiftool", "-j", "-a", "-G1", "-n", path).stdout)[0]
    return {k: v for k, v in info.items() if k.startswith("XMP-") or k.startswith("IPTC:")}


def lists(path):
    return run(DNMETA, "lists", path).stdout.decode()


def pixels(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.int16)


# A photo with XMP (language alternative, bag), IPTC (text, repeatable, record version),
# a Windows comment and a few EXIF tags.
src = j("src.jpg")
run(CONVERT, "-size", "96x64", "plasma:fractal", "-seed", "7", "-quality", "92", src)
run("exiftool", "-q", "-overwrite_original", "-n",
    "-XMP-dc:Title=Hello", "-XMP-dc:Title-de-DE=Hallo", "-XMP-dc:Subject=red", "-XMP-dc:Subject=blue",
    "-XMP-photoshop:City=Köln", "-IPTC:Caption-Abstract=Caption text", "-IPTC:Keywords=k1",
    "-IPTC:Keywords=k2", "-IPTC:City=Bonn", "-IPTC:CodedCharacterSet=UTF8", "-EXIF:XPComment=Grüße aus Köln",
    "-EXIF:Orientation=6", "-EXIF:Make=Oracle", src)

listed = lists(src)
for line in ["container EXIF", "    Orientation = 6", "    Make = Oracle", "container XMP", "container comment",
             "container IPTC", "    title = Hello", "    de-DE = Hallo",
             "    Kommentar = Grüße aus Köln", "    ImageCaption = Caption text", "    Keywords = k1",
             "    Keywords = k2", "    City = Bonn"]:
    expect(line + "\n" in listed, f"lists lacks {line!r}:\n{listed}")
order = [l for l in listed.splitlines() if l.startswith("container")]
expect(order == ["container EXIF", "container XMP", "container comment", "container IPTC"], f"container order {order}")

# The result: the source re-encoded without any metadata, at half size.
dst = j("dst.jpg")
run(CONVERT, src, "-strip", "-resize", "50%", "-quality", "90", dst)
before = pixels(dst)
jfif_before = tags(dst, "JFIF")
dnf = j("meta.dnf")
r = run(DNMETA, "copy", src, dst, "--dpi", "150", "--dnf", dnf, check=False)
expect(r.returncode == 0, f"copy failed: {r.stderr.decode()}")
src_tags, dst_tags = xmp_iptc(src), xmp_iptc(dst)
expect(src_tags == dst_tags, f"XMP/IPTC differ:\n{src_tags}\n{dst_tags}")
expect(src_tags.get("IPTC:Keywords") == ["k1", "k2"], f"exiftool reads {src_tags}")
expect(np.array_equal(before, pixels(dst)), "pixels changed")
expect(tags(dst, "JFIF") == jfif_before, "JFIF changed")
# exiv2 reads the result too.
ev = run("exiv2", "-pi", dst).stdout.decode()
expect("Caption text" in ev and "Bonn" in ev, f"exiv2 -pi: {ev}")
ev = run("exiv2", "-px", dst).stdout.decode()
expect("Hallo" in ev, f"exiv2 -px: {ev}")
# The comment container is shown only, never written back: the comment arrives as the
# Windows comment tag of the EXIF block.
expect("    Kommentar = Grüße aus Köln\n" in lists(dst), f"comment of the result:\n{lists(dst)}")
expect(tags(dst, "IFD0").get("IFD0:XPComment") == "Grüße aus Köln", f"IFD0 of the result {tags(dst, 'IFD0')}")

# The DNF form: one version-0 sub-chunk with the flag, the count and the streamed containers.
dump = run(DNFDUMP, dnf).stdout.decode()
expect("picture metadata: holds data, 4 containers" in dump, f"dnf-dump:\n{dump}")
kinds = [l.split("(")[-1].rstrip(")") for l in dump.splitlines() if "container sub-chunk version 1" in l]
expect(kinds == ["EXIF", "XMP", "JPEG comment", "IPTC"], f"kinds {kinds}")

# A source with a malformed XMP packet keeps its comment and IPTC.
data = open(src, "rb").read()
bad_xmp = b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><rdf:RDF><broken"
segment = b"\xff\xe1" + (len(bad_xmp) + 2).to_bytes(2, "big") + bad_xmp
stripped = j("noxmp.jpg")
shutil.copy(src, stripped)
run("exiftool", "-q", "-overwrite_original", "-XMP:all=", stripped)
raw = open(stripped, "rb").read()
broken = j("broken.jpg")
open(broken, "wb").write(raw[:2] + segment + raw[2:])
listed = lists(broken)
expect("container XMP" not in listed and "container IPTC" in listed and "container comment" in listed
       and "container EXIF" in listed,
       f"malformed XMP source lists:\n{listed}")
dst2 = j("dst2.jpg")
run(CONVERT, src, "-strip", dst2)
run(DNMETA, "copy", broken, dst2)
got = xmp_iptc(dst2)
expect(got.get("IPTC:Caption-Abstract") == "Caption text", f"IPTC lost behind malformed XMP: {got}")
expect(not any(k.startswith("XMP-") for k in got), f"XMP appeared: {got}")

# Targets that are no JPEG: the copy fails and the file keeps its bytes.
for ext in ("png", "gif"):
    target = j("target." + ext)
    run(CONVERT, "-size", "8x8", "xc:red", target)
    keep = open(target, "rb").read()
    shutil.copy(target, j("target.jpg"))
    r = run(DNMETA, "copy", src, j("target.jpg"), check=False)
    expect(r.returncode == 1, f"copy into a {ext} named .jpg answered {r.returncode}")
    expect(open(j("target.jpg"), "rb").read() == keep, f"{ext} target changed")

# A source without metadata gives nothing and adds nothing (no lone character-set record).
plain = j("plain.jpg")
run(CONVERT, "-size", "16x16", "xc:blue", "-strip", plain)
expect(lists(plain) == "", f"plain source lists {lists(plain)!r}")
dst3 = j("dst3.jpg")
run(CONVERT, "-size", "16x16", "xc:green", "-strip", dst3)
keep = open(dst3, "rb").read()
run(DNMETA, "copy", plain, dst3)
expect(open(dst3, "rb").read() == keep, "a source without metadata changed the result")

# ---- The whole road, EXIF included ----

def ifd(bo, entries, dir_at):
    """A directory at dir_at whose out-of-line values follow it (offsets from the TIFF start)."""
    head = struct.pack(bo + "H", len(entries))
    data = b""
    data_at = dir_at + 2 + 12 * len(entries) + 4
    for tag, typ, raw, n in entries:
        if len(raw) > 4:
            head += struct.pack(bo + "HHII", tag, typ, n, data_at + len(data))
            data += raw + (b"\0" if len(raw) % 2 else b"")
        else:
            head += struct.pack(bo + "HHI", tag, typ, n) + raw.ljust(4, b"\0")
    return head + struct.pack(bo + "I", 0) + data


def canon_exif():
    """Big-endian EXIF: Make, Model and the EXIF directory holding a made-up Canon maker note
    (a directory of its own, its values counted from the TIFF start)."""
    bo = ">"
    make, model = b"Canon\0", b"Canon EOS 5D\0"
    ifd0_at, ifd0_len = 8, 2 + 12 * 3 + 4
    make_at = ifd0_at + ifd0_len
    model_at = make_at + len(make)
    exif_at = model_at + len(model) + (len(model) & 1)
    note_at = exif_at + 2 + 12 + 4
    note = ifd(bo, [(0x0006, 2, b"Canon EOS 5D JPEG\0", 18), (0x0007, 2, b"Firmware 1.1.1\0", 15),
                    (0x000C, 4, struct.pack(bo + "I", 123456789), 1)], note_at)
    out = b"MM" + struct.pack(bo + "HI", 42, ifd0_at) + struct.pack(bo + "H", 3)
    out += struct.pack(bo + "HHII", 0x010F, 2, len(make), make_at)
    out += struct.pack(bo + "HHII", 0x0110, 2, len(model), model_at)
    out += struct.pack(bo + "HHII", 0x8769, 4, 1, exif_at) + struct.pack(bo + "I", 0)
    out += make + model + (b"\0" if len(model) & 1 else b"")
    assert len(out) == exif_at
    out += struct.pack(bo + "H", 1) + struct.pack(bo + "HHII", 0x927C, 7, len(note), note_at) + struct.pack(bo + "I", 0)
    return out + note


def road_source(name, w, h):
    """A photo with the maker note, then exiftool's GPS, orientation 6, thumbnail, pixel size,
    resolution, XMP and IPTC."""
    base = j(name + "-base.jpg")
    run(CONVERT, "-size", f"{w}x{h}", "plasma:fractal", "-seed", "11", "-quality", "92", base)
    thumb = j(name + "-thumb.jpg")
    run(CONVERT, base, "-resize", "40x30", thumb)
    block = b"Exif\0\0" + canon_exif()
    body = open(base, "rb").read()
    path = j(name + ".jpg")
    open(path, "wb").write(body[:2] + b"\xff\xe1" + struct.pack(">H", len(block) + 2) + block + body[2:])
    run("exiftool", "-q", "-overwrite_original", "-n", "-EXIF:Orientation=6", "-GPSLatitude=48.5",
        "-GPSLatitudeRef=N", "-GPSLongitude=9.25", "-GPSLongitudeRef=E", "-GPSAltitude=480",
        "-XResolution=300", "-YResolution=300", "-ResolutionUnit=2", f"-ExifImageWidth={w}",
        f"-ExifImageHeight={h}", "-DateTimeOriginal=2024:05:01 10:20:30", "-FNumber=5.6",
        f"-ThumbnailImage<={thumb}", "-XMP-dc:Title=Road", "-XMP-dc:Subject=a", "-XMP-dc:Subject=b",
        "-XMP-photoshop:City=Köln", "-IPTC:Keywords=k1", "-IPTC:Keywords=k2", "-IPTC:City=Bonn",
        "-IPTC:CodedCharacterSet=UTF8", path)
    return path


SKIP_GROUPS = {"System", "File", "Composite", "JFIF", "ExifTool", "SourceFile"}


def metadata(path):
    info = json.loads(run("exiftool", "-j", "-a", "-G1", "-n", path).stdout)[0]
    return {k: v for k, v in info.items() if k.split(":")[0] not in SKIP_GROUPS}


def expected_after(source, width, height, dpi):
    """The source's metadata as the road leaves it: no orientation, no IFD1 (thumbnail),
    the pixel size of the result and (given a resolution) that resolution."""
    want = {k: v for k, v in source.items() if k != "IFD0:Orientation" and not k.startswith("IFD1:")}
    want["ExifIFD:ExifImageWidth"], want["ExifIFD:ExifImageHeight"] = width, height
    if dpi is not None:
        want["IFD0:XResolution"] = want["IFD0:YResolution"] = dpi
        want["IFD0:ResolutionUnit"] = 2
    return want


def diff(a, b):
    return {k: (a.get(k), b.get(k)) for k in sorted(set(a) | set(b)) if a.get(k) != b.get(k)}


road = road_source("road", 120, 80)
src_meta = metadata(road)
expect(src_meta.get("IFD0:Orientation") == 6 and "IFD1:ThumbnailLength" in src_meta
       and "GPS:GPSLatitude" in src_meta and any(k.startswith("Canon:") for k in src_meta)
       and "IPTC:City" in src_meta and "XMP-dc:Title" in src_meta, f"road source lacks a part: {src_meta}")
road_dst = j("road-dst.jpg")
run(CONVERT, road, "-strip", "-resize", "50%", "-quality", "90", road_dst)
r = run(DNMETA, "copy", road, road_dst, "--dpi", "150", check=False)
expect(r.returncode == 0, f"road copy failed: {r.stderr.decode()}")
d = diff(expected_after(src_meta, 60, 40, 150), metadata(road_dst))
expect(not d, f"dnmeta copy: exiftool reads more differences than the road makes: {d}")


def warnings(path):
    """exiftool's validation warnings, without the count line."""
    text = run("exiftool", "-validate", "-warning", "-a", path).stdout.decode()
    return {line.split(":", 1)[1].strip() for line in text.splitlines()
            if line.startswith("Warning")}


expect(warnings(road_dst) <= warnings(road), f"exiftool warns about the result: {warnings(road_dst) - warnings(road)}")
ev = run("exiv2", "-pa", road_dst, check=False)
expect(b"Exif.Canon.ImageType" in ev.stdout and b"Exif.GPSInfo.GPSLatitude" in ev.stdout,
       f"exiv2 -pa: {ev.stdout.decode(errors='replace')}")

# fxapply turns the photo upright and keeps its metadata; a sink with a fixed resolution
# renders at it.
recipe = j("upright.json")
with open(recipe, "w") as f:
    json.dump({"items": [{"id": "filesink", "targetformat": "jpg", "targetformatoptions": {"jpg": {"quality": 0.95}},
                          "autoresolution": False, "resolution": 200}]}, f)
outdir = j("fx")
os.makedirs(outdir)
written = run(FXAPPLY, recipe, road, outdir).stdout.decode().split()
expect(len(written) == 1, f"fxapply wrote {written}")
if written:
    out = written[0]
    upright = np.asarray(Image.open(road).convert("RGB").transpose(Image.ROTATE_270), dtype=np.float64)
    got = np.asarray(Image.open(out).convert("RGB"), dtype=np.float64)
    expect(got.shape == upright.shape, f"fxapply size {got.shape}, upright {upright.shape}")
    if got.shape == upright.shape:
        # Two JPEG generations of a fractal: close to the upright photo, far from the photo
        # turned the other way.
        mse = np.mean((got - upright) ** 2)
        wrong = np.asarray(Image.open(road).convert("RGB").transpose(Image.ROTATE_90), dtype=np.float64)
        expect(mse < 100 and mse * 20 < np.mean((got - wrong) ** 2),
               f"fxapply result is not the photo turned upright (MSE {mse:.1f})")
    d = diff(expected_after(src_meta, 80, 120, 200), metadata(out))
    expect(not d, f"fxapply: exiftool reads more differences than the road makes: {d}")

# Without a fixed resolution the photo's own stays.
recipe = j("auto.json")
with open(recipe, "w") as f:
    json.dump({"items": [{"id": "mirrorh"}]}, f)
outdir = j("fx-auto")
os.makedirs(outdir)
written = run(FXAPPLY, recipe, road, outdir).stdout.decode().split()
if written:
    d = diff(expected_after(src_meta, 80, 120, None), metadata(written[0]))
    expect(not d, f"fxapply (auto resolution): {d}")

if failures:
    sys.exit(f"{len(failures)} failure(s)")
shutil.rmtree(tmp, ignore_errors=True)
print("metadata_road: ok")
