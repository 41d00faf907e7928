"""Oracle checks of `dnmeta tiff` and `dnmeta tiff-rewrite` (see metadata_tiff.sh).
Argument: the dnmeta executable."""
import os
import re
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run, scratch_folder  # noqa: E402

DNMETA = sys.argv[1]
CONVERT = "/usr/bin/convert"


ENTRY = re.compile(r"^(\s*)(\d+) \| 0x([0-9a-f]{4})\s.*?\|\s*(\w+) \|\s*(-?\d+) \|\s*(\d*)\s*(?:\||$)")


def exiv2_entries(path):
    """(address, tag, type, count, value offset or '') of every entry `exiv2 -pR` lists."""
    out = run("exiv2", "-pR", path).stdout.decode("latin-1")
    return {m.group(2, 3, 4, 5, 6) for m in map(ENTRY.match, out.splitlines()) if m}


def our_entries(path):
    out = run(DNMETA, "tiff", path).stdout.decode("latin-1")
    return {m.group(2, 3, 4, 5, 6) for m in map(ENTRY.match, out.splitlines()) if m}, out


def pages(path):
    im = Image.open(path)
    result = []
    for i in range(getattr(im, "n_frames", 1)):
        im.seek(i)
        result.append(np.asarray(im.convert("RGBA")).copy())
    return result


def validate_warnings(path):
    out = run("exiftool", "-validate", "-warning", "-a", "-s", path, check=False).stdout.decode("latin-1")
    return [line.split(":", 1)[1].strip() for line in out.splitlines() if line.startswith("Warning")]


def check_listing(path, name):
    ours, text = our_entries(path)
    theirs = exiv2_entries(path)
    expect(theirs and theirs <= ours, f"{name}: exiv2 entries missing from dnmeta tiff: {sorted(theirs - ours)[:5]}")
    expect("load errors" not in text, f"{name}: load errors on a good file")
    return ours


def check_rewrite(path, name, tmp, extra=()):
    out = os.path.join(tmp, name + ".rw.tif")
    run(DNMETA, "tiff-rewrite", path, out, *extra)
    if not name.startswith("tiled"):  # tiffcmp reads scanlines only
        expect(run("tiffcmp", path, out, check=False).returncode == 0, f"{name}: tiffcmp differs")
    a, b = pages(path), pages(out)
    expect(len(a) == len(b) and all(np.array_equal(x, y) for x, y in zip(a, b)), f"{name}: pixels differ")
    info = run("tiffinfo", out, check=False)
    n_dirs = len(re.findall(r"^=== TIFF directory \d+ ===", info.stdout.decode("latin-1"), re.M))
    expect(info.returncode == 0 and n_dirs == len(a), f"{name}: tiffinfo read {n_dirs} of {len(a)} pages")
    before = set(validate_warnings(path))
    new = [w for w in validate_warnings(out) if w not in before]
    bad = [w for w in new if not re.match(r"Non-standard format \(undef\)", w)]
    expect(not bad, f"{name}: exiftool -validate added {bad}")
    return out


def main():
    tmp = scratch_folder("metadata_tiff.")
    files = {}
    src = os.path.join(tmp, "src.png")
    run(CONVERT, "-size", "61x47", "plasma:fractal", "-seed", "3", src)
    for comp in ("None", "LZW"):
        for rows in (47, 24, 16):  # 1, 2 and 3 strips
            f = os.path.join(tmp, f"im-{comp}-{rows}.tif")
            run(CONVERT, src, "-compress", comp, "-define", f"tiff:rows-per-strip={rows}", f)
            files[os.path.basename(f)] = f
    f = os.path.join(tmp, "im-multi.tif")
    run(CONVERT, src, "-size", "20x30", "gradient:red-blue", "-compress", "LZW", f)
    files["im-multi.tif"] = f
    im = Image.open(src).convert("RGB")
    for comp in (None, "tiff_lzw"):
        f = os.path.join(tmp, f"pil-{comp}.tif")
        im.save(f, compression=comp, save_all=True, append_images=[im.rotate(90, expand=True)])
        files[os.path.basename(f)] = f
    for base in ("im-LZW-16.tif", "pil-None.tif"):
        big = os.path.join(tmp, "big-" + base)
        run("tiffcp", "-B", files[base], big)
        files[os.path.basename(big)] = big
        tiled = os.path.join(tmp, "tiled-" + base)
        run("tiffcp", "-t", "-w", "16", "-l", "16", files[base], tiled)
        files[os.path.basename(tiled)] = tiled

    for name, f in sorted(files.items()):
        ours = check_listing(f, name)
        expect(any(t[1] == ("0144" if name.startswith("tiled") else "0111") for t in ours), f"{name}: no image offsets")
        check_rewrite(f, name, tmp)

    # EXIF blocks with GPS, Interop and IFD1 (thumbnail), in both byte orders.
    thumb = os.path.join(tmp, "thumb.jpg")
    run(CONVERT, src, "-resize", "32x24", thumb)
    for order in ("II", "MM"):
        jpg = os.path.join(tmp, f"exif-{order}.jpg")
        run(CONVERT, src, jpg)
        run("exiftool", "-q", "-overwrite_original", f"-ExifByteOrder={'Little-endian (Intel, II)' if order == 'II' else 'Big-endian (Motorola, MM)'}",
            "-Make=Oracle", "-Model=Cam", "-ExposureTime=1/125", "-UserComment=hello there",
            "-GPSLatitude=48.5", "-GPSLatitudeRef=N", "-GPSAltitude=480", "-InteropIndex=R98",
            f"-ThumbnailImage<={thumb}", jpg)
        ours, text = our_entries(jpg)
        theirs = exiv2_entries(jpg)
        expect(theirs and theirs <= ours, f"{jpg}: exiv2 entries missing: {sorted(theirs - ours)[:5]}")
        for tag, what in (("8825", "GPS pointer"), ("a005", "Interop pointer"), ("0201", "IFD1 thumbnail")):
            expect(any(t[1] == tag for t in ours), f"{jpg}: no {what}")
        expect("directory 34853" in text and "directory 40965" in text, f"{jpg}: GPS/Interop not nested")
        got = os.path.join(tmp, f"thumb-{order}.jpg")
        run(DNMETA, "tiff", jpg, "--thumbnail", got)
        want = run("exiftool", "-b", "-ThumbnailImage", jpg).stdout
        expect(open(got, "rb").read() == want, f"{jpg}: thumbnail differs from exiftool's")

    # An IPTC block from exiftool as tag 33723.
    iptc_jpg = os.path.join(tmp, "iptc.jpg")
    run(CONVERT, src, iptc_jpg)
    run("exiftool", "-q", "-overwrite_original", "-IPTC:Keywords=alpha", "-IPTC:Keywords=beta", "-IPTC:City=Ulm", iptc_jpg)
    iptc = os.path.join(tmp, "iptc.bin")
    with open(iptc, "wb") as fh:
        fh.write(run("exiftool", "-b", "-IPTC", iptc_jpg).stdout)
    for name in ("im-LZW-24.tif", "big-pil-None.tif", "im-multi.tif"):
        out = check_rewrite(files[name], name + "-iptc", tmp, ("--add", f"33723={iptc}"))
        got = run("exiftool", "-s", "-IPTC:all", out).stdout.decode()
        expect("alpha, beta" in got and "Ulm" in got, f"{name}: IPTC not read back: {got!r}")
        again = os.path.join(tmp, name + ".iptc2.tif")
        run(DNMETA, "tiff-rewrite", out, again, "--add", f"33723={iptc}")
        expect(run("exiftool", "-s", "-IPTC:Keywords", again).stdout.decode().count("alpha") == 1, f"{name}: IPTC twice")
        dropped = os.path.join(tmp, name + ".noiptc.tif")
        run(DNMETA, "tiff-rewrite", out, dropped, "--drop", "33723")
        expect(run("exiftool", "-s", "-IPTC:all", dropped).stdout.strip() == b"", f"{name}: IPTC not dropped")
    # IN and OUT one file.
    inplace = os.path.join(tmp, "inplace.tif")
    with open(files["big-im-LZW-16.tif"], "rb") as a, open(inplace, "wb") as b:
        b.write(a.read())
    run(DNMETA, "tiff-rewrite", inplace, inplace, "--add", f"33723={iptc}")
    expect("Ulm" in run("exiftool", "-s", "-IPTC:City", inplace).stdout.decode(), "in place: IPTC not read back")
    expect(all(np.array_equal(x, y) for x, y in zip(pages(inplace), pages(files["big-im-LZW-16.tif"]))), "in place: pixels")
    # Every page but the first left out.
    one = os.path.join(tmp, "one.tif")
    run(DNMETA, "tiff-rewrite", files["im-multi.tif"], one, "--ignore", "1")
    expect(len(pages(one)) == 1 and np.array_equal(pages(one)[0], pages(files["im-multi.tif"])[0]), "--ignore 1")

    # A Canon-style maker note whose values lie at offsets from the TIFF start.
    canon = os.path.join(tmp, "canon.tif")
    with open(canon, "wb") as fh:
        fh.write(canon_tiff())
    before = run("exiftool", "-a", "-G1", "-s", "-Canon:all", "-warning", canon).stdout.decode()
    expect("FirmwareVersion" in before and "Possibly incorrect" not in before, f"canon source not decoded: {before!r}")
    out = check_rewrite(canon, "canon", tmp, ("--add", f"33723={iptc}"))
    after = run("exiftool", "-a", "-G1", "-s", "-Canon:all", "-warning", out).stdout.decode()
    expect("Possibly incorrect maker notes offsets" not in after, "canon: maker note offsets broken")
    expect([l for l in after.splitlines() if "Warning" not in l] == [l for l in before.splitlines() if "Warning" not in l],
           f"canon: maker note decodes differently:\n{before}\n{after}")

    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("metadata_tiff: all checks passed")


def canon_tiff():
    """A little-endian 8x8 grey TIFF with Make "Canon" and an EXIF maker note at 4000
    whose out-of-line values are addressed from the TIFF start, with padding in front so
    that a rewrite that moved it would break them."""
    strip_at, note_at = 300, 4000
    entries0 = [(256, 3, 1, 8), (257, 3, 1, 8), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
                (271, 2, 6, 220), (273, 4, 1, strip_at), (277, 3, 1, 1), (278, 3, 1, 8), (279, 4, 1, 64),
                (34665, 4, 1, 160)]
    note_entries = [(0x0006, 2, 16, note_at + 2 + 12 * 2 + 4), (0x0007, 2, 20, note_at + 2 + 12 * 2 + 4 + 16)]
    body = bytearray(4100)
    body[0:8] = b"II*\x00" + struct.pack("<I", 8)

    def ifd(at, entries, fmt="<HHII"):
        b = struct.pack("<H", len(entries))
        for e in entries:
            b += struct.pack(fmt, *e)
        b += struct.pack("<I", 0)
        body[at:at + len(b)] = b

    ifd(8, entries0)
    exif = [(0x9000, 7, 4, struct.unpack("<I", b"0230")[0]), (0x927C, 7, 2 + 12 * 2 + 4 + 16 + 20, note_at)]
    ifd(160, exif)
    body[220:226] = b"Canon\x00"
    body[strip_at:strip_at + 64] = bytes(range(0, 256, 4))
    ifd(note_at, note_entries)
    p = note_at + 2 + 12 * 2 + 4
    body[p:p + 16] = b"Canon EOS Test\x00\x00"
    body[p + 16:p + 36] = b"Firmware 1.0.0\x00\x00\x00\x00\x00\x00"
    return bytes(body[:p + 36])


main()
