"""Oracle checks of saving metadata into raw-camera-like TIFFs (see metadata_tiff_subifd.sh).
Argument: the dnmeta executable.

Files built here, in both byte orders:
- "nef": a reduced-size first image whose SubIFDs tag (330) holds two pointers, each to a
  full image of its own with strips, plus an EXIF directory with an Interop directory;
- "dng": the same with the pointers in the other order (the smaller image first);
- "cr2": a single image with an EXIF directory holding an Interop pointer, and a second
  page in the main chain.
Each goes through every metadata writer of dnmeta; libtiff's tiffinfo must still list every
directory (the main chain, each SubIFD and the EXIF directory), every strip must hold the bytes
it held, exiftool -validate must add no warning and exiftool must read the written values
and the Interop values back."""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run, scratch_folder  # noqa: E402

DNMETA = sys.argv[1]
EXIFTOOL = "/usr/bin/exiftool"
TIFFINFO = "/usr/bin/tiffinfo"

BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED, IFD = 1, 2, 3, 4, 5, 7, 13
SIZES = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, UNDEFINED: 1, IFD: 4}


class Builder:
    """Lays out directories one after the other: each directory, then its out-of-line
    values, then its strips. Values are given as Python lists (or bytes/str for BYTE,
    ASCII and UNDEFINED); a value ("ifd", name) is the offset of the directory of that
    name, ("strips", name) the offsets of that directory's strips."""

    def __init__(self, order):
        self.e = "<" if order == "II" else ">"
        self.order = order
        self.dirs = []  # (name, entries, strips)

    def add(self, name, entries, strips=()):
        self.dirs.append((name, entries, list(strips)))

    def _pack(self, typ, values):
        if typ in (BYTE, UNDEFINED):
            return bytes(values)
        if typ == ASCII:
            return values.encode("latin-1") + b"\0"
        if typ == RATIONAL:
            return b"".join(struct.pack(self.e + "II", *v) for v in values)
        code = {SHORT: "H", LONG: "I", IFD: "I"}[typ]
        return struct.pack(self.e + code * len(values), *values)

    def build(self):
        # Two passes: the first finds where every directory and strip lands.
        where, strip_at = {}, {}
        for _ in range(2):
            out = bytearray(self.order.encode() + struct.pack(self.e + "HI", 42, 0))
            for name, entries, strips in self.dirs:
                if len(out) % 2:
                    out += b"\0"
                where[name] = len(out)
                head = struct.pack(self.e + "H", len(entries))
                extra = bytearray()
                data_at = len(out) + 2 + 12 * len(entries) + 4
                for tag, typ, values in sorted(entries, key=lambda t: t[0]):
                    if isinstance(values, tuple):
                        kind, ref = values
                        if kind == "ifd":
                            values = [where.get(r, 0) for r in ref]
                        else:
                            values = strip_at.get(ref, [0] * len(dict((d[0], d[2]) for d in self.dirs)[ref]))
                    raw = self._pack(typ, values)
                    count = len(raw) // SIZES[typ]
                    if len(raw) <= 4:
                        field = raw + b"\0" * (4 - len(raw))
                    else:
                        if (data_at + len(extra)) % 2:
                            extra += b"\0"
                        field = struct.pack(self.e + "I", data_at + len(extra))
                        extra += raw
                    head += struct.pack(self.e + "HHI", tag, typ, count) + field
                head += struct.pack(self.e + "I", 0)
                out += head + extra
                offs = []
                for s in strips:
                    if len(out) % 2:
                        out += b"\0"
                    offs.append(len(out))
                    out += s
                strip_at[name] = offs
            # The main chain: directories named "main*" in order.
            main = [n for n, _, _ in self.dirs if n.startswith("main")]
            struct.pack_into(self.e + "I", out, 4, where[main[0]])
            for a, b in zip(main, main[1:]):
                entries = dict((d[0], d[1]) for d in self.dirs)[a]
                struct.pack_into(self.e + "I", out, where[a] + 2 + 12 * len(entries), where[b])
        return bytes(out), where


def pattern(n, seed):
    return bytes((i * 7 + seed * 31 + (i >> 5)) & 0xFF for i in range(n))


def image_entries(name, w, h, spp, rows, subfile, strips):
    return [(254, LONG, [subfile]), (256, SHORT, [w]), (257, SHORT, [h]), (258, SHORT, [8] * spp),
            (259, SHORT, [1]), (262, SHORT, [2 if spp == 3 else 1]), (273, LONG, ("strips", name)),
            (277, SHORT, [spp]), (278, SHORT, [rows]), (279, LONG, [len(s) for s in strips]),
            (284, SHORT, [1])]


def strips_of(w, h, spp, rows, seed):
    return [pattern(w * spp * min(rows, h - r), seed + r) for r in range(0, h, rows)]


def exif_entries():
    return [(0x829A, RATIONAL, [(1, 125)]), (0x9000, UNDEFINED, b"0230"), (0xA005, LONG, ("ifd", ["interop"]))]


INTEROP = [(0x0001, ASCII, "R98"), (0x0002, UNDEFINED, b"0100")]


def raw_like(order, kind):
    b = Builder(order)
    if kind in ("nef", "dng"):
        prev = strips_of(8, 6, 3, 6, 1)
        big = strips_of(24, 16, 1, 5, 2)   # 4 strips
        mid = strips_of(12, 8, 3, 4, 3)    # 2 strips
        subs = ["sub0", "sub1"] if kind == "nef" else ["sub1", "sub0"]
        b.add("main0", image_entries("main0", 8, 6, 3, 6, 1, prev) +
              [(271, ASCII, "NIKON CORPORATION" if kind == "nef" else "Oracle"), (272, ASCII, "Cam"),
               (330, LONG, ("ifd", subs)), (34665, LONG, ("ifd", ["exif"]))], prev)
        b.add("exif", exif_entries())
        b.add("interop", INTEROP)
        b.add("sub0", image_entries("sub0", 24, 16, 1, 5, 0, big), big)
        b.add("sub1", image_entries("sub1", 12, 8, 3, 4, 1, mid), mid)
    else:  # cr2
        first = strips_of(16, 10, 3, 5, 4)
        second = strips_of(8, 5, 3, 5, 5)
        b.add("main0", image_entries("main0", 16, 10, 3, 5, 0, first) +
              [(271, ASCII, "Canon"), (272, ASCII, "Canon EOS Oracle"), (34665, LONG, ("ifd", ["exif"]))], first)
        b.add("exif", exif_entries())
        b.add("interop", INTEROP)
        b.add("main1", image_entries("main1", 8, 5, 3, 5, 1, second), second)
    return b.build()[0]


def tiffinfo_dirs(path):
    """Every directory libtiff lists (it follows SubIFD arrays and the EXIF pointer by
    itself), by name ("main0", "main0.sub1", "main0.exif"), with the (offset, byte count)
    of its strips; "error" holds tiffinfo's complaint when it fails."""
    r = run(TIFFINFO, "-s", path, check=False)
    result, label, main = {}, None, 0
    for line in r.stdout.decode("latin-1").splitlines():
        m = re.match(r"^=== TIFF directory (\d+) ===", line)
        sub = re.match(r"^--- SubIFD \d+ of chain (\d+)", line)
        if m:
            main = int(m.group(1))
            label = f"main{main}"
        elif sub:
            label = f"main{main}.sub{sub.group(1)}"
        elif line.startswith("--- EXIF directory"):
            label = f"main{main}.exif"
        elif line.startswith("TIFF Directory at offset") and label:
            result[label] = []
        else:
            strip = re.match(r"^\s+\d+: \[\s*(\d+),\s*(\d+)\]", line)
            if strip and label in result:
                result[label].append((int(strip.group(1)), int(strip.group(2))))
    if r.returncode != 0 or "Error" in r.stderr.decode("latin-1"):
        result["error"] = r.stderr.decode("latin-1")
    return result


def strip_bytes(path):
    """(directory name -> the bytes of its strips, tiffinfo's complaint or None)."""
    data = open(path, "rb").read()
    dirs = tiffinfo_dirs(path)
    error = dirs.pop("error", None)
    return {name: [data[o:o + n] for o, n in s] for name, s in dirs.items()}, error


READ_BACK = ["-InteropIndex", "-InteropVersion", "-EXIF:Copyright", "-FNumber", "-ExposureTime", "-XMP-dc:Title",
             "-IPTC:Keywords"]


def exiftool(path):
    """(exiftool -validate's warnings, {group:name -> value} of the tags read back), from
    one run."""
    out = run(EXIFTOOL, "-a", "-G1", "-s", "-n", "-validate", "-warning", *READ_BACK, path).stdout.decode("latin-1")
    warnings, tags = set(), {}
    for line in out.splitlines():
        m = re.match(r"^\[([^\]]+)\]\s+(\S+)\s*: (.*)$", line)
        if not m:
            continue
        if m.group(2) == "Warning":
            warnings.add(m.group(3).strip())
        else:
            tags[m.group(1) + ":" + m.group(2)] = m.group(3).strip()
    return warnings, tags


# The rewriter writes the IPTC and XMP blocks as UNDEFINED: exiftool's notes on these are
# expected.
EXPECTED_WARNING = re.compile(r"^Non-standard format \(undef\) for IFD0 0x(02bc|83bb)")


def main():
    tmp = scratch_folder("metadata_tiff_subifd.")
    iptc = os.path.join(tmp, "iptc.bin")
    with open(iptc, "wb") as f:  # 2:0 record version, 2:25 Keywords "oracle"
        f.write(b"\x1c\x02\x00\x00\x02\x00\x04\x1c\x02\x19\x00\x06oracle")
    # (name, dnmeta arguments after IN OUT, tags that must read back)
    writers = [
        ("exif-edit", ["exif-edit", "Copyright=Oracle Rights", "FNumber=28/10"],
         {"IFD0:Copyright": "Oracle Rights", "ExifIFD:FNumber": "2.8"}),
        ("exif-rewrite", ["exif-edit", "ExposureTime=1/250", "--rewrite"], {"ExifIFD:ExposureTime": "0.004"}),
        ("xmp-write", ["xmp-write", "--set", "dc:title=Oracle Title"], {"XMP-dc:Title": "Oracle Title"}),
        ("iptc-write", ["iptc-write", "--set", "Keywords=oracle"], {"IPTC:Keywords": "oracle"}),
        ("tiff-rewrite", ["tiff-rewrite"], {}),
        ("tiff-rewrite-add", ["tiff-rewrite", "--add", f"33723={iptc}"], {"IPTC:Keywords": "oracle"}),
    ]
    interop = {"InteropIFD:InteropIndex": "R98", "InteropIFD:InteropVersion": "0100"}
    for order in ("II", "MM"):
        for kind in ("nef", "dng", "cr2"):
            name = f"{kind}-{order}"
            src = os.path.join(tmp, name + ".tif")
            with open(src, "wb") as f:
                f.write(raw_like(order, kind))
            before, error = strip_bytes(src)
            want = {"main0", "main0.exif", "main1"} if kind == "cr2" else {"main0", "main0.exif", "main0.sub0", "main0.sub1"}
            expect(set(before) == want and not error, f"{name}: tiffinfo does not read the source whole: {sorted(before)}")
            before_warnings, tags = exiftool(src)
            expect(all(tags.get(k) == v for k, v in interop.items()), f"{name}: source Interop values not read: {tags}")
            for wname, args, written in writers:
                out = os.path.join(tmp, f"{name}.{wname}.tif")
                run(DNMETA, args[0], src, out, *args[1:])
                what = f"{name} {wname}"
                after, error = strip_bytes(out)
                expect(not error, f"{what}: tiffinfo failed: {error}")
                expect(sorted(after) == sorted(before), f"{what}: tiffinfo lists {sorted(after)}, the source {sorted(before)}")
                for d, s in before.items():
                    expect(after.get(d) == s, f"{what}: strips of {d} differ")
                warnings, tags = exiftool(out)
                new = sorted(w for w in warnings - before_warnings if not EXPECTED_WARNING.match(w))
                expect(not new, f"{what}: exiftool -validate added {new}")
                for k, v in {**interop, **written}.items():
                    expect(tags.get(k) == v, f"{what}: {k} reads {tags.get(k)!r}, not {v!r}")

    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("metadata_tiff_subifd: all checks passed")


main()
