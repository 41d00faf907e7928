"""Stored effect trees against a reader and writer of the layout written here.

Trees written here are loaded and saved again by fxapply --resave and read back here; a
stored collage and random tree is rendered onto a BMP by fxapply.

Usage: effects_tree.py PATH-TO-fxapply
"""
import os
import struct
import subprocess
import sys
import tempfile
import uuid

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from fx_common import read_bmp, write_bmp  # noqa: E402

COLLAGE = "{0DC04F91-8A92-4626-A423-1208A8B0EB29}"
RANDOM = "{D479AE55-F4DA-48B4-AAB9-EB9459B4DD15}"
UNKNOWN = "{01234567-89AB-CDEF-0123-456789ABCDEF}"
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


# ---- Writing ---------------------------------------------------------------------------------

def sub(payload, version=0):
    if version == 0:
        return struct.pack("<I", 4 + len(payload)) + payload
    return struct.pack("<Ii", (8 + len(payload)) | 0x80000000, version) + payload


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


def node_bytes(node):
    kind, enabled = node["kind"], node["enabled"]
    props = sub(struct.pack("<i", 0)) + sub(struct.pack("<?", enabled), 1)
    if kind == COLLAGE:
        props += sub(struct.pack("<?B", node["keep"], node["op"]), 1)
    elif kind == RANDOM:
        props += sub(b"")
    else:
        props += sub(b"opaque data of a kind nobody knows")
    return sub(guid_bytes(kind) + sub(props), 1)


def level_bytes(nodes):
    out = struct.pack("<i", len(nodes))
    for n in nodes:
        out += sub(node_bytes(n))
        kids = n.get("children", [])
        out += struct.pack("<?", bool(kids))
        if kids:
            out += level_bytes(kids)
    return sub(out)


def tree_file(nodes, version=257):
    chunk_payload = sub(level_bytes(nodes))
    chunk = b"CHNK" + struct.pack("<ii", 256, 12 + len(chunk_payload)) + chunk_payload
    size = 32 + len(chunk)
    return b"DINF" + struct.pack("<iiiiiq", size, 0x00010002, 3330, 1, version, size) + chunk


# ---- Reading ----------------------------------------------------------------------------------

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


def read_node(r):
    obj, v = r.sub()
    assert v == 1, v
    kind = "{" + str(uuid.UUID(bytes_le=obj.take(16))).upper() + "}"
    node_form, _ = obj.sub()
    header, _ = node_form.sub()
    pversion = header.i32()
    base, bv = node_form.sub()
    if bv == 0:
        base.take(1)
    enabled = base.take(1) == b"\x01"
    node = {"kind": kind, "enabled": enabled, "pversion": pversion}
    if kind == COLLAGE:
        own, ov = node_form.sub()
        node["keep"] = own.take(1) == b"\x01"
        node["op"] = own.take(1)[0] if ov >= 1 else 1
    elif kind == RANDOM:
        own, ov = node_form.sub()
        expect(own.p == own.end and ov == 0, "the random choice's own sub-chunk is empty")
    return node


def read_level(r):
    lvl, _ = r.sub()
    count = lvl.i32()
    nodes = []
    for _ in range(count):
        item, _ = lvl.sub()
        node = read_node(item)
        if lvl.take(1) == b"\x01":
            node["children"] = read_level(lvl)
        nodes.append(node)
    expect(lvl.p == lvl.end, "a level ends where its sub-chunk says")
    return nodes


def read_tree(data):
    r = Reader(data)
    magic, size32, hversion, fmt, nchunks, ffv, size = struct.unpack("<4siiiiiq", r.take(32))
    expect(magic == b"DINF" and fmt == 3330 and ffv == 257 and nchunks == 1, f"header {fmt} {ffv} {nchunks}")
    expect(size == len(data) and size32 == len(data), "the header holds the file size")
    cid, ctype, clen = struct.unpack("<4sii", r.take(12))
    expect(cid == b"CHNK" and ctype == 256 and clen == len(data) - 32, "one chunk 256 over the rest")
    outer, _ = r.sub()
    nodes = read_level(outer)
    expect(outer.p == outer.end, "the item list ends where its sub-chunk says")
    return nodes


def strip(nodes):
    """What survives a load: known kinds only, with their stored fields."""
    out = []
    for n in nodes:
        if n["kind"] not in (COLLAGE, RANDOM):
            continue
        m = {"kind": n["kind"], "enabled": n["enabled"]}
        if n["kind"] == COLLAGE:
            m["keep"], m["op"] = n["keep"], n["op"] if n["op"] < 7 else 1
        kids = strip(n.get("children", []))
        if kids:
            m["children"] = kids
        out.append(m)
    return out


def comparable(nodes):
    return [{k: (comparable(v) if k == "children" else v) for k, v in n.items() if k != "pversion"} for n in nodes]


def main():
    fxapply = sys.argv[1]
    tree = [
        {"kind": COLLAGE, "enabled": True, "keep": True, "op": 1, "children": [
            {"kind": RANDOM, "enabled": True, "children": [
                {"kind": COLLAGE, "enabled": True, "keep": True, "op": 3},
                {"kind": COLLAGE, "enabled": False, "keep": False, "op": 6},
                {"kind": UNKNOWN, "enabled": True, "children": [{"kind": RANDOM, "enabled": True}]},
                {"kind": COLLAGE, "enabled": True, "keep": True, "op": 9},
            ]},
        ]},
        {"kind": RANDOM, "enabled": False},
    ]
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.BitmapFX")
        out = os.path.join(tmp, "out.BitmapFX")
        with open(src, "wb") as f:
            f.write(tree_file(tree))
        subprocess.run([fxapply, "--resave", src, out], check=True)
        back = read_tree(open(out, "rb").read())
        expect(comparable(back) == strip(tree), f"resaved tree {comparable(back)}")
        expect(all(n["pversion"] == 0 for n in back), "property version 0")

        # Rendering: every layer of this tree is the opaque input itself.
        rng = np.random.default_rng(7)
        img = rng.integers(0, 256, size=(37, 53, 4), dtype=np.uint8)
        img[:, :, 3] = 255
        bmp_in = os.path.join(tmp, "in.bmp")
        bmp_out = os.path.join(tmp, "out.bmp")
        write_bmp(bmp_in, img)
        for seed in ("1", "2", "99"):
            r = subprocess.run([fxapply, src, bmp_in, bmp_out, "--seed", seed], check=True, capture_output=True)
            expect(r.stdout.split() == [b"53", b"37", b"0", b"0"], f"placement {r.stdout}")
            expect(np.array_equal(read_bmp(bmp_out), img), f"rendered collage and random tree, seed {seed}")

        # A file that is no tree fails cleanly.
        bad = os.path.join(tmp, "bad.BitmapFX")
        with open(bad, "wb") as f:
            f.write(tree_file(tree)[:100])
        r = subprocess.run([fxapply, bad, bmp_in, bmp_out], capture_output=True)
        expect(r.returncode == 1 and b"cannot load" in r.stderr, "a cut tree file is refused")
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("ok")


main()
