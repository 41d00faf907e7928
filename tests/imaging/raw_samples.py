#!/usr/bin/python3
"""Small camera RAW files for the RAW reader's tests, written byte by byte.

  raw_samples.py dng OUT W H [thumb] [cm]
      A DNG with a known RGGB picture, 16-bit samples (12 bits used), uncompressed.
      'thumb': IFD 0 is an 8-bit RGB thumbnail (64 x 48) and the raw image a sub-IFD.
      'cm': resolution 28.35 per centimetre instead of 72 per inch.
  raw_samples.py crw OUT VARIANT
      A CRW heap file: description, make and model, firmware, image size, two maker-note
      word arrays and two JPEG previews (40 x 30 and 160 x 120). VARIANT 'good', or a
      damaged one: 'selfheap' (a heap holding itself), 'mutual' (two heaps holding each
      other), 'count' (a heap announcing 60000 entries), 'pastend' (entries past the end),
      'cutjpeg' (the large preview cut short), 'bigwords' (word counts far beyond the data).
  raw_samples.py words
      The maker-note words the crw writer stores, as JSON.
"""
import io
import json
import struct
import sys

from PIL import Image


def tiff_entries(entries, base, order):
    """IFD bytes for entries [(tag, type, count, payload bytes)] placed at offset base;
    out-of-line data follows the IFD. Returns (ifd bytes, data bytes)."""
    entries = sorted(entries)
    ifd_len = 2 + 12 * len(entries) + 4
    data = b""
    out = struct.pack(order + "H", len(entries))
    for tag, typ, count, payload in entries:
        if len(payload) <= 4:
            out += struct.pack(order + "HHI", tag, typ, count) + payload.ljust(4, b"\0")
        else:
            off = base + ifd_len + len(data)
            out += struct.pack(order + "HHII", tag, typ, count, off)
            data += payload
            if len(data) % 2:
                data += b"\0"
    out += struct.pack(order + "I", 0)
    return out, data


def picture(w, h):
    """The known sensor picture: 12-bit values, a different ramp per CFA colour (rows of
    little-endian 16-bit samples)."""
    import numpy as np
    y, x = np.mgrid[0:h, 0:w].astype(np.int64)
    red = 300 + (x * 3000) // max(1, w - 1)
    blue = 300 + (y * 3000) // max(1, h - 1)
    green = 600 + ((x + y) * 1500) // max(1, w + h - 2)
    c = (y % 2) * 2 + (x % 2)  # 0 R, 1 G, 2 G, 3 B
    v = np.where(c == 0, red, np.where(c == 3, blue, green))
    return v.astype("<u2").tobytes()


def dng(out, w, h, thumb=False, cm=False):
    o = "<"
    raw = picture(w, h)

    def short(v):
        return struct.pack(o + "H", v)

    def long_(v):
        return struct.pack(o + "I", v)

    def rat(n, d):
        return struct.pack(o + "II", n, d)

    def ascii_(s):
        return s.encode() + b"\0"

    res = rat(2835, 100) if cm else rat(72, 1)
    unit = 3 if cm else 2
    srat = lambda vals: b"".join(struct.pack(o + "ii", int(round(v * 10000)), 10000) for v in vals)
    common = [
        (271, 2, len(ascii_("Dorneval")), ascii_("Dorneval")),
        (272, 2, len(ascii_("Testcam 12")), ascii_("Testcam 12")),
        (282, 5, 1, res), (283, 5, 1, res), (296, 3, 1, short(unit)),
        (274, 3, 1, short(1)),
        (50706, 1, 4, bytes([1, 4, 0, 0])), (50707, 1, 4, bytes([1, 1, 0, 0])),
        (50708, 2, len(ascii_("Dorneval Testcam 12")), ascii_("Dorneval Testcam 12")),
        (50721, 10, 9, srat([0.8, -0.2, -0.1, -0.3, 1.2, 0.1, -0.05, 0.2, 0.6])),
        (50778, 3, 1, short(21)),
        (50728, 5, 3, rat(5, 10) + rat(1, 1) + rat(7, 10)),
    ]
    raw_tags = [
        (254, 4, 1, long_(0)), (256, 4, 1, long_(w)), (257, 4, 1, long_(h)),
        (258, 3, 1, short(16)), (259, 3, 1, short(1)), (262, 3, 1, short(32803)),
        (277, 3, 1, short(1)), (278, 4, 1, long_(h)), (284, 3, 1, short(1)),
        (33421, 3, 2, short(2) + short(2)), (33422, 1, 4, bytes([0, 1, 1, 2])),
        (50714, 4, 1, long_(0)), (50717, 4, 1, long_(4095)),
    ]
    header = b"II*\0" + struct.pack(o + "I", 8)
    if not thumb:
        tags = common + raw_tags
        # Lay out the IFD once to learn its size, then point the strip behind it.
        ifd, data = tiff_entries(tags + [(273, 4, 1, long_(0)), (279, 4, 1, long_(len(raw)))], 8, o)
        strip = 8 + len(ifd) + len(data)
        ifd, data = tiff_entries(tags + [(273, 4, 1, long_(strip)), (279, 4, 1, long_(len(raw)))], 8, o)
        body = header + ifd + data + raw
    else:
        tw, th = 64, 48
        tpix = bytes((x * 4 + y) % 256 if c == 0 else (y * 5) % 256 if c == 1 else (x + 2 * y) % 256
                     for y in range(th) for x in range(tw) for c in range(3))
        thumb_tags = [
            (254, 4, 1, long_(1)), (256, 4, 1, long_(tw)), (257, 4, 1, long_(th)),
            (258, 3, 3, short(8) * 3), (259, 3, 1, short(1)), (262, 3, 1, short(2)),
            (277, 3, 1, short(3)), (278, 4, 1, long_(th)), (284, 3, 1, short(1)),
        ]

        def layout(sub_at, tstrip):
            return tiff_entries(common + thumb_tags + [
                (273, 4, 1, long_(tstrip)), (279, 4, 1, long_(len(tpix))), (330, 4, 1, long_(sub_at))], 8, o)

        ifd0, data0 = layout(0, 0)
        sub_at = 8 + len(ifd0) + len(data0)
        sub_probe, sub_data = tiff_entries(raw_tags + [(273, 4, 1, long_(0)), (279, 4, 1, long_(len(raw)))], sub_at, o)
        tstrip = sub_at + len(sub_probe) + len(sub_data)
        rstrip = tstrip + len(tpix)
        ifd0, data0 = layout(sub_at, tstrip)
        sub, sub_data = tiff_entries(raw_tags + [(273, 4, 1, long_(rstrip)), (279, 4, 1, long_(len(raw)))], sub_at, o)
        body = header + ifd0 + data0 + sub + sub_data + tpix + raw
    with open(out, "wb") as f:
        f.write(body)


WORDS_102A = [11, 22, 33, 44, 55, 0xFFFF]
WORDS_102D = [7, 8, 9]


def jpeg(w, h, seed):
    img = Image.new("RGB", (w, h))
    img.putdata([((x * 7 + seed) % 256, (y * 5 + seed) % 256, ((x + y) * 3) % 256) for y in range(h) for x in range(w)])
    b = io.BytesIO()
    img.save(b, "JPEG", quality=90)
    return b.getvalue()


def heap(entries, o):
    """A heap: the data blocks, the entry table, the table offset. entries: (type, data
    bytes) or (type, 8 own bytes, 'own') or (type, None, (length, offset)) raw fields."""
    data = b""
    table = []
    for e in entries:
        typ, payload = e[0], e[1]
        if len(e) == 3 and e[2] == "own":
            table.append(struct.pack(o + "H", typ) + payload[:8].ljust(8, b"\0"))
        elif payload is None:
            ln, off = e[2]
            table.append(struct.pack(o + "HII", typ, ln, off))
        else:
            table.append(struct.pack(o + "HII", typ, len(payload), len(data)))
            data += payload
            if len(data) % 2:
                data += b"\0"
    tbl_off = len(data)
    count = len(table)
    return data + struct.pack(o + "H", count) + b"".join(table) + struct.pack(o + "I", tbl_off)


def words_entry(words, o, claimed=None):
    n = len(words) if claimed is None else claimed
    return struct.pack(o + "H", n) + b"".join(struct.pack(o + "H", w) for w in words)


def crw(out, variant):
    o = "<"
    hdr_len = 26
    small, large = jpeg(40, 30, 1), jpeg(160, 120, 2)
    if variant == "cutjpeg":
        large = large[: len(large) // 2]
    claimed = 40000 if variant == "bigwords" else None
    exif = heap([
        (0x102A, words_entry(WORDS_102A, o, claimed)),
        (0x102D, words_entry(WORDS_102D, o, claimed)),
        (0x080B, b"Firmware 1.0.4\0"),
    ], o)
    info = struct.pack(o + "IIfiIII", 3008, 2000, 1.0, 0, 12, 8, 1)
    props_entries = [
        (0x0805, b"A test shot\0"),
        (0x080A, b"Canon\0Canon EOS Test\0"),
        (0x1810, info),
        (0x300B, exif),
    ]
    props = heap(props_entries, o)
    if variant == "mutual":
        # The props heap P's first entry becomes a heap Q over P's first 16 bytes, whose
        # one entry is P again: each holds the other.
        def q(lp):
            return struct.pack(o + "HHII", 1, 0x3004, lp, 0) + struct.pack(o + "I", 0)
        entries = [(0x3004, q(0))] + props_entries[1:]
        lp = len(heap(entries, o))
        props = heap([(0x3004, q(lp))] + props_entries[1:], o)
    root_entries = [(0x2007, large), (0x300A, props), (0x2008, small)]
    root = heap(root_entries, o)
    body = bytearray(b"II" + struct.pack(o + "I", hdr_len) + b"HEAPCCDR" + struct.pack(o + "II", 0x00010002, 0) + b"\0" * 4)
    assert len(body) == hdr_len
    body += root
    if variant in ("selfheap", "count", "pastend"):
        # The root heap's table holds three entries; the last one (10 bytes before the
        # table offset field) is rewritten.
        tbl = hdr_len + struct.unpack_from(o + "I", body, len(body) - 4)[0]
        count_at = tbl
        third = tbl + 2 + 20
        root_len = len(body) - hdr_len
        if variant == "selfheap":
            struct.pack_into(o + "HII", body, third, 0x300A, root_len, 0)
        elif variant == "count":
            struct.pack_into(o + "H", body, count_at, 60000)
        elif variant == "pastend":
            struct.pack_into(o + "HII", body, third, 0x2008, 5000, 0x7FFFFF00)
            struct.pack_into(o + "HII", body, tbl + 2, 0x2007, 0x7FFFFFFF, len(body))
    with open(out, "wb") as f:
        f.write(bytes(body))


def main():
    a = sys.argv[1:]
    if a[0] == "dng":
        dng(a[1], int(a[2]), int(a[3]), "thumb" in a[4:], "cm" in a[4:])
    elif a[0] == "crw":
        crw(a[1], a[2] if len(a) > 2 else "good")
    elif a[0] == "words":
        print(json.dumps({"0x102A": WORDS_102A, "0x102D": WORDS_102D}))
    else:
        sys.exit("unknown mode")


if __name__ == "__main__":
    main()
