"""Deleting a page of a TIFF whose kept page has a maker note (see tiff_delete_makernotes.sh).
Argument: ieconv."""
import os
import shutil
import sys
import tempfile

from PIL import Image, ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera_exif import MAKERS, MARK, tiff_with_exif  # noqa: E402
from oracle_common import expect, failures, makernote_tags, run  # noqa: E402

IECONV = sys.argv[1]
work = tempfile.mkdtemp(prefix="tiff_delete_makernotes_")
os.chdir(work)


def page_image(k):
    im = Image.new("RGB", (24, 16))
    im.putdata([((x * 10 + k * 60) % 256, y * 15, (x + y + k) * 7 % 256) for y in range(16) for x in range(24)])
    return im


pages = [page_image(k) for k in range(3)]
pages[0].save("pil-le.tif", save_all=True, append_images=pages[1:])
run("/usr/bin/tiffcp", "-B", "pil-le.tif", "pil-be.tif")

cases = []  # (name, the page kept with the note, its index after the deletion)
for maker in MAKERS:
    for order in ("le", "be"):
        for note_page, delete in ((0, 1), (1, 0), (2, 1)):
            name = f"{maker}-{order}-p{note_page}-d{delete}"
            data, _ = tiff_with_exif(open(f"pil-{order}.tif", "rb").read(), note_page, maker)
            open(name + ".tif", "wb").write(data)
            shutil.copyfile(name + ".tif", name + ".out.tif")
            r = run(IECONV, "-delete", str(delete), name + ".out.tif", check=False)
            expect(r.returncode == 0, f"{name}: ieconv -delete failed: {r.stderr.decode()[:200]}")
            cases.append((name, note_page, note_page - (delete < note_page)))

found = makernote_tags([f"{n}.tif" for n, _, _ in cases] + [f"{n}.out.tif" for n, _, _ in cases])
for name, page, kept_as in cases:
    (before, had), (after, has) = found.get(name + ".tif", ({}, set())), found.get(name + ".out.tif", ({}, set()))
    expect(any(MARK[:-1].decode() in v or v in ("7 4000000000 12", "1.5") for v in before.values()),
           f"{name}: exiftool does not read the fixture's maker note: {sorted(before.items())[:6]}")
    # A preview's start is told as a place in the file; its bytes must not change.
    diff = [k for k in sorted(set(before) | set(after)) if before.get(k) != after.get(k) and
            not k.endswith(":PreviewImageStart")]
    expect(not diff, f"{name}: maker note differs: " + "; ".join(f"{k}: {before.get(k)!r} -> {after.get(k)!r}" for k in diff))
    if "PreviewIFD:PreviewImageStart" in before:
        preview = [run("/usr/bin/exiftool", "-b", "-PreviewImage", f).stdout for f in (name + ".tif", name + ".out.tif")]
        expect(preview[0] and preview[0] == preview[1], f"{name}: the note's preview changed")
    expect(not has - had, f"{name}: new warnings: {sorted(has - had)}")
    # The kept pages read as they were.
    with Image.open(name + ".out.tif") as im:
        expect(im.n_frames == 2, f"{name}: {im.n_frames} pages left")
        im.seek(kept_as)
        expect(not ImageChops.difference(im.convert("RGB"), pages[page]).getbbox(), f"{name}: page {page} changed")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print(f"tiff_delete_makernotes: {len(cases)} deletions ok")
