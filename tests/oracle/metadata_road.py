"""Oracle checks of the picture-metadata road (see metadata_road.sh).
Arguments: the dnmeta and dnf-dump executables."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

DNMETA, DNFDUMP = sys.argv[1], sys.argv[2]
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
# a Windows comment and EXIF the program does not carry yet.
src = j("src.jpg")
run(CONVERT, "-size", "96x64", "plasma:fractal", "-seed", "7", "-quality", "92", src)
run("exiftool", "-q", "-overwrite_original", "-n",
    "-XMP-dc:Title=Hello", "-XMP-dc:Title-de-DE=Hallo", "-XMP-dc:Subject=red", "-XMP-dc:Subject=blue",
    "-XMP-photoshop:City=Köln", "-IPTC:Caption-Abstract=Caption text", "-IPTC:Keywords=k1",
    "-IPTC:Keywords=k2", "-IPTC:City=Bonn", "-IPTC:CodedCharacterSet=UTF8", "-EXIF:XPComment=Grüße aus Köln",
    "-EXIF:Orientation=6", "-EXIF:Make=Oracle", src)

listed = lists(src)
for line in ["container XMP", "container comment", "container IPTC", "    title = Hello", "    de-DE = Hallo",
             "    Kommentar = Grüße aus Köln", "    ImageCaption = Caption text", "    Keywords = k1",
             "    Keywords = k2", "    City = Bonn"]:
    expect(line + "\n" in listed, f"lists lacks {line!r}:\n{listed}")
order = [l for l in listed.splitlines() if l.startswith("container")]
expect(order == ["container XMP", "container comment", "container IPTC"], f"container order {order}")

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
# The comment is shown only, never written back.
expect("container comment" not in lists(dst), "comment written into the result")

# The DNF form: one version-0 sub-chunk with the flag, the count and the streamed containers.
dump = run(DNFDUMP, dnf).stdout.decode()
expect("picture metadata: holds data, 3 containers" in dump, f"dnf-dump:\n{dump}")
kinds = [l.split("(")[-1].rstrip(")") for l in dump.splitlines() if "container sub-chunk version 1" in l]
expect(kinds == ["XMP", "JPEG comment", "IPTC"], f"kinds {kinds}")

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
expect("container XMP" not in listed and "container IPTC" in listed and "container comment" in listed,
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

if failures:
    sys.exit(f"{len(failures)} failure(s)")
shutil.rmtree(tmp, ignore_errors=True)
print("metadata_road: ok")
