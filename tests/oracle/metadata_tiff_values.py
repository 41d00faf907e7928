"""LONG values that equal a directory's offset, through the metadata library's TIFF saves
(see metadata_tiff_values.sh). Argument: dnmeta."""
import os
import shutil
import sys

from PIL import Image, ImageChops, TiffImagePlugin

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run, scratch_folder  # noqa: E402

DNMETA = sys.argv[1]
EXIFTOOL = "/usr/bin/exiftool"
work = scratch_folder("metadata_tiff_values_")
os.chdir(work)

def picture(h):
    im = Image.new("RGB", (8, h))
    im.putdata([(x * 30, y * 8, (x + y) * 5) for y in range(h) for x in range(8)])
    return im


PICTURES = {"pil8.tif": picture(8), "strips.tif": picture(32)}
# PIL's own writer: an 8 x 8 picture in one strip, RowsPerStrip a LONG 8, the directory at
# 8 (before the strip).
PICTURES["pil8.tif"].save("pil8.tif")
# PIL's libtiff writer: four strips of 8 rows, the directory behind them.
TiffImagePlugin.WRITE_LIBTIFF = True
PICTURES["strips.tif"].save("strips.tif", compression="raw", strip_size=8 * 8 * 3)
TiffImagePlugin.WRITE_LIBTIFF = False
# exiftool rewrites both as DNG-like files, their first directory at 8 as DNG writers lay
# files out.
for name in ("pil8", "strips"):
    shutil.copyfile(name + ".tif", name + "-dng.tif")
    run(EXIFTOOL, "-q", "-overwrite_original", "-DNGVersion=1.4.0.0", "-UniqueCameraModel=Oracle Cam", name + "-dng.tif")
    PICTURES[name + "-dng.tif"] = PICTURES[name + ".tif"]


def tags(path):
    out = run(EXIFTOOL, "-s", "-n", "-RowsPerStrip", "-StripOffsets", "-StripByteCounts", "-DNGVersion", path,
              check=False).stdout.decode()
    return {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines() if ":" in line)}


def check(name, src, out):
    before, after = tags(src), tags(out)
    expect(before.get("RowsPerStrip") == "8", f"{name}: the fixture has no 8-row strips: {before}")
    expect(after == before or (after.get("RowsPerStrip"), after.get("DNGVersion")) ==
           (before.get("RowsPerStrip"), before.get("DNGVersion")), f"{name}: {before} -> {after}")
    info = run("/usr/bin/tiffinfo", "-D", out, check=False)
    expect(info.returncode == 0 and not info.stderr.strip(), f"{name}: tiffinfo: {info.stderr.decode()[:200]}")
    try:
        with Image.open(out) as b:
            same = not ImageChops.difference(b.convert("RGB"), PICTURES[src]).getbbox()
        expect(same, f"{name}: the pixels changed")
    except OSError as e:
        expect(False, f"{name}: PIL cannot read it: {e}")


saves = [("exif-edit", ["exif-edit", "Orientation=1"]), ("iptc-write", ["iptc-write", "--set", "Keywords=oracle"]),
         ("xmp-write", ["xmp-write", "--set", "dc:title=Oracle"])]
n = 0
for src in PICTURES:
    for wname, args in saves:
        # Saved twice: the second save reads a file whose first directory is at 8.
        cur = src
        for k in (1, 2):
            out = f"{src[:-4]}.{wname}.{k}.tif"
            r = run(DNMETA, args[0], cur, out, *args[1:], check=False)
            expect(r.returncode == 0, f"{src} {wname} #{k}: {r.stderr.decode()[:200]}")
            if r.returncode == 0:
                check(f"{src} {wname} #{k}", src, out)
                n += 1
            cur = out

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print(f"metadata_tiff_values: {n} saves ok")
