# oracle test: ctest runs it in a temporary folder, given the build folder.
"""The metadata library's TIFF saves (`dnmeta exif-edit`, `iptc-write`, `xmp-write`) of a CR2
(Canon's raw layout, whose header bytes 8-15 name the raw directory): exiftool still reads a CR2
with the same EXIF and maker-note values and no new warnings, and the header names the raw
directory where it now lies."""
import os
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera_exif import MARK, cr2_file, cr2_raw  # noqa: E402
from oracle_common import expect, exiftool_tags, failures, run  # noqa: E402

DNMETA = str(Path(sys.argv[1]) / "tools" / "dnmeta")

# Named .tif, so that exiftool tells the file type from the bytes, not the name.
open("canon-cr2.tif", "wb").write(cr2_file())
SAVES = {"exif-edit": ["Copyright=Oracle"], "iptc-write": ["--set", "Keywords=oracle"],
         "xmp-write": ["--set", "dc:title=Oracle"]}
outs = []
for save, args in SAVES.items():
    out = f"cr2.{save}.tif"
    r = run(DNMETA, save, "canon-cr2.tif", out, *args, check=False)
    expect(r.returncode == 0, f"{out}: {r.stderr.decode()[:200]}")
    outs.append(out)

found = exiftool_tags(["canon-cr2.tif"] + outs, "-FileType", "-ExifIFD:all", "-MakerNotes:all", "-IFD0:Copyright",
                      "-IPTC:Keywords", "-XMP-dc:Title")
before, had = found.get("canon-cr2.tif", ({}, set()))
expect(before.get("File:FileType") == "CR2", f"canon-cr2.tif: read as {before.get('File:FileType')}")
expect(any(MARK[:-1].decode() in v for v in before.values()), "canon-cr2.tif: exiftool reads no maker note")
raw = cr2_raw("canon-cr2.tif")[1]
expect(raw, "canon-cr2.tif: bytes 12-15 name no raw directory")
for (save, _), out in zip(SAVES.items(), outs):
    if not os.path.exists(out):
        continue
    after, has = found.get(out, ({}, set()))
    marker, kept = cr2_raw(out)
    expect(marker == b"CR\x02\x00", f"{out}: header bytes 8-11 {marker!r}")
    expect(kept == raw, f"{out}: bytes 12-15 do not name the raw directory")
    expect(after.get("File:FileType") == "CR2", f"{out}: read as {after.get('File:FileType')}")
    written = {"exif-edit": ("IFD0:Copyright", "Oracle"), "iptc-write": ("IPTC:Keywords", "oracle"),
               "xmp-write": ("XMP-dc:Title", "Oracle")}[save]
    expect(after.get(written[0]) == written[1], f"{out}: {written[0]} {after.get(written[0])!r}")
    diff = [k for k in sorted(set(before) | set(after)) if before.get(k) != after.get(k) and
            k not in ("IFD0:Copyright", "IPTC:Keywords", "XMP-dc:Title")]
    expect(not diff, f"{out}: values differ: " + "; ".join(f"{k}: {before.get(k)!r} -> {after.get(k)!r}" for k in diff[:8]))
    expect(not has - had, f"{out}: new warnings: {sorted(has - had)}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print(f"metadata_tiff_cr2: {len(outs)} saves ok")
