"""ieconv -tags lists TIFF directories as tiffdump does (see tiff_tags.sh)."""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures, run, scratch_folder  # noqa: E402
from PIL import Image  # noqa: E402

build = os.path.abspath(sys.argv[1])
ieconv = os.path.join(build, "tools", "ieconv")
work = scratch_folder("tiff_tags_")
os.chdir(work)


def ours(*args):
    return run(ieconv, "-tags", *args).stdout.decode("latin-1")


def theirs(*args):
    return run("/usr/bin/tiffdump", *args).stdout.decode("latin-1")


def entries(text):
    """The entry lines of a listing, names left out (tag number, type, count, values)."""
    out = []
    for line in text.splitlines():
        m = re.match(r"^.*?(\d+) \(0x[0-9a-f]+\)|^\S+ \((\d+)\)", line)
        if m and "<" in line and not line.startswith(("Directory", "Magic")):
            out.append(re.sub(r"^\S+ \((\d+)\)|^(\d+) \(0x[0-9a-f]+\)", lambda k: k.group(1) or k.group(2), line))
    return out


# Pictures of PIL, then tiffcp's ways of storing them.
Image.new("RGB", (67, 45), (10, 20, 30)).save("rgb.tif", description="a picture", software="oracle",
                                               dpi=(300, 72.5))
Image.new("L", (33, 17), 99).save("gray.tif")
Image.new("1", (70, 9), 1).save("bw.tif", compression="group4")
files = ["rgb.tif", "gray.tif", "bw.tif"]
variants = [("le", ["-L"]), ("be", ["-B"]), ("big", ["-8"]), ("bigbe", ["-8", "-B"]), ("lzw", ["-c", "lzw"]),
            ("tiles", ["-t", "-w", "16", "-l", "16"]), ("strips", ["-r", "4"])]
for name, opts in variants:
    run("/usr/bin/tiffcp", *opts, "rgb.tif", f"rgb_{name}.tif")
    files.append(f"rgb_{name}.tif")
run("/usr/bin/tiffcp", "rgb.tif", "gray.tif", "bw.tif", "pages.tif")
run("/usr/bin/tiffcp", "-B", "-8", "rgb.tif", "gray.tif", "bw.tif", "pages_big.tif")
files += ["pages.tif", "pages_big.tif"]


def build_tiff(le, ifds):
    """A TIFF with the given directories, each a list of (tag, type, count, bytes in file
    order); values out of line at even offsets; the directories chained in order."""
    e = "<" if le else ">"
    body = bytearray(b"II*\0" if le else b"MM\0*") + struct.pack(e + "I", 0)
    offsets = []
    for ents in ifds:
        values = {}
        for i, (tag, typ, cnt, data) in enumerate(ents):
            if len(data) > 4:
                if len(body) % 2:
                    body += b"\0"
                values[i] = len(body)
                body += data
        if len(body) % 2:
            body += b"\0"
        offsets.append(len(body))
        body += struct.pack(e + "H", len(ents))
        for i, (tag, typ, cnt, data) in enumerate(ents):
            field = struct.pack(e + "I", values[i]) if i in values else data.ljust(4, b"\0")
            body += struct.pack(e + "HHI", tag, typ, cnt) + field
        body += b"\0\0\0\0"
    for k, off in enumerate(offsets):
        at = 4 if k == 0 else offsets[k - 1] + 2 + 12 * len(ifds[k - 1])
        body[at:at + 4] = struct.pack(e + "I", off)
    return bytes(body)


for le in (True, False):
    e = "<" if le else ">"
    every = [
        (256, 3, 1, struct.pack(e + "H", 7)),
        (282, 5, 1, struct.pack(e + "II", 300, 7)),
        (283, 10, 2, struct.pack(e + "iiii", -3, 4, 5, 0)),
        (700, 1, 6, bytes([1, 2, 255, 0, 10, 11])),
        (701, 7, 3, bytes([1, 2, 3])),
        (702, 6, 2, bytes([0xFF, 5])),
        (703, 8, 2, struct.pack(e + "hh", -2, 3)),
        (704, 9, 1, struct.pack(e + "i", -5)),
        (705, 11, 1, struct.pack(e + "f", 1.5)),
        (706, 12, 1, struct.pack(e + "d", 2.25)),
        (708, 13, 1, struct.pack(e + "I", 8)),
        (709, 2, 9, b"ab\tc\\d\x01\0\0"),
        (710, 4, 40, struct.pack(e + "40I", *range(0xFFFFFFD8, 0x100000000))),
    ]
    sub = [(256, 4, 1, struct.pack(e + "I", 5)), (257, 4, 1, struct.pack(e + "I", 0xFFFFFFFF))]
    data = build_tiff(le, [every, sub, sub])
    name = f"types_{'le' if le else 'be'}.tif"
    open(name, "wb").write(data)
    files.append(name)

for f in files:
    mine, want = ours(f), theirs(f)
    expect(mine == want, f"{f}: ieconv -tags differs from tiffdump:\n{mine}\n---\n{want}")
    # One page at a time.
    pages = sum(1 for line in want.splitlines() if line.startswith("Directory "))
    for p in range(pages):
        mp = ours(f, "-page", str(p))
        expect(entries(mp) and all(line in entries(want) for line in entries(mp)), f"{f} page {p}")

# A chain that loops back to its first directory: each directory listed once.
loop = bytearray(build_tiff(True, [[(256, 3, 1, b"\x01\0")], [(256, 3, 1, b"\x02\0")]]))
first = struct.unpack("<I", loop[4:8])[0]
second = struct.unpack("<I", loop[first + 14:first + 18])[0]
loop[second + 14:second + 18] = struct.pack("<I", first)
open("loop.tif", "wb").write(bytes(loop))
listing = ours("loop.tif")
expect(listing.count("Directory ") == 2, f"looping chain: {listing}")

# EXIF blocks written by exiftool, both byte orders; the sub-directories against tiffdump
# at their offsets.
run("/usr/bin/convert", "-size", "32x24", "xc:gray", "base.jpg")
for order in ("II", "MM"):
    jpg = f"exif_{order}.jpg"
    run("/usr/bin/exiftool", "-q", "-o", jpg, f"-ExifByteOrder={order}", "-Make=Oracle Cam", "-Model=T1",
        "-ExposureTime=1/250", "-FNumber=5.6", "-ISO=200", "-DateTimeOriginal=2020:01:02 03:04:05",
        "-UserComment=hello", "-GPSLatitude=48.5", "-GPSLatitudeRef=N", "-GPSAltitude=120.5",
        "-InteropIndex=R98", "-XResolution=72", "-YResolution=72", "base.jpg")
    block = run("/usr/bin/exiftool", "-b", "-EXIF", jpg).stdout
    expect(block[:2] == order.encode(), f"exiftool block starts {block[:6]!r}")
    name = f"exif_{order}.bin"
    open(name, "wb").write(block)
    open(name + ".exif", "wb").write(b"Exif\0\0" + block)
    want = theirs(name)
    expect(ours(name) == want, f"{name}: IFD0 differs:\n{ours(name)}\n---\n{want}")
    expect(entries(ours(name + ".exif")) == entries(want), f"{name}: with Exif prefix")
    for ifd in ("exif", "gps", "interop"):
        mine = ours(name, "-ifd", ifd)
        m = re.search(r"offset (\d+)", mine)
        expect(m is not None, f"{name} -ifd {ifd}: {mine}")
        if m:
            want = theirs("-o", m.group(1), name)
            got = entries(mine)
            want_lines = entries(want)
            expect(got and got == want_lines[:len(got)], f"{name} {ifd}:\n{mine}\n---\n{want}")

# A chain of 30,000 one-entry directories is listed in one walk down the chain: walking it
# from the start for every page (quadratic) does not end within the time allowed. Every
# directory is listed, in order, and agrees with tiffdump on the last one.
import subprocess  # noqa: E402

many = bytearray(b"II*\0\x08\0\0\0")
count = 30000
for k in range(count):
    at = len(many)
    nxt = 0 if k == count - 1 else at + 18
    many += struct.pack("<HHHIHHI", 1, 256, 3, 1, k % 65536, 0, nxt)
open("many.tif", "wb").write(many)
try:
    r = subprocess.run([ieconv, "-tags", "many.tif"], capture_output=True, timeout=60)
    listing = r.stdout.decode("latin-1")
    dirs = re.findall(r"^Directory (\d+):", listing, re.M)
    expect(r.returncode == 0 and len(dirs) == count and dirs[-1] == str(count - 1),
           f"many.tif: {len(dirs)} directories listed, exit {r.returncode}")
    last = listing[listing.rindex("Directory"):]
    expect(f"ImageWidth (256) SHORT (3) 1<{(count - 1) % 65536}>" in last, f"many.tif: last directory {last!r}")
except subprocess.TimeoutExpired:
    expect(False, "many.tif: ieconv -tags did not list 30,000 directories within 60 s")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("tiff_tags: ok")
