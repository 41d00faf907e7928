"""Helpers of the effect oracles: 32-bit BMP files as numpy arrays (RGBA, top row first), and
the DNF layout of stored effect trees (sub-chunks, strings, unit values, the transformation
record) with the stored forms of the mask and overlay nodes, written and read here
independently of the worker's code."""
import struct
import uuid

import numpy as np


def write_bmp(path, rgba):
    """A 32-bit top-down BMP of an (H, W, 4) uint8 RGBA array. The version 5 header with bit
    fields declares the alpha mask, so a wholly transparent picture stays transparent (in the
    plain 40-byte layout the fourth byte is reserved, and all zeros there mean opaque)."""
    h, w, _ = rgba.shape
    bgra = rgba[:, :, [2, 1, 0, 3]].astype(np.uint8).tobytes()
    off = 14 + 124
    header = b"BM" + struct.pack("<IHHI", off + len(bgra), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 124, w, -h, 1, 32, 3, len(bgra), 0, 0, 0, 0)
    info += struct.pack("<IIIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0x73524742)
    info += bytes(36 + 12) + struct.pack("<IIII", 4, 0, 0, 0)
    assert len(info) == 124
    with open(path, "wb") as f:
        f.write(header + info + bgra)


def read_bmp(path):
    """An (H, W, 4) RGBA array of a 32-bit BMP as the bitmap writes it."""
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    w, h = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    assert bits == 32, bits
    rows = abs(h)
    px = np.frombuffer(data, dtype=np.uint8, count=w * rows * 4, offset=offset).reshape(rows, w, 4)
    if h > 0:
        px = px[::-1]
    return px[:, :, [2, 1, 0, 3]].copy()


# ---- DNF pieces ----------------------------------------------------------------------------------

MASK = "{C65973AA-3B4D-4841-827E-03B82B5E2EC9}"
OVERLAY = "{DFD00FFE-C5AC-4277-A839-7733B7CB55A3}"
BOM = b"\xef\xbb\xbf"


def sub(payload, version=0):
    """A sub-chunk: its length word (bit 31 when a version word follows), then the payload."""
    if version == 0:
        return struct.pack("<I", 4 + len(payload)) + payload
    return struct.pack("<Ii", (8 + len(payload)) | 0x80000000, version) + payload


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


def string_bytes(text):
    raw = BOM + text.encode("utf-8")
    return struct.pack("<i", len(raw)) + raw


class Reader:
    def __init__(self, data, pos=0, end=None):
        self.d, self.p, self.end = data, pos, len(data) if end is None else end

    def take(self, n):
        if self.p + n > self.end:
            raise ValueError("read past the end")
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def f32(self):
        return struct.unpack("<f", self.take(4))[0]

    def f64(self):
        return struct.unpack("<d", self.take(8))[0]

    def byte(self):
        return self.take(1)[0]

    def at_end(self):
        return self.p >= self.end

    def boolean(self):
        return self.take(1) == b"\x01"

    def string(self):
        raw = self.take(self.i32())
        return raw[3:].decode("utf-8") if raw.startswith(BOM) else raw.decode("utf-8")

    def sub(self):
        """A nested reader over the next sub-chunk's payload, and its version."""
        start = self.p
        word = struct.unpack("<I", self.take(4))[0]
        version = self.i32() if word & 0x80000000 else 0
        length = word & 0x7FFFFFFF
        end = start + length
        if end > self.end or length < 4:
            raise ValueError("bad sub-chunk length")
        inner = Reader(self.d, self.p, end)
        self.p = end
        return inner, version


UNITS = ["cm", "mm", "m", "inch", "px", "pct", "dpi", "deg", "rad", "cycles", "ncpx"]


def read_unit_value(r):
    """(unit name, value) of the current record of a stored unit value."""
    u, _ = r.sub()
    current = u.i32()
    n = u.i32()
    records = []
    for _ in range(n // 12):
        unit = u.byte()
        u.take(3)
        ref = u.f32()
        value = u.f32()
        records.append((UNITS[unit] if unit < len(UNITS) else unit, value, ref))
    return records[current][0], records[current][1]


TRANSFORMATION_FIELDS = ["transx", "transy", "rotangle", "randomrotangle", "rotcenterx", "rotcentery",
                         "scalex", "scaley"]


def read_transformation(r):
    """The current form of the transformation record as a dict of (unit, value) pairs."""
    t, version = r.sub()
    out = {"version": version}
    if version <= 2:
        out["type"] = t.byte()
    for name in TRANSFORMATION_FIELDS:
        out[name] = read_unit_value(t)
    out["options"] = t.byte() if version >= 2 else (2 if t.boolean() else 0)
    if version > 0:
        out["scalemode"] = t.i32()
    out["skewx"] = read_unit_value(t)
    out["skewy"] = read_unit_value(t)
    return out


# ---- The mask's and the overlay's own sub-chunks ------------------------------------------------------

def mask_own_bytes(node):
    """The mask's sub-chunk in the version node["version"] (default 2)."""
    v = node.get("version", 2)
    payload = string_bytes(node["file"])
    if v == 0:
        payload += string_bytes(node.get("dropped", "dropped"))
    payload += struct.pack("<?", node["invert"])
    if v >= 2:
        payload += struct.pack("<?B", node["useinput"], node["channel"])
    return sub(payload, v)


def read_mask_own(r):
    own, v = r.sub()
    node = {"version": v, "file": own.string()}
    if v == 0:
        own.string()
    node["invert"] = own.boolean()
    node["useinput"], node["channel"] = False, 1
    if v >= 2:
        node["useinput"] = own.boolean()
        node["channel"] = min(own.byte(), 3)
    return node


def legacy_overlay_item_bytes(item):
    """A version-0 overlay item: the legacy transformation record (centimetres, degrees and
    percent as plain floats), then the file names and the alignment."""
    floats = [item.get("transx_cm", 0.0), item.get("transy_cm", 0.0), item.get("rotangle", 0.0), 0.0, 0.5, 0.5,
              item.get("scale_pct", 1.0), item.get("scale_pct", 1.0), 5.0, 5.0]
    payload = struct.pack("<10f", *floats)
    payload += struct.pack("<???B", False, item["frombounds"], item.get("keepratio", False), 0)
    payload += string_bytes("\r\n".join(item["files"])) + struct.pack("<B", item["alignment"])
    return sub(payload, 0)


def overlay_own_bytes(node):
    """The overlay's sub-chunk of version 1 over legacy items, and its orientation flag."""
    payload = struct.pack("<i", len(node["items"]))
    payload += b"".join(legacy_overlay_item_bytes(i) for i in node["items"])
    payload += struct.pack("<?", node["autoadjust"])
    return sub(payload, 1)


def read_overlay_own(r):
    own, v = r.sub()
    node = {"version": v, "items": []}
    for _ in range(own.i32()):
        item, iv = own.sub()
        entry = {"version": iv}
        if iv == 0:
            raise ValueError("the writer writes the current item form")
        entry["transformation"] = read_transformation(item)
        entry["frombounds"] = item.boolean() if iv >= 2 else True
        entry["files"] = [f for f in item.string().split("\r\n") if f]
        entry["alignment"] = item.byte()
        node["items"].append(entry)
    node["autoadjust"] = own.boolean() if v > 0 else False
    return node
