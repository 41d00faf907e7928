"""Oracle checks of `dnmeta` (see metadata_jpeg.sh). Argument: the dnmeta executable."""
import json
import os
import re
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import run as common_run, scratch_folder  # noqa: E402

DNMETA = sys.argv[1]
CONVERT = "/usr/bin/convert"
failures = []


def run(*args, check=True, **kw):
    r = subprocess.run([str(a) for a in args], capture_output=True, **kw)
    if check and r.returncode != 0:
        raise RuntimeError(f"{args[0]} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    return r


def expect(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def exiftool(*args):
    """exiftool's output (its commands share one process kept open: see oracle_common.run)."""
    return common_run("exiftool", *args).stdout


def add_metadata(path, thumb=None, comment=True):
    args = ["-q", "-overwrite_original", "-Artist=Ann Example", "-Make=Oracle", "-GPSLatitude=48.5",
            "-GPSLatitudeRef=N", "-GPSLongitude=9.25", "-GPSLongitudeRef=E", "-XMP:Title=A title",
            "-XMP:Subject=one", "-IPTC:Keywords=alpha", "-IPTC:Keywords=beta", "-IPTC:City=Ulm"]
    if comment:
        args.append("-Comment=a comment")
    if thumb:
        args.append(f"-ThumbnailImage<={thumb}")
    exiftool(*args, path)


def exiv2_segments(path):
    """(address, marker, length or None) up to the first SOS, as exiv2 -pS lists them."""
    out = run("exiv2", "-pS", path).stdout.decode("latin-1")
    segs = []
    for line in out.splitlines():
        m = re.match(r"\s*(\d+) \| 0xff([0-9a-f]{2}) \S+\s*(?:\|\s*(\d+))?", line)
        if m:
            segs.append((int(m.group(1)), int(m.group(2), 16), int(m.group(3)) if m.group(3) else None))
    return segs


def dnmeta_segments(path):
    r = run(DNMETA, "segments", path)
    segs = []
    for line in r.stdout.decode().splitlines():
        m = re.match(r"\s*(\d+) \| 0xff([0-9a-f]{2}) \S+\s*(?:\|\s*(\d+))?$", line)
        assert m, line
        segs.append((int(m.group(1)), int(m.group(2), 16), int(m.group(3)) if m.group(3) else None))
    return segs


def check_segments(path):
    ours = dnmeta_segments(path)
    theirs = exiv2_segments(path)
    size = os.path.getsize(path)
    # exiv2 shows no length for the SOS; ours does. The rest must agree exactly.
    ours_cmp = [(a, m, None if m == 0xDA else n) for a, m, n in ours]
    expect(ours_cmp[: len(theirs)] == theirs, f"segments of {os.path.basename(path)}: {ours[:len(theirs)]} vs {theirs}")
    expect(ours[-1] == (size - 2, 0xD9, None), f"EOI of {os.path.basename(path)} at size-2: {ours[-1]}")
    return ours


def sos_offset(path):
    return next(a for a, m, _ in exiv2_segments(path) if m == 0xDA)


def pixels(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGB"))


def warnings(path):
    out = exiftool("-validate", "-warning", "-a", path).decode(errors="replace")
    return {l.split(":", 1)[1].strip() for l in out.splitlines() if l.startswith("Warning")}


def tags(path, *names):
    d = json.loads(exiftool("-j", "-G1", *[f"-{n}" for n in names], path))[0]
    d.pop("SourceFile", None)
    return d


def adobe_blocks_exiftool(path):
    """(type, size) of the resource blocks in the first Photoshop directory of exiftool -v3."""
    lines = exiftool("-v3", path).decode("latin-1").splitlines()
    blocks, prefix = [], None
    for line in lines:
        if prefix is None:
            m = re.match(r"^(.*)\+ \[Photoshop directory", line)
            if m:
                prefix = m.group(1) + ("| " if m.group(1) else "  ")
            continue
        if not line.startswith(prefix):
            break
        m = re.match(re.escape(prefix) + r"- Tag 0x([0-9a-f]{4}) \((\d+) bytes", line)
        if m:
            blocks.append((int(m.group(1), 16), int(m.group(2))))
    return blocks


def adobe_blocks_dnmeta(path):
    out = run(DNMETA, "resources", path).stdout.decode()
    blocks = [(int(m.group(1), 16), int(m.group(2))) for m in re.finditer(r"^  8BIM 0x([0-9a-f]{4}) \".*\" (\d+)$", out, re.M)]
    header = re.search(r"^PSD width (\d+) height (\d+) channels (\d+) depth (\d+) mode (\d+)", out, re.M)
    return blocks, header


def main():
    tmp = scratch_folder("pwk-metadata-oracle-")
    p = lambda n: os.path.join(tmp, n)

    # --- source images ---
    run(CONVERT, "-size", "320x240", "gradient:red-blue", "-seed", "3", "+noise", "Gaussian", p("base.ppm"))
    run(CONVERT, p("base.ppm"), "-quality", "90", p("im.jpg"))
    with open(p("prog.jpg"), "wb") as f:
        f.write(run("cjpeg", "-progressive", p("base.ppm")).stdout)
    with open(p("rst.jpg"), "wb") as f:
        f.write(run("cjpeg", "-restart", "1", p("base.ppm")).stdout)
    run(CONVERT, p("base.ppm"), "-resize", "80x60", p("thumb.jpg"))
    plain = ["im.jpg", "prog.jpg", "rst.jpg"]
    for name in plain:
        with open(p(name), "rb") as src, open(p("meta-" + name), "wb") as dst:
            dst.write(src.read())
        add_metadata(p("meta-" + name), thumb=p("thumb.jpg") if name == "im.jpg" else None)
    # The donor of new blocks: another file with other values.
    run(CONVERT, "-size", "64x48", "gradient:green-yellow", p("donor.jpg"))
    exiftool("-q", "-overwrite_original", "-Artist=Donor", "-Make=DonorCam", "-GPSLatitude=10", "-GPSLatitudeRef=S",
             "-XMP:Title=Donor title", p("donor.jpg"))
    with open(p("exif.bin"), "wb") as f:
        f.write(exiftool("-b", "-EXIF", p("donor.jpg")))
    with open(p("xmp.xml"), "wb") as f:
        f.write(exiftool("-b", "-XMP", p("donor.jpg")))

    # --- segments ---
    for name in plain + ["meta-" + n for n in plain]:
        check_segments(p(name))

    # --- app1 rewriting ---
    for name in ["meta-" + n for n in plain] + plain:
        src, out = p(name), p("out-" + name)
        run(DNMETA, "app1", src, out, "--exif", p("exif.bin"), "--xmp", p("xmp.xml"))
        segs = check_segments(out)
        src_segs = exiv2_segments(src)
        with open(out, "rb") as f:
            data = f.read()
        with open(src, "rb") as f:
            sdata = f.read()

        def kinds(segments, raw):
            """(marker, "exif" / "xmp" / None) of each segment after the SOI."""
            r = []
            for a, m, _ in segments[1:]:
                body = raw[a + 4: a + 40] if m == 0xE1 else b""
                r.append((m, "exif" if body.startswith(b"Exif\0\0") else
                          "xmp" if body.startswith(b"http://ns.adobe.com/xap/1.0/\0") else None))
            return r

        # Every segment of the source in its place; its first EXIF and first XMP APP1 replaced
        # there, a block it lacks behind its leading APP0s (the XMP one behind the EXIF one).
        want = kinds(src_segs, sdata)
        firsts = {k: next((i for i, (m, kk) in enumerate(want) if kk == k), None) for k in ("exif", "xmp")}
        lead = 0
        while lead < len(want) and want[lead][0] == 0xE0:
            lead += 1
        if firsts["exif"] is None:
            want.insert(lead, (0xE1, "exif"))
            firsts["exif"] = lead
            if firsts["xmp"] is not None and firsts["xmp"] >= lead:
                firsts["xmp"] += 1
        if firsts["xmp"] is None:
            want.insert(firsts["exif"] + 1, (0xE1, "xmp"))
        want.append((0xD9, None))  # our listing goes on to the EOI
        got = kinds(segs, data)
        expect(got == want, f"{name}: segments in their places: {got} vs {want}")
        new_at = [a for (a, m, _), (_, k) in zip(segs[1:], got) if k in ("exif", "xmp")]
        expect(any(data[a + 4: a + 4 + 100] == b"Exif\0\0" + open(p("exif.bin"), "rb").read()[:94] for a in new_at),
               f"{name}: the new EXIF block is in")
        expect(data[sos_offset(out):] == sdata[sos_offset(src):], f"{name}: bytes from the SOS on are identical")
        expect(np.array_equal(pixels(out), pixels(src)), f"{name}: same pixels")
        t = tags(out, "IFD0:Artist", "IFD0:Make", "GPS:GPSLatitudeRef", "XMP-dc:Title")
        expect(t == {"IFD0:Artist": "Donor", "IFD0:Make": "DonorCam", "GPS:GPSLatitudeRef": "South",
                     "XMP-dc:Title": "Donor title"}, f"{name}: exiftool reads the new blocks: {t}")
        if name.startswith("meta-"):
            t = tags(out, "IPTC:City", "File:Comment")
            expect(t == {"IPTC:City": "Ulm", "File:Comment": "a comment"}, f"{name}: other blocks kept: {t}")
        new_warnings = warnings(out) - warnings(src) - warnings(p("donor.jpg"))
        expect(not new_warnings, f"{name}: exiftool -validate warns {new_warnings}")

        # Removing both blocks; keeping both (unchanged, where they are).
        run(DNMETA, "app1", src, p("none.jpg"), "--no-exif", "--no-xmp")
        t = tags(p("none.jpg"), "EXIF:all", "XMP:all")
        expect(t == {}, f"{name}: --no-exif --no-xmp leaves {t}")
        expect(np.array_equal(pixels(p("none.jpg")), pixels(src)), f"{name}: same pixels without blocks")
        run(DNMETA, "app1", src, p("kept.jpg"))
        expect(tags(p("kept.jpg"), "EXIF:all", "XMP:all") == tags(src, "EXIF:all", "XMP:all"), f"{name}: kept blocks")

    # A large JPEG is rewritten in place through a temporary file beside it.
    big_dir = p("big")
    os.mkdir(big_dir)
    big = os.path.join(big_dir, "big.jpg")
    run(CONVERT, "-size", "3300x2600", "xc:", "-seed", "5", "+noise", "Random", "-quality", "98", big)
    os.chmod(big, 0o640)
    expect(os.path.getsize(big) > 20_000_000, f"big JPEG is {os.path.getsize(big)} bytes")
    with open(big, "rb") as f:
        big_before = f.read()
    run(DNMETA, "app1", big, big, "--exif", p("exif.bin"), "--xmp", p("xmp.xml"))
    with open(big, "rb") as f:
        big_after = f.read()
    expect(big_after[sos_offset(big):] == big_before[big_before.index(b"\xff\xda"):], "big: scan bytes identical")
    expect(tags(big, "IFD0:Artist")["IFD0:Artist"] == "Donor", "big: new EXIF readable")
    expect(os.listdir(big_dir) == ["big.jpg"], f"big: no temporary left: {os.listdir(big_dir)}")
    expect(oct(os.stat(big).st_mode & 0o777) == oct(0o640), "big: mode kept")
    check_segments(big)

    # A save that fails leaves the file byte-identical: EXIF too large for one segment.
    with open(p("exif.bin"), "rb") as f:
        tiff = f.read()
    with open(p("huge.bin"), "wb") as f:
        f.write(tiff + b"\0" * 70000)
    target = p("meta-im.jpg")
    with open(target, "rb") as f:
        before = f.read()
    listing = sorted(os.listdir(tmp))
    r = run(DNMETA, "app1", target, target, "--exif", p("huge.bin"), check=False)
    expect(r.returncode == 1, f"oversized EXIF: exit {r.returncode}")
    expect(r.stderr.decode().startswith("EVeskExifException: JPEG segment data is too large"), f"oversized EXIF: {r.stderr}")
    with open(target, "rb") as f:
        expect(f.read() == before, "oversized EXIF: file unchanged")
    expect(sorted(os.listdir(tmp)) == listing, "oversized EXIF: no temporary left")

    # Errors: class and message, exit 1.
    with open(p("not.jpg"), "wb") as f:
        f.write(b"GIF89a not a jpeg")
    for cmd in (["segments", p("not.jpg")], ["dump", p("not.jpg")], ["app1", p("not.jpg"), p("x.jpg")]):
        r = run(DNMETA, *cmd, check=False)
        expected = "EUnsupportedGraphicFormat: Unsupported graphic format" if cmd[0] != "segments" else "EInvalidJPEGHeader: JPEG header is not valid"
        expect(r.returncode == 1 and r.stderr.decode().strip() == expected, f"{cmd[0]} on a GIF: {r.returncode} {r.stderr}")
    with open(p("meta-im.jpg"), "rb") as f:
        cut = f.read()[:300]
    with open(p("cut.jpg"), "wb") as f:
        f.write(cut)
    r = run(DNMETA, "segments", p("cut.jpg"), check=False)
    said = r.stderr.decode().strip()
    expect(r.returncode == 1 and said.startswith(f"EReadError: {p('cut.jpg')}: damaged: the file ends at byte 300, inside "
                                                 "its APP1 segment at byte ") and "\n" not in said, f"cut JPEG: {r.stderr}")

    # --- Adobe resource blocks ---
    for name in ["meta-" + n for n in plain]:
        ours, _ = adobe_blocks_dnmeta(p(name))
        theirs = adobe_blocks_exiftool(p(name))
        expect(ours == theirs and ours, f"{name}: APP13 blocks {ours} vs exiftool {theirs}")
    psds = {
        "rgb.psd": [CONVERT, p("base.ppm"), "-depth", "8"],
        "gray.psd": [CONVERT, p("base.ppm"), "-colorspace", "Gray", "-depth", "8"],
        "cmyk.psd": [CONVERT, p("base.ppm"), "-colorspace", "CMYK", "-depth", "8"],
        # (+dither: no 128 MB dithering table for the palette)
        "indexed.psd": [CONVERT, "+dither", p("base.ppm"), "-colors", "16", "-type", "Palette", "-depth", "8"],
        "rgba.psd": [CONVERT, p("base.ppm"), "-alpha", "set", "-depth", "8"],
    }
    pil_modes = {"L": 1, "P": 2, "RGB": 3, "RGBA": 3, "CMYK": 4}
    for name, cmd in psds.items():
        run(*cmd, p(name))
        exiftool("-q", "-overwrite_original", "-IPTC:Keywords=k1", "-IPTC:City=Ulm", "-XMP:Title=psd title", p(name))
        ours, header = adobe_blocks_dnmeta(p(name))
        theirs = adobe_blocks_exiftool(p(name))
        expect(ours == theirs and any(t == 0x0404 for t, _ in ours), f"{name}: blocks {ours} vs exiftool {theirs}")
        with Image.open(p(name)) as im:
            w, h, mode = im.size[0], im.size[1], im.mode
        expect(header is not None and (int(header.group(1)), int(header.group(2))) == (w, h),
               f"{name}: size {header and header.groups()} vs PIL {(w, h)}")
        expect(header is not None and int(header.group(5)) == pil_modes[mode], f"{name}: mode {header and header.group(5)} vs PIL {mode}")
        dump = run(DNMETA, "dump", p(name)).stdout.decode()
        expect("iptc 2:90 size 3" in dump and "iptc 2:25 size 2" in dump, f"{name}: IPTC datasets in dump")

    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    subprocess.run(["rm", "-rf", tmp])
    print("metadata oracle: OK")


main()
