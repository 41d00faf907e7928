"""Camera-like EXIF data built byte by byte for the oracle scripts: a TIFF structure laid out
as cameras write it (IFD0 at 8 with its values, the EXIF directory, the interoperability
and GPS directories, the maker note, IFD1 with its JPEG thumbnail last) and maker notes of
the layouts of a dozen makers, each with its own header, byte order and origin of its
offsets. Every note holds an ASCII value out of line (MARK), so a reader that takes its
offsets from the wrong origin reads something else.

make_block(maker, order, ...) gives the EXIF block (the bytes after "Exif\\0\\0");
jpeg_with_exif(base_jpeg, block) a JPEG with it in an APP1 segment behind the APP0."""
import struct

SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4}
FMT = {1: "B", 3: "H", 4: "I", 6: "b", 8: "h", 9: "i", 11: "f", 12: "d", 13: "I"}
MARK = b"MarkerText-42\0"


def pack(e, typ, values):
    """The bytes of a value: bytes pass as they are, numbers are packed (rationals as pairs)."""
    if isinstance(values, (bytes, bytearray)):
        return bytes(values)
    if typ in (5, 10):
        flat = [x for pair in values for x in pair]
        return struct.pack(e + ("I" if typ == 5 else "i") * len(flat), *flat)
    return struct.pack(e + FMT[typ] * len(values), *values)


def count_of(typ, data):
    return len(data) // SIZES[typ]


class Writer:
    """A growing TIFF structure; offsets count from its first byte (the TIFF header)."""

    def __init__(self, e):
        self.e = e
        self.b = bytearray((b"II*\0" if e == "<" else b"MM\0*") + struct.pack(e + "I", 8))

    def align(self):
        if len(self.b) & 1:
            self.b += b"\0"
        return len(self.b)

    def put32(self, at, v):
        self.b[at:at + 4] = struct.pack(self.e + "I", v)

    def directory(self, entries, origin=0):
        """Writes a directory at the current (even) place and its out-of-line values behind
        it. entries: (tag, type, bytes). Offsets are written relative to origin. Returns
        the directory's place and {tag: place of its value field} for later patching."""
        e = self.e
        at = self.align()
        entries = sorted(entries, key=lambda x: x[0])
        self.b += struct.pack(e + "H", len(entries)) + b"\0" * (12 * len(entries)) + b"\0\0\0\0"
        fields = {}
        for i, (tag, typ, data) in enumerate(entries):
            pos = at + 2 + 12 * i
            if callable(data):  # built where it lands (a maker note)
                data = data(self.align())
            field = struct.pack(e + "HHI", tag, typ, count_of(typ, data))
            if len(data) <= 4:
                value = data + b"\0" * (4 - len(data))
            else:
                vat = self.align()
                self.b += data
                value = struct.pack(e + "I", vat - origin)
            self.b[pos:pos + 12] = field + value
            fields[tag] = pos + 8
        return at, fields


def note_ifd(e, entries, origin, start):
    """A maker-note directory written at place start of a note (places count from the note's
    first byte), values behind it; offsets are place + origin. entries: (tag, type, bytes)
    or (tag, type, builder) where builder(place_of_data) gives the bytes of a nested block
    laid out at that place. Returns the directory and its values as bytes."""
    entries = sorted(entries, key=lambda x: x[0])
    head = struct.pack(e + "H", len(entries))
    body = bytearray()
    data_at = start + 2 + 12 * len(entries) + 4
    fields = []
    for tag, typ, data in entries:
        if callable(data):
            place = data_at + len(body)
            place += place & 1
            body += b"\0" * (place - data_at - len(body))
            nested, count, value = data(place)
            body += nested
            fields.append(struct.pack(e + "HHII", tag, typ, count, value))
            continue
        if len(data) <= 4:
            fields.append(struct.pack(e + "HHI", tag, typ, count_of(typ, data)) + data + b"\0" * (4 - len(data)))
        else:
            if (data_at + len(body)) & 1:
                body += b"\0"
            fields.append(struct.pack(e + "HHII", tag, typ, count_of(typ, data), data_at + len(body) + origin))
            body += data
    return head + b"".join(fields) + b"\0\0\0\0" + bytes(body)


# ---- maker notes: each builder takes the note's offset in the EXIF block and the block's
# byte order and gives the note's bytes (their length must not depend on the offset).

def _plain(sig, order, base, entries, footer=False):
    def build(at, e):
        ne = order or e
        origin = {"tiff": at, "note": 0}[base]
        b = sig + note_ifd(ne, entries(ne), origin, len(sig))
        if footer:  # the note's own offset, as Canon cameras write it at the end
            b += (b"II*\0" if ne == "<" else b"MM\0*") + struct.pack(ne + "I", at)
        return b
    return build


def _nikon3(order):
    """Nikon's third layout: "Nikon" 00 02 10 00 00, its own TIFF header at 10; offsets count
    from that header. Tag 0x0011 points to the preview directory, whose JPEG start (0x0201)
    lies inside the note too."""
    def build(at, e):
        ne = order or e
        preview = b"\xff\xd8\xff\xdb" + bytes(range(60)) + b"\xff\xd9"

        def preview_ifd(place):
            rel = place - 10  # offsets from the note's TIFF header
            jpeg_at = rel + 2 + 12 * 3 + 4
            ifd = (struct.pack(ne + "H", 3) + struct.pack(ne + "HHIHH", 0x0103, 3, 1, 6, 0) +
                   struct.pack(ne + "HHII", 0x0201, 4, 1, jpeg_at) +
                   struct.pack(ne + "HHII", 0x0202, 4, 1, len(preview)) + b"\0\0\0\0")
            return ifd + preview, 1, rel

        entries = [(0x0001, 7, b"0210"), (0x0002, 3, pack(ne, 3, [0, 200])), (0x0004, 2, b"FINE  \0"),
                   (0x0005, 2, MARK), (0x0011, 4, preview_ifd), (0x001D, 2, b"1234567\0")]
        hdr = (b"II*\0" if ne == "<" else b"MM\0*") + struct.pack(ne + "I", 8)
        return b"Nikon\0\x02\x10\0\0" + hdr + note_ifd(ne, entries, -10, 18)
    return build


def _olympus2(subtype):
    """Olympus' second layout (E-1 and later): "OLYMPUS" 00 "II" 03 00, offsets from the
    note's first byte; the equipment directory 0x2010 is a nested directory, typed IFD or
    (as the E-1 writes it) UNDEFINED with the directory's size as its count."""
    def build(at, e):
        ne = "<"
        sub_entries = [(0x0000, 7, b"0100"), (0x0100, 2, b"E-1\0\0\0"), (0x0101, 2, MARK)]

        def equipment(place):
            nested = note_ifd(ne, sub_entries, 0, place)
            return nested, (1 if subtype == 13 else len(nested)), place

        entries = [(0x0000, 7, b"0100"), (0x0200, 4, pack(ne, 4, [0, 1, 2])), (0x2010, subtype, equipment)]
        return b"OLYMPUS\0II\x03\0" + note_ifd(ne, entries, 0, 12)
    return build


def _common_entries(text):
    def entries(ne):
        return [(0x0001, 3, pack(ne, 3, [1234])), (0x0002, 4, pack(ne, 4, [7, 4000000000, 12])),
                (0x0003, 2, text), (0x0004, 5, pack(ne, 5, [(3, 2)])), (0x0005, 7, b"\x01\x02\x03\x04\x05\x06")]
    return entries


def _canon_entries(ne):
    settings = [0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    return [(0x0001, 3, pack(ne, 3, [2 * (len(settings) + 1)] + settings)), (0x0006, 2, b"IMG:EOS 10D JPEG\0"),
            (0x0007, 2, b"Firmware 1.0.0\0"), (0x0009, 2, MARK + b"\0" * (32 - len(MARK))),
            (0x000C, 4, pack(ne, 4, [1234567]))]


# Maker, Make text, Model text, note builder, whether the note's offsets count from the EXIF
# block's TIFF header (so that a note moved without care reads wrong).
MAKERS = {
    "canon": ("Canon", "Canon EOS 10D", _plain(b"", "<", "tiff", _canon_entries, footer=True), True),
    "nikon3": ("NIKON CORPORATION", "NIKON D70", _nikon3(None), False),
    "nikon1": ("NIKON", "E990", _plain(b"Nikon\0\x01\0", "<", "tiff", _common_entries(MARK)), True),
    "olympus1": ("OLYMPUS OPTICAL CO.,LTD", "C2500L", _plain(b"OLYMP\0\x01\0", None, "tiff", _common_entries(MARK)), True),
    "olympus-e1": ("OLYMPUS CORPORATION", "E-1", _olympus2(7), False),
    "olympus-e3": ("OLYMPUS IMAGING CORP.", "E-3", _olympus2(13), False),
    "sanyo": ("SANYO Electric Co.,Ltd.", "SR6", _plain(b"SANYO\0\x01\0", None, "tiff", _common_entries(MARK)), True),
    "casio1": ("CASIO", "QV-3000EX", _plain(b"", ">", "tiff", _common_entries(MARK)), True),
    "casio2": ("CASIO COMPUTER CO.,LTD.", "EX-Z750", _plain(b"QVC\0\0\0", ">", "tiff", _common_entries(MARK)), True),
    "sigma": ("SIGMA", "SIGMA SD10", _plain(b"SIGMA\0\0\0\x01\0", None, "tiff", _common_entries(MARK)), True),
    "panasonic": ("Panasonic", "DMC-FZ30", _plain(b"Panasonic\0\0\0", None, "tiff", _common_entries(MARK)), True),
    "sony": ("SONY", "DSC-W1", _plain(b"SONY DSC \0\0\0", None, "tiff", _common_entries(MARK)), True),
    "pentax": ("Asahi Optical Co.,Ltd", "PENTAX Optio330", _plain(b"AOC\0MM", ">", "tiff", _common_entries(MARK)), True),
    "fujifilm": ("FUJIFILM", "FinePix S2Pro", None, False),
    "minolta": ("KONICA MINOLTA", "DiMAGE A2", _plain(b"", None, "tiff", _common_entries(MARK)), True),
    "ricoh": ("RICOH", "Caplio RR30", _plain(b"Ricoh\0\0\0", ">", "tiff", _common_entries(MARK)), True),
    "apple": ("Apple", "iPhone 6", _plain(b"Apple iOS\0\0\x01MM", ">", "note", _common_entries(MARK)), False),
}


def _fujifilm(at, e):
    ne = "<"
    return b"FUJIFILM" + struct.pack("<I", 12) + note_ifd(ne, _common_entries(MARK)(ne), 0, 12)


MAKERS["fujifilm"] = ("FUJIFILM", "FinePix S2Pro", _fujifilm, False)


def exif_entries(e, comment, note):
    """The entries of a camera's EXIF directory; note(place) builds the maker note where it
    lands."""
    p = lambda typ, v: pack(e, typ, v)  # noqa: E731
    return [(0x829A, 5, p(5, [(1, 250)])), (0x829D, 5, p(5, [(28, 10)])), (0x8822, 3, p(3, [2])),
            (0x8827, 3, p(3, [200])), (0x9000, 7, b"0230"), (0x9003, 2, b"2004:01:02 03:04:05\0"),
            (0x9004, 2, b"2004:01:02 03:04:05\0"), (0x9101, 7, b"\x01\x02\x03\x00"), (0x9102, 5, p(5, [(4, 1)])),
            (0x9204, 10, pack(e, 10, [(-1, 3)])), (0x9205, 5, p(5, [(30, 10)])), (0x9207, 3, p(3, [5])),
            (0x9209, 3, p(3, [16])), (0x920A, 5, p(5, [(200, 10)])), (0x9214, 3, p(3, [1000, 750, 200, 150])),
            (0x927C, 7, note), (0x9286, 7, comment), (0xA000, 7, b"0100"), (0xA001, 3, p(3, [1])),
            (0xA002, 3, p(3, [64])), (0xA003, 3, p(3, [48])), (0xA005, 4, p(4, [0])), (0xA217, 3, p(3, [2])),
            (0xA300, 7, b"\x03"), (0xA301, 7, b"\x01"), (0xA401, 3, p(3, [1])), (0xA402, 3, p(3, [0])),
            (0xA403, 3, p(3, [0])), (0xA405, 3, p(3, [30])), (0xA406, 3, p(3, [0])),
            (0xA431, 2, b"SN-0042\0"), (0xA432, 5, p(5, [(180, 10), (550, 10), (35, 10), (56, 10)])),
            (0xA433, 2, b"LensMaker\0"), (0xA434, 2, b"Zoom 18-55\0")]


def make_block(maker, e, thumbnail=None, gps=True, gps_ref=True, note_gap=0, extra_ifd0=(), user_comment=None):
    """The EXIF block of a camera of that maker, in byte order e ("<" or ">"). thumbnail: JPEG
    bytes for IFD1 (none: no IFD1). note_gap: zero bytes between the EXIF values and the
    note. gps_ref False leaves GPSLatitudeRef out (some phones write none)."""
    make, model, note, _ = MAKERS[maker]
    w = Writer(e)
    p = lambda typ, v: pack(e, typ, v)  # noqa: E731
    ifd0 = [(0x010F, 2, make.encode() + b"\0"), (0x0110, 2, model.encode() + b"\0"), (0x0112, 3, p(3, [1])),
            (0x011A, 5, p(5, [(72, 1)])), (0x011B, 5, p(5, [(72, 1)])), (0x0128, 3, p(3, [2])),
            (0x0131, 2, b"Firmware Ver.1.00\0"), (0x0132, 2, b"2004:01:02 03:04:05\0"), (0x0213, 3, p(3, [2])),
            (0x8769, 4, p(4, [0]))]
    ifd0 += list(extra_ifd0)
    if gps:
        ifd0.append((0x8825, 4, p(4, [0])))
    at0, f0 = w.directory(ifd0)
    comment = user_comment if user_comment is not None else b"\0" * 8 + b" " * 40
    where = {}

    def place_note(at):
        # Where the camera put it: among the values, after note_gap zeros.
        w.b += b"\0" * note_gap
        where["at"] = at + note_gap
        return note(at + note_gap, e)

    exif = exif_entries(e, comment, place_note)
    at1, f1 = w.directory(exif)
    w.put32(f0[0x8769], at1)
    at_i, _ = w.directory([(0x0001, 2, b"R98\0"), (0x0002, 7, b"0100")])
    w.put32(f1[0xA005], at_i)
    if gps:
        g = [(0x0000, 1, b"\x02\x02\x00\x00"), (0x0002, 5, p(5, [(48, 1), (51, 1), (2400, 100)])),
             (0x0003, 2, b"E\0"), (0x0004, 5, p(5, [(2, 1), (21, 1), (700, 100)])), (0x0005, 1, b"\x00"),
             (0x0006, 5, p(5, [(35, 1)])), (0x0007, 5, p(5, [(3, 1), (4, 1), (5, 1)])),
             (0x001D, 2, b"2004:01:02\0")]
        if gps_ref:
            g.append((0x0001, 2, b"N\0"))
        at_g, _ = w.directory(g)
        w.put32(f0[0x8825], at_g)
    if thumbnail is not None:
        t1 = [(0x0103, 3, p(3, [6])), (0x011A, 5, p(5, [(72, 1)])), (0x011B, 5, p(5, [(72, 1)])),
              (0x0128, 3, p(3, [2])), (0x0201, 4, p(4, [0])), (0x0202, 4, p(4, [len(thumbnail)])),
              (0x0213, 3, p(3, [2]))]
        at_t, ft = w.directory(t1)
        w.put32(at0 + 2 + 12 * len(ifd0), at_t)
        tat = w.align()
        w.b += thumbnail
        w.put32(ft[0x0201], tat)
    return bytes(w.b), where["at"]


def app_segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def jpeg_with_exif(base, block, first=()):
    """The JPEG base (bytes, starting with SOI and its APP0) with the EXIF block in an APP1
    segment right after the SOI and the segments of first (marker, payload)."""
    head = b"".join(app_segment(m, p) for m, p in first)
    return base[:2] + head + app_segment(0xE1, b"Exif\0\0" + block) + base[2:]


def segments(data):
    """(marker, offset, payload) of every segment up to the SOS."""
    out, i = [], 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        m = data[i + 1]
        n = struct.unpack(">H", data[i + 2:i + 4])[0]
        out.append((m, i, data[i + 4:i + 2 + n]))
        if m == 0xDA:
            break
        i += 2 + n
    return out


def read_ifd(data, at, e):
    """The entries (tag, type, value bytes) of the directory at at, and its next offset."""
    n = struct.unpack(e + "H", data[at:at + 2])[0]
    entries = []
    for i in range(n):
        pos = at + 2 + 12 * i
        tag, typ, count = struct.unpack(e + "HHI", data[pos:pos + 8])
        size = SIZES.get(typ, 1) * count
        if size <= 4:
            value = data[pos + 8:pos + 8 + size]
        else:
            off = struct.unpack(e + "I", data[pos + 8:pos + 12])[0]
            value = data[off:off + size]
        entries.append((tag, typ, value))
    return entries, struct.unpack(e + "I", data[at + 2 + 12 * n:at + 6 + 12 * n])[0]


def tiff_with_exif(data, page, maker):
    """The TIFF data (a file another tool wrote) with an EXIF directory holding the maker's
    note given to page page: the directory, the note and a copy of the page's directory with
    the EXIF pointer are appended, and the chain is relinked to the copy. Returns the file
    and the note's offset."""
    e = "<" if data[:2] == b"II" else ">"
    w = Writer(e)
    w.b = bytearray(data)
    _, _, note, _ = MAKERS[maker]
    where = {}

    def place(at):
        where["at"] = at
        return note(at, e)

    exif_at, _ = w.directory(exif_entries(e, b"ASCII\0\0\0TIFF page", place))
    link, at = 4, struct.unpack(e + "I", data[4:8])[0]
    for _ in range(page):
        entries, nxt = read_ifd(data, at, e)
        link, at = at + 2 + 12 * len(entries), nxt
    entries, nxt = read_ifd(data, at, e)
    copy_at, _ = w.directory(entries + [(0x8769, 4, struct.pack(e + "I", exif_at))])
    w.put32(copy_at + 2 + 12 * (len(entries) + 1), nxt)
    w.put32(link, copy_at)
    return bytes(w.b), where["at"]


# ---- Canon raw files

def jpeg(w, h, colour):
    """A small one-colour JPEG made by PIL."""
    import io

    from PIL import Image
    buf = io.BytesIO()
    Image.new("RGB", (w, h), colour).save(buf, "JPEG", quality=90)
    return buf.getvalue()


def cr2_file():
    """A CR2 laid out as Canon's raw files are: header bytes 8-15 "CR" 02 00 and the offset
    of the raw directory (IFD 3); IFD 0 a JPEG preview with the EXIF data and a Canon maker
    note, IFD 1 the thumbnail, IFD 2 a small RGB image, IFD 3 the raw data with its
    slices (0xC640)."""
    e = "<"
    w = Writer(e)
    w.b = bytearray(b"II*\0" + struct.pack("<I", 0) + b"CR\x02\x00" + struct.pack("<I", 0))
    p = lambda typ, v: pack(e, typ, v)  # noqa: E731
    note = MAKERS["canon"][2]
    exif = [x for x in exif_entries(e, b"\0" * 8 + b" " * 16, lambda at: note(at, e)) if x[0] != 0xA005]
    exif_at, _ = w.directory(exif)
    preview, thumb = jpeg(40, 24, (200, 40, 10)), jpeg(16, 8, (10, 200, 40))
    rgb = bytes((x * 9 + y * 5 + c * 70) % 256 for y in range(6) for x in range(8) for c in range(3))
    raw = bytes((i * 37) % 256 for i in range(300))

    def strip(data):
        at = w.align()
        w.b += data
        return at

    ifds = [
        [(0x0100, 3, p(3, [40])), (0x0101, 3, p(3, [24])), (0x0102, 3, p(3, [8, 8, 8])), (0x0103, 3, p(3, [6])),
         (0x010F, 2, b"Canon\0"), (0x0110, 2, b"Canon EOS 20D\0"), (0x0111, 4, p(4, [strip(preview)])),
         (0x0112, 3, p(3, [1])), (0x0117, 4, p(4, [len(preview)])), (0x011A, 5, p(5, [(72, 1)])),
         (0x011B, 5, p(5, [(72, 1)])), (0x0128, 3, p(3, [2])), (0x0132, 2, b"2005:01:02 03:04:05\0"),
         (0x8769, 4, p(4, [exif_at]))],
        [(0x0201, 4, p(4, [strip(thumb)])), (0x0202, 4, p(4, [len(thumb)]))],
        [(0x0100, 3, p(3, [8])), (0x0101, 3, p(3, [6])), (0x0102, 3, p(3, [8, 8, 8])), (0x0103, 3, p(3, [1])),
         (0x0106, 3, p(3, [2])), (0x0111, 4, p(4, [strip(rgb)])), (0x0115, 3, p(3, [3])), (0x0116, 3, p(3, [6])),
         (0x0117, 4, p(4, [len(rgb)])), (0x011C, 3, p(3, [1]))],
        [(0x0103, 3, p(3, [6])), (0x0111, 4, p(4, [strip(raw)])), (0x0117, 4, p(4, [len(raw)])),
         (0xC5D8, 4, p(4, [1])), (0xC5E0, 4, p(4, [1])), (0xC640, 3, p(3, [1, 10, 10]))],
    ]
    link = 4
    for k, entries in enumerate(ifds):
        at, _ = w.directory(entries)
        w.put32(link, at)
        if k == 3:
            w.put32(12, at)
        link = at + 2 + 12 * len(entries)
    return bytes(w.b)


def cr2_raw(path):
    """Header bytes 8-11 and the raw bytes of the directory that bytes 12-15 name (None when
    it is no raw directory: no CR2 slices, or no strip)."""
    b = open(path, "rb").read()
    marker, at = b[8:12], struct.unpack("<I", b[12:16])[0]
    try:
        entries, _ = read_ifd(b, at, "<")
    except (struct.error, IndexError):
        return marker, None
    d = {tag: value for tag, _, value in entries}
    if at < 8 or 0xC640 not in d or 0x0111 not in d or 0x0117 not in d:
        return marker, None
    o, n = struct.unpack("<I", d[0x0111])[0], struct.unpack("<I", d[0x0117])[0]
    return marker, b[o:o + n]
