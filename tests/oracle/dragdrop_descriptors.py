"""File group descriptor oracle: blocks written and read with struct beside the tool.

A descriptor is 72 fixed bytes (flags, class id, size, point, attributes, three file times,
size high and low) and a 260-character name: 332 bytes in the system code page, 592 in
UTF-16; the block is a 32-bit count and the descriptors.

Usage: dragdrop_descriptors.py PATH-TO-dragdrop
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
FIXED = struct.Struct("<I16s8s8sIQQQII")
assert FIXED.size == 72
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def write_block(wide, items, count=None):
    out = struct.pack("<I", len(items) if count is None else count)
    for name, size, wtime, attrs in items:
        fixed = FIXED.pack(0x40, b"\0" * 16, b"\0" * 8, b"\0" * 8, attrs, 0, 0, wtime, size >> 32, size & 0xFFFFFFFF)
        raw = name.encode("utf-16-le" if wide else "cp1252")
        field = 520 if wide else 260
        out += fixed + raw[:field].ljust(field, b"\0")
    return out


def read_block(wide, data):
    stride = 592 if wide else 332
    (count,) = struct.unpack_from("<I", data, 0)
    assert len(data) >= 4 + stride * count, "block shorter than its count"
    items = []
    for i in range(count):
        base = 4 + stride * i
        f = FIXED.unpack_from(data, base)
        raw = data[base + 72: base + stride]
        if wide:
            chars = [raw[j:j + 2] for j in range(0, len(raw), 2)]
            end = chars.index(b"\0\0") if b"\0\0" in chars else len(chars)
            name = b"".join(chars[:end]).decode("utf-16-le")
        else:
            name = raw.split(b"\0", 1)[0].decode("cp1252")
        items.append((name, f[8] << 32 | f[9], f[7], f[4]))
    return items


def decode(tmp, fmt, data):
    path = os.path.join(tmp, "in.bin")
    with open(path, "wb") as f:
        f.write(data)
    r = subprocess.run([TOOL, "decode", fmt, path], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    lines = r.stdout.splitlines()
    items = []
    for line in lines[1:]:
        name, size, wtime, attrs = line.split("\t")
        items.append((name, int(size), int(wtime), int(attrs)))
    check(lines[0] == "items %d" % len(items), "item count line " + lines[0])
    return items


ITEMS = [
    ("report.txt", 12345, 133000000000000000, 0x20),
    ("r\u00e9sum\u00e9 \u00fc.doc", (5 << 32) + 17, 1, 0x01),
    ("x" * 300, 0, 0xFFFFFFFFFFFFFFFF, 0),
]
CUT = [(n[:259], s, t, a) for n, s, t, a in ITEMS]

with tempfile.TemporaryDirectory() as tmp:
    # struct writes, the tool reads.
    for wide, fmt in ((False, "FileGroupDescriptor"), (True, "FileGroupDescriptorW")):
        got = decode(tmp, fmt, write_block(wide, ITEMS))
        # A 300-character name fills its whole field unterminated: it ends with the field.
        want = [(n[:260], s, t, a) for n, s, t, a in ITEMS]
        check(got == want, "%s read: %r" % (fmt, got))
        # Counts that lie: more items than the block holds, and counts whose 32-bit block
        # size wraps round to a small number.
        one = write_block(wide, ITEMS[:1])
        for count in (2, 1 << 30, 1 << 31, 0xFFFFFFFF):
            check(decode(tmp, fmt, struct.pack("<I", count) + one[4:]) is None, "%s count %d accepted" % (fmt, count))
        check(decode(tmp, fmt, write_block(wide, ITEMS[:1])[:-1]) is None, fmt + " short block accepted")
        check(decode(tmp, fmt, struct.pack("<I", 0)) == [], fmt + " empty block")

    # The tool writes, struct reads: 332 and 592 strides, names cut to 259 characters.
    for kind, wide in (("ansi", False), ("unicode", True)):
        out = os.path.join(tmp, kind + ".bin")
        args = ["%s:%d:%d:%d" % it for it in ITEMS]
        subprocess.run([TOOL, "encode", "descriptors", out, kind, *args], check=True)
        with open(out, "rb") as f:
            data = f.read()
        check(len(data) == 4 + (592 if wide else 332) * len(ITEMS), "%s block size %d" % (kind, len(data)))
        check(read_block(wide, data) == CUT, "%s written: %r" % (kind, read_block(wide, data)))

    # Virtual files dragged from the tool: the target's view of descriptors and contents.
    payload = os.urandom(70000)
    src = os.path.join(tmp, "payload.bin")
    with open(src, "wb") as f:
        f.write(payload)
    dump = os.path.join(tmp, "dump")
    os.mkdir(dump)
    r = subprocess.run([TOOL, "drag", "--virtual", "caf\u00e9.bin=" + src, "--dump", dump],
                       capture_output=True, text=True)
    check(r.returncode == 0, "drag --virtual failed: " + r.stderr)
    for name, wide in (("FileGroupDescriptorW", True), ("FileGroupDescriptor", False)):
        path = os.path.join(dump, name + ".bin")
        check(os.path.exists(path), name + " not offered")
        if os.path.exists(path):
            with open(path, "rb") as f:
                items = read_block(wide, f.read())
            check(items == [("caf\u00e9.bin", len(payload), 0, 0)], "%s dragged: %r" % (name, items))
    contents = os.path.join(dump, "FileContents.bin")
    check(os.path.exists(contents), "FileContents not offered")
    if os.path.exists(contents):
        with open(contents, "rb") as f:
            check(hashlib.sha256(f.read()).digest() == hashlib.sha256(payload).digest(), "contents differ")

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
