"""Oracle checks of the IPTC commands of dnmeta (see metadata_iptc.sh)."""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

DNMETA = sys.argv[1]
CONVERT = "/usr/bin/convert"
TIFFCP = "/usr/bin/tiffcp"
TIFFCMP = "/usr/bin/tiffcmp"
EXTS = ("jpg", "psd", "tif", "be.tif")


def ours(path):
    """(record, dataset, size, text) of every dataset dnmeta lists."""
    rows = []
    for line in run(DNMETA, "iptc", path).stdout.decode().splitlines():
        rd, name, size, *text = line.split(" ", 3)
        r, d = rd.split(":")
        rows.append((int(r), int(d), int(size), text[0] if text else ""))
    return rows


EXIV2_RECORDS = {"Envelope": 1, "Application2": 2}


def exiv2_rows(path):
    """(record, size, type, value) per dataset of `exiv2 -pi`, in file order."""
    rows = []
    for line in run("exiv2", "-pi", path, check=False).stdout.decode().splitlines():
        parts = line.split(None, 3)
        if len(parts) < 3:
            continue
        rec = EXIV2_RECORDS[parts[0].split(".")[1]]
        # exiv2 counts Short values, not bytes.
        size = int(parts[2]) * (2 if parts[1] == "Short" else 1)
        rows.append((rec, size, parts[1], parts[3] if len(parts) > 3 else ""))
    return rows


def exiftool_json(path):
    return json.loads(run("exiftool", "-j", "-IPTC:all", path).stdout)[0]


def iim_bytes(path):
    return run("exiftool", "-b", "-IPTC", path, check=False).stdout


def compare_with_oracles(path, what):
    mine = ours(path)
    theirs = exiv2_rows(path)
    expect(len(mine) == len(theirs), f"{what}: {len(mine)} datasets, exiv2 lists {len(theirs)}")
    for (r, d, size, text), (er, esize, etype, evalue) in zip(mine, theirs):
        expect((r, size) == (er, esize), f"{what}: {r}:{d} size {size}, exiv2 {er} size {esize}")
        # dnmeta and exiv2 both shorten long values for display.
        if etype == "String" and not (r == 1 and d == 90) and size < 200:
            expect(text == evalue, f"{what}: {r}:{d} {text[:80]!r}, exiv2 {evalue[:80]!r}")
    j = exiftool_json(path)
    kw = j.get("Keywords", [])
    kw = kw if isinstance(kw, list) else [kw]
    expect([t for r, d, _, t in mine if (r, d) == (2, 25)] == [str(k) for k in kw],
           f"{what}: keywords differ from exiftool's {kw}")
    for key, ds in (("Caption-Abstract", 120), ("By-line", 80), ("By-lineTitle", 85), ("City", 90)):
        if key in j:
            expect([t for r, d, _, t in mine if (r, d) == (2, ds)] == [str(j[key])],
                   f"{what}: {key} differs from exiftool's {j[key]!r}")
    return mine


def sos_tail(path):
    data = open(path, "rb").read()
    return data[data.index(b"\xff\xda"):]


def pixels(path):
    return np.asarray(Image.open(path).convert("RGB"))


with tempfile.TemporaryDirectory() as tmp:
    j = lambda n: os.path.join(tmp, n)
    for ext in ("jpg", "psd", "tif"):
        run(CONVERT, "-size", "96x64", "gradient:red-blue", "-depth", "8", j(f"plain.{ext}"))
    # A big-endian TIFF: both writers store tag 33723 as LONG, in this file's byte order.
    run(TIFFCP, "-B", j("plain.tif"), j("plain.be.tif"))

    # Written by exiftool (with the UTF-8 marker) and by exiv2 -M.
    for ext in EXTS:
        src = j(f"et.{ext}")
        run("cp", j(f"plain.{ext}"), src)
        run("exiftool", "-q", "-overwrite_original", "-IPTC:Keywords=alpha", "-IPTC:Keywords=beta",
            "-IPTC:Caption-Abstract=Caption é", "-IPTC:By-line=Ann", "-IPTC:By-lineTitle=Editor",
            "-IPTC:DateCreated=2019:07:04", "-IPTC:TimeCreated=14:30:00+02:00",
            "-IPTC:CodedCharacterSet=UTF8", "-Photoshop:CopyrightFlag=True", src)
        mine = compare_with_oracles(src, f"exiftool {ext}")
        expect((2, 60, 11, "143000+0200") in mine, f"exiftool {ext}: time created {mine}")
        # An unchanged load saves the same IIM bytes.
        same = j(f"same.{ext}")
        run(DNMETA, "iptc-write", src, same)
        expect(iim_bytes(same) == iim_bytes(src), f"exiftool {ext}: unchanged load saves other bytes")
        if ext == "jpg":
            expect(open(same, "rb").read() == open(src, "rb").read(), "exiftool jpg: unchanged save changed the file")
    for ext in EXTS:
        src = j(f"ex2.{ext}")
        run("cp", j(f"plain.{ext}"), src)
        r = run("exiv2", "-M", "add Iptc.Application2.Keywords String one", "-M",
                "add Iptc.Application2.Keywords String two", "-M", "set Iptc.Application2.City String Ulm",
                "-M", "set Iptc.Application2.Caption String A caption", "mo", src, check=False)
        if ext != "psd" or r.returncode == 0:
            compare_with_oracles(src, f"exiv2 {ext}")

    # iptc-write: keywords, caption, a long dataset; other resources stay; pixels stay.
    long_text = "x" * 0x7FFF
    for ext in EXTS:
        src, out = j(f"et.{ext}"), j(f"w.{ext}")
        resources = lambda f: ([l for l in run(DNMETA, "resources", f).stdout.decode().splitlines() if "0x0404" not in l]
                               if ext in ("jpg", "psd") else [])
        before_res = resources(src)
        run(DNMETA, "iptc-write", src, out, "--set", "Keywords=k1", "--set", "Keywords=k2",
            "--set", "CaptionOrAbstract=New caption", "--set", "City=Ulm", "--set", "Urgency=5",
            "--set", f"SpecialInstructions={long_text}")
        mine = compare_with_oracles(out, f"iptc-write {ext}")
        j2 = exiftool_json(out)
        expect(j2.get("Keywords") == ["k1", "k2"], f"iptc-write {ext}: exiftool keywords {j2.get('Keywords')}")
        expect(j2.get("Caption-Abstract") == "New caption", f"iptc-write {ext}: exiftool caption")
        expect(j2.get("SpecialInstructions") == long_text, f"iptc-write {ext}: long dataset")
        expect(j2.get("By-line") == "Ann", f"iptc-write {ext}: by-line kept")
        after_res = resources(out)
        if ext == "jpg":
            expect(after_res[1:] == before_res[1:], f"iptc-write jpg: other APP13 blocks {after_res} {before_res}")
            expect(sos_tail(out) == sos_tail(src), "iptc-write jpg: image bytes changed")
        elif ext.endswith("tif"):
            expect(run(TIFFCMP, src, out, check=False).returncode == 0, f"iptc-write {ext}: pixels changed")
            expect(open(out, "rb").read(2) == open(src, "rb").read(2), f"iptc-write {ext}: byte order changed")
        else:
            keep = lambda rows: [r for r in rows if not r.startswith("PSD")]
            expect(keep(after_res) == keep(before_res), f"iptc-write psd: other resources {after_res} {before_res}")
            expect(np.array_equal(pixels(out), pixels(src)), "iptc-write psd: pixels changed")
        validate = lambda f: [l[:120] for l in run("exiftool", "-validate", "-warning", "-a", f, check=False).stdout.decode().splitlines()
                              if "Warning" in l and "Validate" not in l]
        # Only what the source did not already draw.
        had = set(validate(src))
        warnings = [l for l in validate(out) if l not in had
                    and "SpecialInstructions too long" not in l
                    and not ("Non-standard format (undef)" in l and "IPTC-NAA" in l)]
        expect(not warnings, f"iptc-write {ext}: exiftool warns {warnings}")

    # An empty object leaves a JPEG without APP13 byte for byte; --clear removes the IPTC.
    plain = j("plain.jpg")
    run(DNMETA, "iptc-write", plain, j("plain-out.jpg"), "--clear")
    expect(open(j("plain-out.jpg"), "rb").read() == open(plain, "rb").read(), "empty object changed a JPEG")
    run(DNMETA, "iptc-write", j("w.jpg"), j("cleared.jpg"), "--clear")
    expect(run("exiv2", "-pi", j("cleared.jpg"), check=False).stdout.strip() == b"", "--clear left IPTC")
    expect(ours(j("cleared.jpg")) == [], "--clear left datasets")

if failures:
    sys.exit(f"{len(failures)} failure(s)")
print("metadata_iptc: ok")
