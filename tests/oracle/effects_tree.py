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
from fx_common import (MASK, OVERLAY, Reader, guid_bytes, mask_own_bytes, overlay_own_bytes,  # noqa: E402
                       read_bmp, read_mask_own, read_overlay_own, sub, write_bmp)

COLLAGE = "{0DC04F91-8A92-4626-A423-1208A8B0EB29}"
RANDOM = "{D479AE55-F4DA-48B4-AAB9-EB9459B4DD15}"
UNKNOWN = "{01234567-89AB-CDEF-0123-456789ABCDEF}"
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


# ---- Writing ---------------------------------------------------------------------------------

def node_bytes(node):
    kind, enabled = node["kind"], node["enabled"]
    props = sub(struct.pack("<i", 0)) + sub(struct.pack("<?", enabled), 1)
    if kind == COLLAGE:
        props += sub(struct.pack("<?B", node["keep"], node["op"]), 1)
    elif kind == RANDOM:
        props += sub(b"")
    elif kind == MASK:
        props += mask_own_bytes(node)
    elif kind == OVERLAY:
        props += overlay_own_bytes(node)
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
    elif kind == MASK:
        node.update(read_mask_own(node_form))
    elif kind == OVERLAY:
        node.update(read_overlay_own(node_form))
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


def stored_mask_and_overlay(fxapply, tmp):
    """Older mask forms and a legacy overlay item are read and written back in the current
    forms, which this reader checks field by field."""
    tree = [
        {"kind": MASK, "enabled": True, "version": 0, "file": "a.png", "dropped": "x", "invert": True},
        {"kind": MASK, "enabled": False, "version": 1, "file": "b.png", "invert": False},
        {"kind": MASK, "enabled": True, "version": 2, "file": "c.png", "invert": True, "useinput": True, "channel": 7},
        {"kind": OVERLAY, "enabled": True, "autoadjust": True, "items": [
            {"files": ["o1.png", "o2.png"], "frombounds": False, "keepratio": True, "alignment": 8,
             "transx_cm": 1.5, "rotangle": 12.0, "scale_pct": 0.25},
            {"files": [], "frombounds": True, "alignment": 4}]},
    ]
    src = os.path.join(tmp, "mo.BitmapFX")
    out = os.path.join(tmp, "mo_out.BitmapFX")
    with open(src, "wb") as f:
        f.write(tree_file(tree))
    subprocess.run([fxapply, "--resave", src, out], check=True)
    back = read_tree(open(out, "rb").read())
    expect(len(back) == 4, f"four nodes back: {len(back)}")
    if len(back) != 4:
        return
    m0, m1, m2, ov = back
    expect(m0["version"] == 2 and m0["file"] == "a.png" and m0["invert"] and not m0["useinput"] and m0["channel"] == 1,
           f"version-0 mask {m0}")
    expect(m1["file"] == "b.png" and not m1["invert"] and not m1["enabled"] and m1["channel"] == 1, f"version-1 mask {m1}")
    expect(m2["useinput"] and m2["channel"] == 3, f"a channel byte 7 reads as blue: {m2}")
    expect(ov["version"] == 1 and ov["autoadjust"] and len(ov["items"]) == 2, f"overlay {ov}")
    if len(ov["items"]) == 2:
        a, b = ov["items"]
        t = a["transformation"]
        expect(a["version"] == 2 and a["files"] == ["o1.png", "o2.png"] and not a["frombounds"] and a["alignment"] == 8,
               f"legacy item {a}")
        expect(t["version"] == 3 and t["transx"] == ("cm", 1.5) and t["rotangle"] == ("deg", 12.0), f"record {t}")
        expect(t["scalex"] == ("pct", 0.25) and t["scalemode"] == 1 and t["skewx"] == ("deg", 0.0),
               f"legacy scale, keep ratio and skew {t}")
        expect(b["files"] == [] and b["frombounds"] and b["alignment"] == 4, f"second item {b}")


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
        stored_mask_and_overlay(fxapply, tmp)
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("ok")


main()
